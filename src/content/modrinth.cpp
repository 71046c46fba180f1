/*
 * Adapts the shared catalogue code to callers that have at most one game version and one loader,
 * and picks a file and its SHA-1 out of version JSON without throwing on members of the wrong
 * type.
 */
#include "content/modrinth.hpp"

namespace emberwick::content::modrinth {

const std::string& api_base(const Endpoints& endpoints) { return endpoints.modrinth_api; }

std::vector<net::Header> api_headers() { return content::catalogue_headers(); }

std::string project_versions_url(const Endpoints& endpoints, std::string_view project,
                                 const std::optional<std::string>& game_version,
                                 const std::optional<std::string>& loader) {
  // An absent filter becomes an empty list, a present one a list of one.
  std::vector<std::string> game_versions;
  if (game_version) game_versions.push_back(*game_version);
  std::vector<std::string> loaders;
  if (loader) loaders.push_back(*loader);
  return content::project_versions_url(api_base(endpoints), project, game_versions, loaders);
}

// The result points into `files`, so it is valid only while that array lives unchanged.
const nlohmann::json* choose_file(const nlohmann::json& files) {
  if (!files.is_array() || files.empty()) return nullptr;
  for (const auto& file : files) {
    if (!file.is_object()) continue;
    const auto primary = file.find("primary");
    if (primary != file.end() && primary->is_boolean() && primary->get<bool>()) return &file;
  }
  // This element may be a non-object, which `sha1_of` answers with nothing.
  return &files.front();
}

std::optional<std::string> sha1_of(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto hashes = item.find("hashes");
  if (hashes == item.end() || !hashes->is_object()) return std::nullopt;
  const auto sha1 = hashes->find("sha1");
  if (sha1 == hashes->end() || !sha1->is_string()) return std::nullopt;
  // Returned as written, with neither its length nor its letter case checked.
  return sha1->get<std::string>();
}

}  // namespace emberwick::content::modrinth
