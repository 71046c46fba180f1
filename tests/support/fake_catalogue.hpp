#pragma once
// A loopback mod catalogue that answers the requests the native catalogue
// client makes, from projects and versions a test adds:
//
//   GET  /v2/version/{id}                 one version document
//   GET  /v2/project/{id|slug}/version    the project's versions, newest
//                                         first, filtered by the
//                                         `game_versions` and `loaders`
//                                         query arrays when present
//   POST /v2/version_files                {hashes, algorithm} → {hash: version}
//   POST /v2/version_files/update         {hashes, algorithm, loaders,
//                                         game_versions} → {hash: newest
//                                         version of that file's project}
//   GET  /v2/projects?ids=[…]             the known projects among the ids
//   GET  /files/{version id}/{file name}  each file's bytes
//
// Documents have the real catalogue's shape, and each file's `hashes` are
// its body's real SHA-1 and SHA-512 unless the test says otherwise. Unknown
// versions and projects answer 404 as the catalogue does. Every request is
// recorded by the underlying server, which also offers its faults:
//
//   testing::FakeCatalogue catalogue;
//   catalogue.add_project({.id = "AAAA", .title = "Alpha"});
//   catalogue.add_version({.id = "a1", .project_id = "AAAA", .game_versions = {"1.20.1"},
//                          .loaders = {"fabric"}, .dependencies = {{.project_id = "BBBB"}}});
//   endpoints.modrinth_api = catalogue.base_url();
//   catalogue.server().status("/v2/version/a1", 500);  // a failing fetch

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"

namespace emberwick::testing {

struct FakeCatalogueFile {
  // Defaults to "{project slug or id}-{version number}.jar".
  std::string filename{};
  // Defaults to mod_body(filename), so every file's digests differ.
  std::string body{};
  bool primary = true;
  // The digests the documents publish in place of the body's real ones (a
  // tampered file); an empty string leaves that digest out of `hashes`.
  std::optional<std::string> published_sha1{};
  std::optional<std::string> published_sha512{};
  // False leaves the file's address unserved, so its download answers 404.
  bool served = true;
};

struct FakeCatalogueDependency {
  std::optional<std::string> version_id{};
  std::optional<std::string> project_id{};
  // "required", "optional", "incompatible" or "embedded".
  std::string type = "required";
};

struct FakeCatalogueVersion {
  std::string id{};
  std::string project_id{};
  // Defaults to "{project title} {version number}".
  std::string name{};
  // Defaults to "1.0.0".
  std::string version_number{};
  // Defaults to a time later than every version added before it, so that
  // versions added later count as newer.
  std::string date_published{};
  std::vector<std::string> game_versions = {"1.20.1"};
  std::vector<std::string> loaders = {"fabric"};
  // Empty means one primary file with every default.
  std::vector<FakeCatalogueFile> files{};
  std::vector<FakeCatalogueDependency> dependencies{};
};

struct FakeCatalogueProject {
  std::string id{};
  // Defaults to the id in lower case.
  std::string slug{};
  // Defaults to the id.
  std::string title{};
  std::optional<std::string> icon_url{};
  std::string client_side = "required";
  std::string server_side = "optional";
  std::string project_type = "mod";
};

class FakeCatalogue {
 public:
  FakeCatalogue();
  FakeCatalogue(const FakeCatalogue&) = delete;
  FakeCatalogue& operator=(const FakeCatalogue&) = delete;

  // The API's base address, for `Endpoints::modrinth_api`.
  std::string base_url() const { return server_.base_url(); }
  HttpServer& server() { return server_; }
  const HttpServer& server() const { return server_; }

  // Adds or replaces a project.
  void add_project(FakeCatalogueProject project);
  // Adds or replaces a version, with its defaults filled in, and serves its
  // files. Its project need not be added: versions of unknown projects are
  // still listed and looked up, only `/v2/projects` does not know them.
  // Returns the version's document as the catalogue serves it.
  nlohmann::json add_version(FakeCatalogueVersion version);

  // The document of a version added before (null when unknown).
  nlohmann::json version_document(std::string_view version_id) const;
  // The file of a version, with its defaults filled in; throws when unknown.
  FakeCatalogueFile file(std::string_view version_id, std::size_t index = 0) const;
  // Where a version's file is served.
  std::string file_url(std::string_view version_id, std::size_t index = 0) const;
  // The real digests of a version's file body.
  std::string file_sha1(std::string_view version_id, std::size_t index = 0) const;
  std::string file_sha512(std::string_view version_id, std::size_t index = 0) const;

  // The decoded query of every `/v2/project/{project}/version` request, in
  // arrival order, as key → value ("loaders" → "[\"quilt\",\"fabric\"]").
  std::vector<std::vector<std::pair<std::string, std::string>>> project_version_queries(
      std::string_view project) const;

 private:
  struct State;
  HttpServer server_;
  std::shared_ptr<State> state_;
};

}  // namespace emberwick::testing
