/*
 * Puts the checking and updating of an instance's mods on the command table, leaving the work
 * itself to the content functions. Both commands build their context through context_of, so they
 * share one ModUpdateMemory. Errors from below are passed on unchanged, and results are turned
 * into JSON here.
 */
#include "commands/mod_updates.hpp"

#include "commands/shared.hpp"
#include "content/mod_updates.hpp"

namespace emberwick::commands {
namespace {

// One memory for the whole process, so that the update a player starts
// right after a check reuses the check's digests and findings.
content::ModUpdateMemory& memory() {
  // A local static is built on first use, and the language makes that first use safe across
  // threads. It lives until the process ends, so the pointer in each context stays valid.
  static content::ModUpdateMemory kept;
  return kept;
}

content::ModUpdateContext context_of(Services& s) {
  return {.library = *s.shared.library, .endpoints = s.endpoints, .events = &s.events, .memory = &memory()};
}

}  // namespace

void register_mod_update_commands(CommandTable& table) {
  table.declare_event({std::string(content::kModUpdateProgressEvent), "ModUpdateProgress"});
  table.add({.name = "check_mod_updates",
             .kind = Kind::Async,
             .result = "ModUpdateCheck",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto found = content::check_mod_updates(context_of(s), a.str("instanceId"));
               if (!found) return fail(found.error());
               return found->to_json();
             }});
  table.add({.name = "update_mods",
             .kind = Kind::Async,
             .result = "ModUpdateOutcome[]",
             .args = {{"instanceId", ArgType::String}, {"fileNames", ArgType::OptionalList, "string"}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // Null leaves `names` without a value, while an empty array gives an empty list, so
               // update_mods can tell the two apart.
               std::optional<std::vector<std::string>> names;
               if (const auto& given = a.object("fileNames"); !given.is_null()) {
                 names.emplace();
                 for (const auto& name : given) {
                   // One element that is not a string refuses the whole command before any update
                   // starts.
                   if (!name.is_string())
                     return fail("invalid args `fileNames` for command `update_mods`: expected an array of strings");
                   names->push_back(name.get<std::string>());
                 }
               }
               auto done = content::update_mods(context_of(s), a.str("instanceId"), names);
               if (!done) return fail(done.error());
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& outcome : *done) out.push_back(outcome.to_json());
               return out;
             }});
}

}  // namespace emberwick::commands
