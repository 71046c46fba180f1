/*
 * Puts four commands in the table that move instances in and out of the launcher: two export an
 * instance and list what an export could include, two create an instance from a file path. Each
 * body unpacks its arguments, calls one content function on the shared library and turns the
 * outcome into JSON, passing a failure on with its own message. The bodies keep no state between
 * calls, so whatever lasts is left to the library and the content functions.
 */
#include "commands/imports.hpp"

#include "commands/shared.hpp"
#include "content/instance_import.hpp"
#include "content/mrpack_export.hpp"
#include "library/records.hpp"

namespace emberwick::commands {
namespace {

// Dereferences without a check, so the services must hold a library before any of these commands
// runs.
library::Library& lib(Services& s) { return *s.shared.library; }

void add_export(CommandTable& table) {
  table.add({.name = "export_mrpack",
             .kind = Kind::Async,
             .result = "MrpackExport",
             .args = {{"instanceId", ArgType::String},
                      {"path", ArgType::String},
                      {"name", ArgType::String},
                      {"versionId", ArgType::String},
                      {"include", ArgType::OptionalList, "string"}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // Filled by position: the leading values are all strings, so swapping two would
               // still compile. The list of names starts empty and is filled below.
               content::ExportRequest request{a.str("instanceId"), a.str("path"), a.str("name"), a.str("versionId"),
                                              {}};
               // A null list counts as an empty one, so leaving it out exports with no names in
               // the request.
               for (const auto& name : a.object("include").is_null() ? nlohmann::json::array() : a.object("include")) {
                 // One entry that is not a string, as in ["config", 3], refuses the whole command
                 // before the export starts.
                 if (!name.is_string())
                   return fail("invalid args `include` for command `export_mrpack`: expected an array of strings");
                 request.include.push_back(name.get<std::string>());
               }
               auto done = content::export_mrpack(lib(s), s.endpoints, request);
               if (!done) return fail(done.error());
               return done->to_json();
             }});
  table.add({.name = "list_export_candidates",
             .kind = Kind::Sync,
             .result = "ExportCandidate[]",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto candidates = content::list_export_candidates(lib(s), a.str("instanceId"));
               if (!candidates) return fail(candidates.error());
               // Starts as an array so that no candidates gives [] and not null.
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& candidate : *candidates) out.push_back(candidate.to_json());
               return out;
             }});
}

void add_imports(CommandTable& table) {
  // The pack's install reports its progress as install_modpack does, under
  // the new instance's id; the event is declared with install_modpack.
  table.add({.name = "import_mrpack",
             .kind = Kind::Async,
             .result = "InstanceRecord",
             .args = {{"path", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // The event sink is lent by address and must outlive this call.
               auto record = content::import_mrpack(lib(s), s.endpoints, a.str("path"), {.events = &s.events});
               if (!record) return fail(record.error());
               return library::to_json(*record);
             }});
  table.add({.name = "import_instance",
             .kind = Kind::Async,
             .result = "InstanceRecord",
             .args = {{"path", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // Unlike the pack import, this call is given neither endpoints nor an event sink.
               auto record = content::import_instance(lib(s), a.str("path"));
               if (!record) return fail(record.error());
               return library::to_json(*record);
             }});
}

}  // namespace

void register_import_commands(CommandTable& table) {
  add_export(table);
  add_imports(table);
}

}  // namespace emberwick::commands
