/*
 * Puts an instance's worlds and multiplayer servers on the command table. Each body follows the
 * same path: instance_folder turns the identifier into a folder, a function of the instance
 * namespace does the work there, and the result becomes JSON. The first error ends the command and
 * is passed on unchanged. Nothing is kept between calls, so each command looks the instance up
 * afresh.
 */
#include "commands/worlds.hpp"

#include <filesystem>
#include <vector>

#include "commands/shared.hpp"
#include "instance/servers.hpp"
#include "instance/worlds.hpp"

namespace emberwick::commands {
namespace {

namespace fs = std::filesystem;

// The folder of an instance the library knows; an unknown id is refused
// before any path is made from it.
Result<fs::path> instance_folder(Services& s, const std::string& instance_id) {
  // The lookup has to come first, since its failure is what stops an unknown identifier. The path
  // is then made from the record's own id, not from the text the page sent.
  auto record = s.shared.library->instance(instance_id);
  if (!record) return fail(record.error());
  return s.shared.library->instance_folder(record->id);
}

// Shared by the commands that answer with a list; T needs a to_json() member. An empty list gives
// an empty array, not null, so the page can tell "none" from a failure, which arrives as an error.
template <typename T>
Result<nlohmann::ordered_json> list_answer(const Result<std::vector<T>>& items) {
  if (!items) return fail(items.error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : *items) out.push_back(item.to_json());
  return out;
}

// In these bodies `folder` is the instance's folder, while the argument named "folder" says which
// world within the instance is meant.
void add_worlds(CommandTable& table) {
  table.add({.name = "list_worlds",
             .kind = Kind::Async,
             .result = "WorldSummary[]",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               return list_answer(instance::list_worlds(*folder));
             }});
  table.add({.name = "backup_world",
             .kind = Kind::Async,
             .result = "WorldBackup",
             .args = {{"instanceId", ArgType::String}, {"folder", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               // The world is named relative to the instance, so both values are handed over and
               // backup_world works out where the world lies.
               auto backup = instance::backup_world(*folder, a.str("folder"));
               if (!backup) return fail(backup.error());
               return backup->to_json();
             }});
  table.add({.name = "delete_world",
             .kind = Kind::Async,
             .result = "null",
             .args = {{"instanceId", ArgType::String}, {"folder", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               auto moved = instance::delete_world(*folder, a.str("folder"));
               if (!moved) return fail(moved.error());
               // Success has nothing to report, so the answer is JSON null, as the declared result
               // type says. Whatever delete_world returned on success is not passed to the page.
               return nullptr;
             }});
}

// The two commands that change the list answer with the same type as list_servers, so the page can
// show the outcome without asking again.
void add_servers(CommandTable& table) {
  table.add({.name = "list_servers",
             .kind = Kind::Sync,
             .result = "ServerEntry[]",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               return list_answer(instance::list_servers(*folder));
             }});
  table.add({.name = "add_server",
             .kind = Kind::Sync,
             .result = "ServerEntry[]",
             .args = {{"instanceId", ArgType::String}, {"name", ArgType::String}, {"address", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               // The result goes straight into list_answer, which handles failure too, so no
               // separate check is needed here.
               return list_answer(instance::add_server(*folder, a.str("name"), a.str("address")));
             }});
  table.add({.name = "remove_server",
             .kind = Kind::Sync,
             .result = "ServerEntry[]",
             .args = {{"instanceId", ArgType::String}, {"address", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               // The server is picked out by its address alone; its name plays no part in the
               // call.
               return list_answer(instance::remove_server(*folder, a.str("address")));
             }});
}

}  // namespace

// The one entry point for both groups. A new world or server command belongs in the matching
// helper above, and needs no further registration here.
void register_world_commands(CommandTable& table) {
  add_worlds(table);
  add_servers(table);
}

}  // namespace emberwick::commands
