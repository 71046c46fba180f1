#include "content/mrpack.hpp"

#include "launcher/version.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "support/text.hpp"

namespace emberwick::content::mrpack {
namespace {

constexpr std::string_view kModsPrefix = "mods/";

const nlohmann::json* member(const nlohmann::json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// A digest the index gives, when it is well formed; one that is not could
// never match, and is treated as absent like the launcher treats the game's.
std::optional<std::string> digest(const nlohmann::json& entry, const char* name, bool (*well_formed)(std::string_view)) {
  const nlohmann::json* value = member(entry, "hashes");
  value = value ? member(*value, name) : nullptr;
  if (!value || !value->is_string() || !well_formed(value->get_ref<const std::string&>())) return std::nullopt;
  return ascii_lower(value->get_ref<const std::string&>());
}

// `path` relative to nothing, if it stays inside whatever folder it is put in.
std::optional<std::filesystem::path> confined(std::string_view path) {
  auto inside = launcher::path_inside({}, path);
  if (!inside || inside->empty()) return std::nullopt;
  return inside;
}

}  // namespace

std::optional<std::string> Index::dependency(std::string_view name) const {
  for (const auto& [key, value] : dependencies)
    if (key == name) return value;
  return std::nullopt;
}

Result<Index> read_index(const nlohmann::json& document) {
  const nlohmann::json* files = member(document, "files");
  if (!files || !files->is_array()) return fail("No files in index");
  Index index;
  for (const auto& entry : *files) {
    const nlohmann::json* path = member(entry, "path");
    if (!path || !path->is_string()) continue;
    IndexFile file;
    file.path = path->get<std::string>();
    if (const nlohmann::json* downloads = member(entry, "downloads"); downloads && downloads->is_array())
      for (const auto& address : *downloads)
        if (address.is_string()) file.downloads.push_back(address.get<std::string>());
    file.sha1 = digest(entry, "sha1", is_sha1_hex);
    file.sha512 = digest(entry, "sha512", is_sha512_hex);
    const nlohmann::json* env = member(entry, "env");
    const nlohmann::json* client = env ? member(*env, "client") : nullptr;
    file.server_only = client && client->is_string() && client->get_ref<const std::string&>() == "unsupported";
    index.files.push_back(std::move(file));
  }
  for (auto [key, field] : {std::pair{"name", &Index::name}, std::pair{"versionId", &Index::version_id}})
    if (const nlohmann::json* value = member(document, key); value && value->is_string())
      index.*field = value->get<std::string>();
  if (const nlohmann::json* dependencies = member(document, "dependencies"); dependencies && dependencies->is_object())
    for (const auto& [key, value] : dependencies->items())
      if (value.is_string()) index.dependencies.emplace_back(key, value.get<std::string>());
  return index;
}

std::optional<Placement> place(std::string_view path) {
  if (path.starts_with(kModsPrefix)) {
    // Only the last component counts, so a mod nested in the index lands
    // in the mods folder itself.
    std::string name(path.substr(path.rfind('/') + 1));
    if (!is_plain_name(name)) return std::nullopt;
    return Placement{std::filesystem::path("mods") / name, true, name};
  }
  auto relative = confined(path);
  if (!relative) return std::nullopt;
  return Placement{std::move(*relative), false, {}};
}

std::optional<std::optional<std::filesystem::path>> override_target(std::string_view member_name,
                                                                    std::string_view folder) {
  if (!member_name.starts_with(folder)) return std::nullopt;
  const std::string_view rest = member_name.substr(folder.size());
  // Folder members end in "/": the folders a file needs are made for it.
  if (rest.empty() || rest.ends_with('/')) return std::nullopt;
  return std::optional<std::filesystem::path>(confined(rest));
}

}  // namespace emberwick::content::mrpack
