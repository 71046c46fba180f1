#pragma once
// A game version served from a loopback server the way the real services
// serve it: a version manifest listing it, its version document (the real
// 1.20.1 document with every address, digest and size rewritten), a client
// jar, every library jar the document names (real ZIP files; native jars
// hold a native library file), an asset index and its objects. Every digest
// in the documents is the SHA-1 of the bytes actually served.
//
//   testing::HttpServer server;
//   auto game = testing::serve_fake_game(server, {.asset_count = 20});
//   Endpoints endpoints = built_in_endpoints();
//   game.apply_endpoints(endpoints);
//   ... install game.version_id, then compare files with game.client_jar.bytes ...
//
// Tests that need a fault replace a route afterwards, e.g.
// server.status(game.client_jar.url_path, 404) or serve other bytes.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/endpoints.hpp"
#include "support/http_server.hpp"

namespace emberwick::testing {

struct FakeFile {
  std::string url;       // full address on the server
  std::string url_path;  // the same, without the server's base address
  // Where the file goes, relative to its folder: the library path for jars,
  // "<first two digits>/<hash>" for asset objects, the file name otherwise.
  std::string path;
  std::string bytes;
  std::string sha1;
};

struct FakeAsset {
  std::string name;  // the key in the asset index, e.g. "minecraft/sounds/fake/3.ogg"
  FakeFile file;
};

struct FakeGameOptions {
  std::size_t asset_count = 8;
  // Where the version manifest is served (the real service's path).
  std::string manifest_path = "/mc/game/version_manifest_v2.json";
};

struct FakeGame {
  std::string version_id;  // "1.20.1"
  std::string asset_index_id;  // "5"
  nlohmann::json manifest;
  nlohmann::json version;
  nlohmann::json asset_index;
  FakeFile manifest_file;
  FakeFile version_file;
  FakeFile asset_index_file;
  FakeFile client_jar;
  // Every jar of every library in document order, natives included
  // (whatever their platform rules say).
  std::vector<FakeFile> libraries;
  std::vector<FakeAsset> assets;
  // Base address for asset objects: objects are at "/<P>/<hash>" below it.
  std::string objects_base;

  // The library whose `path` is `path`, or null.
  const FakeFile* library(std::string_view path) const;
  // Points the version-manifest and asset-object endpoints at the server.
  void apply_endpoints(Endpoints& endpoints) const;
};

// Builds the content and registers its routes on `server`.
FakeGame serve_fake_game(HttpServer& server, const FakeGameOptions& options = {});

}  // namespace emberwick::testing
