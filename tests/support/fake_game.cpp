/*
 * Builds a small but complete game download around the real version document and registers each
 * piece on a loopback server. Content is made from the leaves up: a body is generated, hashed and
 * served, and its address, digest and size go into the document that names it. Only then is that
 * document serialised and hashed in turn, so the order runs from jars and assets to the asset
 * index, the version document and finally the manifest. The returned FakeGame keeps the same bytes
 * for tests to compare with.
 */
#include "support/fake_game.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/sha1.hpp"
#include "support/zip_builder.hpp"

namespace emberwick::testing {
namespace {

// The real version document (tests/fixtures/SOURCES.md names its source).
nlohmann::json load_template() {
  const std::string path = std::string(EMBERWICK_TEST_FIXTURES) + "/mojang/versions/1.20.1.json";
  std::ifstream in(path);
  if (!in) throw std::runtime_error("missing fixture " + path);
  return nlohmann::json::parse(in);
}

// The full address is built before url_path is moved, and the digest before the bytes are. Nothing
// is served here; callers do that with serve().
FakeFile make_file(const HttpServer& server, std::string url_path, std::string path, std::string bytes) {
  FakeFile file;
  file.url = server.url(url_path);
  file.url_path = std::move(url_path);
  file.path = std::move(path);
  file.sha1 = sha1_hex(bytes);
  file.bytes = std::move(bytes);
  return file;
}

// "org/lwjgl/lwjgl-glfw/3.3.1/lwjgl-glfw-3.3.1-natives-linux.jar" gives
// "lwjgl-glfw" and the platform's native library suffix.
std::string native_library_name(const std::string& path) {
  // Steps back over two slashes to cut out the folder above the version folder, then swaps dashes
  // for underscores: the path above gives "lwjgl_glfw", and so "liblwjgl_glfw.so" for Linux.
  // Expects at least two folders above the file name.
  const auto version_dir = path.rfind('/', path.rfind('/') - 1);
  const auto artifact_dir = path.rfind('/', version_dir - 1);
  std::string artifact = path.substr(artifact_dir + 1, version_dir - artifact_dir - 1);
  for (char& c : artifact)
    if (c == '-') c = '_';
  if (path.find("natives-macos") != std::string::npos) return "lib" + artifact + ".dylib";
  if (path.find("natives-windows") != std::string::npos) return artifact + ".dll";
  return "lib" + artifact + ".so";
}

std::string library_jar(const std::string& name, const std::string& path) {
  std::vector<ZipEntry> entries{{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"}};
  // A natives jar gets the library file plus an entry that is not one, such as
  // "META-INF/org.lwjgl.sha1" for a name starting with "org.lwjgl:". The name in the text makes
  // the jars of different libraries differ in digest.
  if (path.find("-natives-") != std::string::npos) {
    entries.push_back({native_library_name(path), "native code of " + name + "\n"});
    entries.push_back({"META-INF/" + name.substr(0, name.find(':')) + ".sha1", "not a class\n"});
  } else {
    entries.push_back({"fake/" + path + ".txt", "classes of " + name + "\n"});
  }
  return make_zip(entries);
}

// Overwrites three keys and leaves the rest, so fields such as `path` and `id` keep their template
// values.
void point_entry_at(nlohmann::json& entry, const FakeFile& file) {
  entry["url"] = file.url;
  entry["sha1"] = file.sha1;
  entry["size"] = file.bytes.size();
}

void serve(HttpServer& server, const FakeFile& file, const char* type = "application/octet-stream") {
  server.serve(file.url_path, file.bytes, type);
}

}  // namespace

// The pointer leads into `libraries` and is invalid once the game is gone or that vector
// reallocates. Where a path occurs twice, the first one wins.
const FakeFile* FakeGame::library(std::string_view path) const {
  for (const FakeFile& file : libraries)
    if (file.path == path) return &file;
  return nullptr;
}

void FakeGame::apply_endpoints(Endpoints& endpoints) const {
  // Cuts the path off the end of the manifest's address, which leaves the server's base address
  // whatever manifest_path was used.
  endpoints.version_manifest = manifest_file.url.substr(0, manifest_file.url.size() - manifest_file.url_path.size());
  endpoints.asset_objects = objects_base;
}

FakeGame serve_fake_game(HttpServer& server, const FakeGameOptions& options) {
  FakeGame game;
  game.version = load_template();
  // A reference, so the edits below rewrite game.version itself. They must all be done before
  // version.dump() near the end, or the served document and its digest would miss them.
  nlohmann::json& version = game.version;
  game.version_id = version.at("id").get<std::string>();
  game.objects_base = server.base_url();

  // Client jar and the other downloads of the document.
  game.client_jar = make_file(server, "/v1/objects/client/" + game.version_id + "/client.jar", "client.jar",
                              make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                        {"version.json", "{\"id\":\"" + game.version_id + "\"}\n"},
                                        {"net/minecraft/client/main/Main.class", "not a real class\n"}}));
  for (auto& [key, entry] : version.at("downloads").items()) {
    if (key == "client") {
      point_entry_at(entry, game.client_jar);
      serve(server, game.client_jar);
    } else {
      const FakeFile other = make_file(server, "/v1/objects/" + key + "/" + game.version_id, key,
                                       "fake " + key + " of " + game.version_id + "\n");
      point_entry_at(entry, other);
      serve(server, other);
    }
  }
  if (version.contains("logging")) {
    auto& file_entry = version["logging"]["client"]["file"];
    const std::string id = file_entry.at("id").get<std::string>();
    const FakeFile logging = make_file(server, "/v1/objects/logging/" + id, id, "<Configuration/>\n");
    point_entry_at(file_entry, logging);
    serve(server, logging, "text/xml");
  }

  // Libraries: every artifact and every classifier jar.
  for (auto& library : version.at("libraries")) {
    const std::string name = library.at("name").get<std::string>();
    // An entry without downloads stays as it is and gets no jar.
    if (!library.contains("downloads")) continue;
    auto& downloads = library["downloads"];
    auto add = [&](nlohmann::json& artifact) {
      const std::string path = artifact.at("path").get<std::string>();
      FakeFile jar = make_file(server, "/libraries/" + path, path, library_jar(name, path));
      point_entry_at(artifact, jar);
      serve(server, jar);
      game.libraries.push_back(std::move(jar));
    };
    if (downloads.contains("artifact")) add(downloads["artifact"]);
    if (downloads.contains("classifiers"))
      for (auto& [key, artifact] : downloads["classifiers"].items()) add(artifact);
  }

  // Asset index and objects.
  game.asset_index = {{"objects", nlohmann::json::object()}};
  // Each body contains its number, so the assets differ in hash and therefore in address. Asset 0
  // has 13 bytes, newline included, and the default eight assets total 104.
  std::size_t total_size = 0;
  for (std::size_t i = 0; i < options.asset_count; ++i) {
    const std::string name = i % 2 == 0 ? "minecraft/sounds/fake/" + std::to_string(i) + ".ogg"
                                        : "minecraft/lang/fake_" + std::to_string(i) + ".json";
    std::string bytes = "fake asset " + std::to_string(i) + "\n";
    const std::string hash = sha1_hex(bytes);
    const std::string relative = hash.substr(0, 2) + "/" + hash;
    FakeAsset asset{name, make_file(server, "/" + relative, relative, std::move(bytes))};
    game.asset_index["objects"][name] = {{"hash", hash}, {"size", asset.file.bytes.size()}};
    total_size += asset.file.bytes.size();
    serve(server, asset.file);
    game.assets.push_back(std::move(asset));
  }
  game.asset_index_id = version.at("assetIndex").at("id").get<std::string>();
  game.asset_index_file = make_file(server, "/v1/packages/index/" + game.asset_index_id + ".json",
                                    game.asset_index_id + ".json", game.asset_index.dump());
  serve(server, game.asset_index_file, "application/json");
  auto& index_ref = version["assetIndex"];
  point_entry_at(index_ref, game.asset_index_file);
  // The sum of the object sizes, unlike `size`, which point_entry_at() has just set to the length
  // of the index file.
  index_ref["totalSize"] = total_size;

  // The version document, then the manifest that lists it.
  game.version_file = make_file(server, "/v1/packages/version/" + game.version_id + ".json",
                                game.version_id + ".json", version.dump());
  serve(server, game.version_file, "application/json");
  // The manifest comes last because it carries the version file's address and digest. Its one
  // version is both latest release and latest snapshot; complianceLevel falls back to 1 when the
  // document has none.
  game.manifest = {
      {"latest", {{"release", game.version_id}, {"snapshot", game.version_id}}},
      {"versions",
       {{{"id", game.version_id},
         {"type", version.at("type")},
         {"url", game.version_file.url},
         {"time", version.at("time")},
         {"releaseTime", version.at("releaseTime")},
         {"sha1", game.version_file.sha1},
         {"complianceLevel", version.value("complianceLevel", 1)}}}}};
  game.manifest_file = make_file(server, options.manifest_path, "version_manifest_v2.json", game.manifest.dump());
  serve(server, game.manifest_file, "application/json");
  return game;
}

}  // namespace emberwick::testing
