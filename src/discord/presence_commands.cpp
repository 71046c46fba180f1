#include "discord/presence_commands.hpp"

#include "discord/presence.hpp"

namespace emberwick::discord {

void register_presence_commands(CommandTable& table) {
  table.add({.name = "set_discord_rpc",
             .kind = Kind::Sync,
             .args = {{"enabled", ArgType::Bool}},
             .shared = {Shared::Rpc},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::json> {
               // Without the presence start step there is nobody to tell.
               if (s.state.rpc) s.state.rpc->set_enabled(a.flag("enabled"));
               return nullptr;
             }});
}

}  // namespace emberwick::discord
