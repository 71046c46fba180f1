#include "commands/presence.hpp"

#include "commands/shared.hpp"
#include "discord/presence.hpp"

namespace emberwick::commands {

void register_presence_commands(CommandTable& table) {
  table.add({.name = "set_discord_rpc",
             .kind = Kind::Sync,
             .result = "null",
             .args = {{"enabled", ArgType::Bool}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::json> {
               // Without the presence start step there is nobody to tell.
               if (s.shared.rpc) s.shared.rpc->set_enabled(a.flag("enabled"));
               return nullptr;
             }});
}

}  // namespace emberwick::commands
