#pragma once
// The native side's one client of the mod catalogue: the version documents,
// project version lists and digest lookups that installs and updates rely
// on, read into plain records. Every request carries the launcher's product
// token; every failure is the message a player reads.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::content {

// The product token that every catalogue request carries. File downloads
// from the addresses the catalogue gives carry no custom header.
inline constexpr std::string_view kProductToken = "EmberwickLauncher/1.0.0";

// Fabric API's project identifier in the catalogue: the launcher adds it to
// Fabric instances and keeps it there.
inline constexpr std::string_view kFabricApiProject = "P7dR8mSH";

// The headers every catalogue request carries.
std::vector<net::Header> catalogue_headers();

// base + "/v2/project/{project}/version", with `game_versions` and `loaders`
// each written into the query as a JSON array in text (brackets and quotes
// bare; the client's address parser encodes the quotes); an empty list
// leaves its filter out. A value cannot add query keys or end the query:
// "%", "&", "#" and "+" inside it are percent-encoded, and so is anything
// in the project id that is not a plain letter, digit or "-._~".
std::string project_versions_url(std::string_view base, std::string_view project,
                                 const std::vector<std::string>& game_versions,
                                 const std::vector<std::string>& loaders);

struct CatalogueFile {
  std::string url;
  std::string filename;
  bool primary = false;
  std::uint64_t size = 0;
  // Lower-case hexadecimal, when the catalogue gives them.
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
};

struct CatalogueDependency {
  std::optional<std::string> version_id;
  std::optional<std::string> project_id;
  // "required", "optional", "incompatible" or "embedded".
  std::string type;
};

struct CatalogueVersion {
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  std::string date_published;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::vector<CatalogueFile> files;
  std::vector<CatalogueDependency> dependencies;

  // The primary file, else the first; null without files.
  const CatalogueFile* main_file() const;
};

struct CatalogueProject {
  std::string id;
  std::string slug;
  std::string title;
  std::optional<std::string> icon_url;
  // "required", "optional", "unsupported" or "unknown".
  std::string client_side;
  std::string server_side;
};

// Readers of the catalogue's answers; the error is the reader's text.
Result<CatalogueVersion> parse_catalogue_version(const nlohmann::json& value);
Result<std::vector<CatalogueVersion>> parse_catalogue_versions(std::string_view text);
// The answers of the two digest lookups: digest → version.
Result<std::map<std::string, CatalogueVersion>> parse_versions_by_hash(std::string_view text);
Result<std::vector<CatalogueProject>> parse_catalogue_projects(std::string_view text);

class Catalogue {
 public:
  explicit Catalogue(const Endpoints& endpoints);

  // GET /v2/version/{id}.
  Result<CatalogueVersion> version(std::string_view version_id) const;
  // GET /v2/project/{id}/version?game_versions=[…]&loaders=[…], newest first
  // as the catalogue lists them. An empty `loaders` leaves the filter out.
  Result<std::vector<CatalogueVersion>> project_versions(std::string_view project_id, const std::string& game_version,
                                                         const std::vector<std::string>& loaders) const;
  // POST /v2/version_files {hashes, algorithm}: the version each known file
  // belongs to, by its digest. Unknown digests are simply absent.
  Result<std::map<std::string, CatalogueVersion>> versions_by_hash(const std::vector<std::string>& hashes,
                                                                   std::string_view algorithm) const;
  // POST /v2/version_files/update {hashes, algorithm, loaders, game_versions}:
  // the newest version for the game version and loaders of each known file's
  // project, by the file's digest.
  Result<std::map<std::string, CatalogueVersion>> latest_by_hash(const std::vector<std::string>& hashes,
                                                                 std::string_view algorithm,
                                                                 const std::vector<std::string>& loaders,
                                                                 const std::vector<std::string>& game_versions) const;
  // GET /v2/projects?ids=[…]: names, icons and sides, in any order.
  Result<std::vector<CatalogueProject>> projects(const std::vector<std::string>& ids) const;

 private:
  std::string base_;
};

// The catalogue's loader names an instance's mods may be made for: Quilt
// runs Fabric's mods too.
std::vector<std::string> catalogue_loaders(std::string_view instance_loader);

}  // namespace emberwick::content
