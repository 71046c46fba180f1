/*
 * Puts a Fabric API file into an instance's mods folder unless an entry there already looks like
 * one. The install checks the instance id, makes the folder, searches it, and only then asks the
 * catalogue for versions matching the game version and Fabric. It takes the first version listed,
 * picks a file from it and downloads that under the catalogue's file name. It walks the raw JSON
 * rather than the catalogue records, so each missing piece gets its own message.
 */
#include "content/fabric_api.hpp"

#include <system_error>

#include "content/catalogue.hpp"
#include "minecraft/paths.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;

// Bytes outside A to Z are left alone, so UTF-8 names keep their other characters intact.
std::string ascii_lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The first entry of the mods folder whose name looks like Fabric API, of
// any kind (a folder, a file switched off by its ".disabled" suffix). The
// markers are ASCII, so lower-casing ASCII letters decides the same as full
// case folding would.
std::optional<std::string> find_present(const fs::path& mods) {
  // The error code overloads keep a folder that cannot be opened from throwing; it counts as
  // holding no Fabric API.
  std::error_code ec;
  fs::directory_iterator it(mods, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = path_text(it->path().filename());
    const std::string lower = ascii_lower(name);
    if (lower.find("fabric-api") != std::string::npos || lower.find("fabric_api") != std::string::npos)
      return name;
  }
  return std::nullopt;
}

// A member of the wrong type gives the fallback too, where the JSON library's own value() would
// throw.
std::string member_string(const nlohmann::json& object, const char* key, std::string fallback) {
  if (!object.is_object()) return fallback;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return fallback;
  return it->get<std::string>();
}

}  // namespace

const nlohmann::json* choose_file(const nlohmann::json& files) {
  if (!files.is_array() || files.empty()) return nullptr;
  for (const auto& file : files) {
    // Entries that are not objects are passed over in the search for a primary file, but the
    // fallback below may still return one, so callers check the type before reading members.
    if (!file.is_object()) continue;
    const auto primary = file.find("primary");
    if (primary != file.end() && primary->is_boolean() && primary->get<bool>()) return &file;
  }
  return &files.front();
}

// Each level is tested before the next is opened, so a malformed entry gives no digest instead of
// an exception. The text keeps the case it was written in.
std::optional<std::string> sha1_of(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto hashes = item.find("hashes");
  if (hashes == item.end() || !hashes->is_object()) return std::nullopt;
  const auto sha1 = hashes->find("sha1");
  if (sha1 == hashes->end() || !sha1->is_string()) return std::nullopt;
  return sha1->get<std::string>();
}

// The ordered JSON type keeps the order of insertion; the plain one would sort the keys by name.
// Success can be a constant because failures travel as the error of the Result.
nlohmann::ordered_json FabricApiInstallResult::to_json() const {
  nlohmann::ordered_json out;
  out["success"] = true;
  out["file_name"] = file_name;
  out["version"] = version;
  return out;
}

Result<FabricApiInstallResult> install_fabric_api(const std::string& instance_id, const std::string& game_version,
                                                  const Endpoints& endpoints, const PlatformProfile& platform) {
  // The id becomes part of a path, so it is checked before any folder is made from it.
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const fs::path mods = minecraft::get_instance_path(instance_id, platform) / "mods";
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));

  // Looking before the request means a folder that already has the file needs no network. It also
  // leaves the player's own copy alone, even one switched off or made for another game version.
  if (auto present = find_present(mods)) return FabricApiInstallResult{*present, kAlreadyInstalled};

  const net::Client client;
  const auto answer = client.get(
      project_versions_url(endpoints.modrinth_api, kFabricApiProject, {game_version}, {"fabric"}),
      catalogue_headers());
  if (!answer)
    return fail(net::describe(answer.error(), {.failed = "Modrinth API failed: ",
                                               .unreadable = "Parse Modrinth versions: ",
                                               .refused = "Modrinth returned HTTP "}));
  if (!answer->ok()) return fail("Modrinth returned HTTP " + answer->status_text());

  // Depth is checked on the text first, so a body nested too deeply is turned down before a tree
  // is built from it.
  if (auto deep = json_read::nesting_error(answer->body)) return fail("Parse Modrinth versions: " + *deep);
  nlohmann::json versions;
  try {
    versions = nlohmann::json::parse(answer->body);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Parse Modrinth versions: ") + e.what());
  }
  if (!versions.is_array())
    return fail(std::string("Parse Modrinth versions: expected an array of versions, got ") + versions.type_name());
  if (versions.empty()) return fail("No Fabric API version found for Minecraft " + game_version);

  // The catalogue lists newest first, so the front entry is the newest match.
  const nlohmann::json& version = versions.front();
  // The label is only reported back, so a missing version number does not stop the install.
  const std::string label = member_string(version, "version_number", "unknown");
  const auto files = version.is_object() ? version.find("files") : version.end();
  if (!version.is_object() || files == version.end() || !files->is_array()) return fail("No files in version");
  const nlohmann::json* file = choose_file(*files);
  if (!file) return fail("No downloadable file");
  if (!file->is_object() || !file->contains("url") || !(*file)["url"].is_string()) return fail("No URL");
  if (!file->contains("filename") || !(*file)["filename"].is_string()) return fail("No filename");
  const std::string url = (*file)["url"].get<std::string>();
  const std::string file_name = (*file)["filename"].get<std::string>();
  // The name comes from the answer and decides where the download lands: joining an absolute path
  // would replace the mods folder altogether. This check must stay ahead of the download.
  if (auto ok = check_file_name(file_name); !ok) return fail(ok.error());

  const auto downloaded = net::download_file({url, mods / file_name, sha1_of(*file)});
  if (!downloaded) return fail(net::describe(downloaded.error(), {.status = {"Download HTTP "}}));
  return FabricApiInstallResult{file_name, label};
}

}  // namespace emberwick::content
