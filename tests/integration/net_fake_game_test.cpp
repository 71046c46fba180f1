// The fake game content that installer tests download: every address in its
// documents must serve bytes with the digest and size the documents name,
// and its jars must be real archives.

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <vector>

#include "net/download.hpp"
#include "net/http.hpp"
#include "support/fake_game.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"

namespace emberwick::testing {
namespace {

// Names come back in archive order. A buffer that libarchive cannot open as a zip gives an empty
// list rather than an error, so a caller's check for "not empty" also catches broken archives.
std::vector<std::string> zip_names(const std::string& bytes) {
  std::vector<std::string> names;
  archive* zip = archive_read_new();
  archive_read_support_format_zip(zip);
  if (archive_read_open_memory(zip, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    // libarchive owns the entry and reuses it for the next header, so each name is copied into a
    // string before the loop moves on.
    archive_entry* entry;
    while (archive_read_next_header(zip, &entry) == ARCHIVE_OK) names.emplace_back(archive_entry_pathname(entry));
  }
  archive_read_free(zip);
  return names;
}

TEST(FakeGame, EveryDocumentedAddressServesTheDocumentedBytes) {
  HttpServer server;
  // The twelve assets asked for here are the twelve objects the asset index is expected to list
  // further down.
  const FakeGame game = serve_fake_game(server, {.asset_count = 12});
  Endpoints endpoints;
  game.apply_endpoints(endpoints);
  EXPECT_EQ(endpoints.version_manifest, server.base_url());
  EXPECT_EQ(endpoints.asset_objects, server.base_url());

  // Manifest -> version document -> asset index, each as served.
  auto manifest = net::Client().get(endpoints.version_manifest + "/mc/game/version_manifest_v2.json");
  ASSERT_TRUE(manifest && manifest->ok());
  const auto entry = nlohmann::json::parse(manifest->body).at("versions").at(0);
  EXPECT_EQ(entry.at("id"), "1.20.1");
  auto version_doc = net::Client().get(entry.at("url").get<std::string>());
  ASSERT_TRUE(version_doc && version_doc->ok());
  // The digest is taken over the bytes as received, so a document altered after the manifest was
  // built would fail here.
  EXPECT_EQ(sha1_hex(version_doc->body), entry.at("sha1"));
  const auto version = nlohmann::json::parse(version_doc->body);
  EXPECT_EQ(version.at("mainClass"), "net.minecraft.client.main.Main");
  EXPECT_EQ(version.at("libraries").size(), 88u) << "shaped like the real document";

  // Every download the document names, through the batch downloader with its digest.
  std::vector<net::DownloadItem> items;
  // Runs parallel to `items`: entry i holds the documented size of download i. Whatever is pushed
  // to one must be pushed to the other, because the batch callback looks up both by the same
  // index.
  std::vector<std::size_t> sizes;
  TempDir dir;
  auto add = [&](const nlohmann::json& ref, const std::string& name) {
    items.push_back({ref.at("url").get<std::string>(), dir.path() / name, ref.at("sha1").get<std::string>()});
    sizes.push_back(ref.at("size").get<std::size_t>());
  };
  add(version.at("downloads").at("client"), "client.jar");
  add(version.at("assetIndex"), "index.json");
  // The running item count serves as file name. Client jar and index come first, so the libraries
  // are saved as "2", "3" and so on up to "89", and no two overwrite each other.
  for (const auto& library : version.at("libraries"))
    add(library.at("downloads").at("artifact"), std::to_string(items.size()));
  auto index = net::Client().get(version.at("assetIndex").at("url").get<std::string>());
  ASSERT_TRUE(index && index->ok());
  const auto objects = nlohmann::json::parse(index->body).at("objects");
  EXPECT_EQ(objects.size(), 12u);
  for (const auto& [name, object] : objects.items()) {
    const std::string hash = object.at("hash").get<std::string>();
    // Objects are addressed by digest under a folder of its first two characters: a hash starting
    // "ab12" is fetched from "/ab/ab12...". The same hash is the expected digest and the local
    // file name.
    items.push_back({endpoints.asset_objects + "/" + hash.substr(0, 2) + "/" + hash,
                     dir.path() / hash, hash});
    sizes.push_back(object.at("size").get<std::size_t>());
  }

  std::size_t good = 0;
  net::download_batch(items, {}, [&](std::size_t i, const net::DownloadResult& result) {
    EXPECT_TRUE(result) << items[i].url << ": " << result.error().text;
    // The size is read only after a successful result, since file_size throws when the file is
    // missing.
    if (result && std::filesystem::file_size(items[i].destination) == sizes[i]) ++good;
  });
  // Catches items whose callback never ran, which the checks inside the callback cannot notice.
  // With 88 libraries and 12 assets the total is 1 + 1 + 88 + 12 = 102.
  EXPECT_EQ(good, items.size());

  // Jars are archives; native jars carry a native library for their platform.
  EXPECT_FALSE(zip_names(game.client_jar.bytes).empty());
  const FakeFile* natives = game.library("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar");
  ASSERT_NE(natives, nullptr);
  const auto names = zip_names(natives->bytes);
  // The whole entry name is compared, so the library has to sit at the root of the jar; one inside
  // a subfolder would not match.
  EXPECT_NE(std::find(names.begin(), names.end(), "liblwjgl.so"), names.end());
  const FakeFile* mac = game.library("org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-macos-arm64.jar");
  ASSERT_NE(mac, nullptr);
  const auto mac_names = zip_names(mac->bytes);
  EXPECT_NE(std::find(mac_names.begin(), mac_names.end(), "liblwjgl.dylib"), mac_names.end());
}

}  // namespace
}  // namespace emberwick::testing
