/*
 * Offers the installation of a catalogue mod as a command, together with the progress event it
 * sends. The body only passes the arguments and shared services to content::install_mod and turns
 * its result into JSON.
 */
#include "commands/mods.hpp"

#include "commands/shared.hpp"
#include "content/mod_install.hpp"

namespace emberwick::commands {

void register_mod_commands(CommandTable& table) {
  table.declare_event({std::string(content::kModInstallProgressEvent), "ModInstallProgress"});
  table.add({.name = "install_mod",
             .kind = Kind::Async,
             .result = "ModInstallResult",
             .args = {{"instanceId", ArgType::String}, {"versionId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // The library pointer is dereferenced here, so it must be set before commands run.
               auto done = content::install_mod(*s.shared.library, a.str("instanceId"), a.str("versionId"),
                                                s.endpoints, {.events = &s.events});
               if (!done) return fail(done.error());
               return done->to_json();
             }});
}

}  // namespace emberwick::commands
