/*
 * Exposes the content functions for mods, modpacks and resource packs as named commands. One
 * helper per area adds its commands to the table, and register_content_commands runs them all. A
 * body takes its arguments by name, adds what it needs from Services, makes one content call and
 * converts the result to JSON, or passes the error on unchanged. Work that starts from a download
 * is registered as Async, while the commands on files of an instance are Sync.
 */
#include "commands/content.hpp"

#include "commands/shared.hpp"
#include "content/fabric_api.hpp"
#include "content/mod_download.hpp"
#include "content/mod_files.hpp"
#include "content/modpack.hpp"
#include "content/modpack_update.hpp"
#include "content/resource_packs.hpp"

namespace emberwick::commands {
namespace {

using namespace content;

// The instance is given by id only; the endpoints say which services to ask, and the platform
// profile goes along as it does for the other installs into an instance.
void add_fabric_api(CommandTable& table) {
  table.add({.name = "install_fabric_api",
             .kind = Kind::Async,
             .result = "FabricApiInstallResult",
             .args = {{"instanceId", ArgType::String}, {"gameVersion", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto done = install_fabric_api(a.str("instanceId"), a.str("gameVersion"), s.endpoints, s.platform);
               if (!done) return fail(done.error());
               return done->to_json();
             }});
}

// Installing works from a pack URL and the platform profile, while checking and updating take the
// library and the endpoints instead.
void add_modpack(CommandTable& table) {
  // Declared once, ahead of install_modpack and update_modpack, which are both handed s.events and
  // may run long enough for progress to matter.
  table.declare_event({std::string(kModpackProgressEvent), "ModpackProgress"});
  table.add({.name = "install_modpack",
             .kind = Kind::Async,
             .result = "ModpackMod[]",
             .args = {{"instanceId", ArgType::String}, {"mrpackUrl", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto done = install_modpack(a.str("instanceId"), a.str("mrpackUrl"), s.platform,
                                           {.events = &s.events});
               if (!done) return fail(done.error());
               // An explicit array, so that a pack without mods is answered as [] and not as null.
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& mod : *done) out.push_back(mod.to_json());
               return out;
             }});
  table.add({.name = "check_modpack_update",
             .kind = Kind::Async,
             .result = "ModpackUpdate | null",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // `found` has two layers: a failed Result is an error, an empty optional means
               // there is no update to offer and becomes null. Testing only the outer layer would
               // dereference an empty optional below.
               auto found = check_modpack_update(*s.shared.library, a.str("instanceId"), s.endpoints);
               if (!found) return fail(found.error());
               if (!*found) return nullptr;
               return (*found)->to_json();
             }});
  table.add({.name = "update_modpack",
             .kind = Kind::Async,
             .result = "ModpackUpdateResult",
             .args = {{"instanceId", ArgType::String}, {"versionId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // The target version comes from the caller; this body does not run
               // check_modpack_update first.
               auto done = update_modpack(*s.shared.library, a.str("instanceId"), a.str("versionId"), s.endpoints,
                                          {.events = &s.events});
               if (!done) return fail(done.error());
               return done->to_json();
             }});
}

using Download = Result<ModDownloadResult> (*)(const std::string&, const std::string&, const std::string&,
                                               const PlatformProfile&);

// Builds the commands that differ only in name and in the function they call. `download` is a
// plain function pointer that the body captures by value, so the command stays usable after this
// function has returned.
Command download_command(std::string name, Download download) {
  return {.name = std::move(name),
          .kind = Kind::Async,
          .result = "ModDownloadResult",
          .args = {{"instanceId", ArgType::String}, {"url", ArgType::String}, {"filename", ArgType::String}},
          .body = [download](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
            // All three arguments are strings, so a swapped order would still compile; keep it in
            // line with the Download signature. The key here is "filename", whereas the file
            // commands below spell theirs "fileName".
            auto done = download(a.str("instanceId"), a.str("url"), a.str("filename"), s.platform);
            if (!done) return fail(done.error());
            return done->to_json();
          }};
}

void add_mod_download(CommandTable& table) {
  // Both functions must match the Download alias exactly. Another kind of download with that
  // signature needs just one more line here.
  table.add(download_command("download_mod", download_mod));
  table.add(download_command("download_resource_pack", download_resource_pack));
}

// These commands are Sync, so the caller's answer waits for the file work to finish within the
// call instead of in a task.
void add_resource_packs(CommandTable& table) {
  table.add({.name = "list_texture_packs",
             .kind = Kind::Sync,
             .result = "TexturePack[]",
             .args = {{"instanceId", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto packs = list_texture_packs(a.str("instanceId"), s.platform);
               if (!packs) return fail(packs.error());
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& pack : *packs) out.push_back(pack.to_json());
               return out;
             }});
  table.add({.name = "import_texture_pack",
             .kind = Kind::Sync,
             .result = "TexturePack",
             .args = {{"instanceId", ArgType::String}, {"sourcePath", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // Reads from a path on this machine; the variant below serves callers that hold the
               // pack's content but have no path to it.
               auto pack = import_texture_pack(a.str("instanceId"), a.str("sourcePath"), s.platform);
               if (!pack) return fail(pack.error());
               return pack->to_json();
             }});
  table.add({.name = "import_texture_pack_bytes",
             .kind = Kind::Sync,
             .result = "TexturePack",
             .args = {{"instanceId", ArgType::String}, {"fileName", ArgType::String}, {"data", ArgType::Bytes}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // Bytes carry no name of their own, so the caller must supply the file name as
               // well.
               auto pack = import_texture_pack_bytes(a.str("instanceId"), a.str("fileName"), a.bytes("data"),
                                                     s.platform);
               if (!pack) return fail(pack.error());
               return pack->to_json();
             }});
  table.add({.name = "delete_texture_pack",
             .kind = Kind::Sync,
             .result = "null",
             .args = {{"instanceId", ArgType::String}, {"fileName", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               // Success has no value to report, so the answer is null; a failure still reaches
               // the caller as an error.
               auto done = delete_texture_pack(a.str("instanceId"), a.str("fileName"), s.platform);
               if (!done) return fail(done.error());
               return nullptr;
             }});
}

void add_mod_files(CommandTable& table) {
  table.add({.name = "toggle_mod_file",
             .kind = Kind::Sync,
             .result = "null",
             .args = {{"instanceId", ArgType::String}, {"fileName", ArgType::String}, {"enable", ArgType::Bool}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::json> {
               // One command serves both directions: `enable` states the wanted state rather than
               // flipping the current one.
               auto done = toggle_mod_file(a.str("instanceId"), a.str("fileName"), a.flag("enable"), s.platform);
               if (!done) return fail(done.error());
               return nullptr;
             }});
  table.add({.name = "delete_mod_file",
             .kind = Kind::Sync,
             .result = "null",
             .args = {{"instanceId", ArgType::String}, {"fileName", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::json> {
               auto done = delete_mod_file(a.str("instanceId"), a.str("fileName"), s.platform);
               if (!done) return fail(done.error());
               return nullptr;
             }});
}

}  // namespace

// The helpers do not depend on one another, so their order only decides the order in which
// commands enter the table. A new helper has to be called here, or its commands never get
// registered.
void register_content_commands(CommandTable& table) {
  add_fabric_api(table);
  add_modpack(table);
  add_mod_download(table);
  add_resource_packs(table);
  add_mod_files(table);
}

}  // namespace emberwick::commands
