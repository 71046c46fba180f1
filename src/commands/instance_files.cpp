/*
 * Registers the commands that query a game server and those that list, read or delete an
 * instance's screenshots and logs. Each add_ function puts its commands into the table, and their
 * bodies run later with the parsed arguments and the shared services. Every body that works on an
 * instance first turns the id into a folder through known_instance_folder, then hands that folder
 * to an instance/ function. Errors are passed on unchanged as the command's failure, and results
 * are converted to JSON on the way out.
 */
#include "commands/instance_files.hpp"

#include "commands/shared.hpp"
#include "instance/logs.hpp"
#include "instance/screenshots.hpp"
#include "instance/server_ping.hpp"

namespace emberwick::commands {
namespace {

namespace fs = std::filesystem;

// The folder of an instance the library knows; an id it does not know (or
// one that is not a plain folder name) is refused before any path is made.
Result<fs::path> known_instance_folder(Services& s, const std::string& instance_id) {
  // The path is built from the id in the record that was found, not from the caller's text, so the
  // lookup has to come first.
  auto record = s.shared.library->instance(instance_id);
  if (!record) return fail(record.error());
  return s.shared.library->instance_folder(record->id);
}

// Works for any entry type that has a to_json() method, which is how screenshots and logs share
// it. The order of the entries is kept.
template <typename Entry>
nlohmann::ordered_json list_json(const std::vector<Entry>& entries) {
  // Starting from an explicit array makes an empty folder answer [], whereas a default-constructed
  // value would answer null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& entry : entries) out.push_back(entry.to_json());
  return out;
}

// The ping concerns an address and no instance, so it skips the folder lookup and leaves the
// services unused. A failed ping is the command's error, not a ServerStatus.
void add_server_ping(CommandTable& table) {
  table.add({.name = "ping_server",
             .kind = Kind::Async,
             .result = "ServerStatus",
             .args = {{"address", ArgType::String}},
             .body = [](const Args& a, Services&) -> Result<nlohmann::ordered_json> {
               auto status = instance::ping_server(a.str("address"));
               if (!status) return fail(status.error());
               return status->to_json();
             }});
}

void add_screenshots(CommandTable& table) {
  // Asynchronous: each picture's header is read, and a folder of hundreds
  // on a slow disk should not hold the window.
  table.add({.name = "list_screenshots",
             .kind = Kind::Async,
             .result = "ScreenshotEntry[]",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = known_instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               // The listing comes back as plain entries with no error to test, so the folder
               // lookup is the only failure this body reports.
               return list_json(instance::list_screenshots(*folder));
             }});
  table.add({.name = "delete_screenshot",
             .kind = Kind::Async,
             .result = "null",
             .args = {{"instanceId", ArgType::String}, {"fileName", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = known_instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               auto done = instance::delete_screenshot(*folder, a.str("fileName"));
               if (!done) return fail(done.error());
               // Success has nothing to tell, so nullptr becomes the JSON null declared as the
               // result.
               return nullptr;
             }});
}

void add_logs(CommandTable& table) {
  table.add({.name = "list_logs",
             .kind = Kind::Async,
             .result = "LogEntry[]",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = known_instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               return list_json(instance::list_logs(*folder));
             }});
  table.add({.name = "read_log",
             .kind = Kind::Async,
             .result = "LogText",
             .args = {{"instanceId", ArgType::String}, {"name", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto folder = known_instance_folder(s, a.str("instanceId"));
               if (!folder) return fail(folder.error());
               // Unlike the listing, reading one log can fail, and that error reaches the page as
               // it is.
               auto log = instance::read_log(*folder, a.str("name"));
               if (!log) return fail(log.error());
               return log->to_json();
             }});
}

}  // namespace

void register_instance_file_commands(CommandTable& table) {
  add_server_ping(table);
  add_screenshots(table);
  add_logs(table);
}

}  // namespace emberwick::commands
