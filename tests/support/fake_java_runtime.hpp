#pragma once
// A Java runtime served from a loopback server the way the game publisher
// serves its runtimes: a runtime list naming one component for one system,
// the component's file list, and every file, raw or packed with LZMA. Every
// digest is that of the bytes actually served.
//
//   testing::HttpServer server;
//   auto files = testing::runtime_from_jdk("/usr/lib/jvm/java-17-openjdk-amd64");
//   auto runtime = testing::serve_fake_runtime(server, files);
//   RuntimeSource source{runtime.list_url, "linux", runtimes_folder};
//
// Tests that need a fault change a route afterwards (runtime.file("bin/java")
// tells where a file is served), or change the FakeRuntimeSpec before serving it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_server.hpp"

namespace emberwick::testing {

struct FakeRuntimeFile {
  std::string path;
  // The content, or the file it is read from when the content is empty and
  // `source` is set (large files are served from disk, never held).
  std::string bytes;
  std::optional<std::filesystem::path> source;
  bool executable = false;
  // Also offered packed with LZMA, which the launcher prefers.
  bool lzma = false;
};

struct FakeRuntimeSpec {
  std::string component = "java-runtime-gamma";
  std::string platform_key = "linux";
  std::vector<FakeRuntimeFile> files;
  std::vector<std::string> directories;
  // Link path -> target, as the link holds it.
  std::map<std::string, std::string> links;
};

// Where one file is served.
struct FakeRuntimeRoute {
  // The address the file list names (the packed one when there is one).
  std::string url_path;
  std::string raw_url_path;
  std::string raw_sha1;
  std::uint64_t raw_size = 0;
};

struct FakeRuntime {
  std::string list_url;
  std::string list_path;
  std::string manifest_url_path;
  nlohmann::json list;
  nlohmann::json manifest;
  std::map<std::string, FakeRuntimeRoute> routes;
  // Packed bytes served, summed over every request the file list asks for.
  std::uint64_t bytes_listed = 0;

  const FakeRuntimeRoute& file(const std::string& path) const { return routes.at(path); }
  // Serves the file list again after a test changed `manifest`, with the
  // runtime list naming its new digest.
  void reserve_manifest(HttpServer& server);
};

// The files of the JDK at `jdk` that `java` needs to run a program: bin/,
// conf/, lib/ and release. Links inside the JDK that point outside it (into
// /etc) are served as the files they point at; those whose target is
// missing are left out. Files under 1 MB are also packed with LZMA (larger
// ones are served raw from disk), and the list gets a link of its own (lib/server/libjsig.so to
// ../libjsig.so when the JDK has that library).
FakeRuntimeSpec runtime_from_jdk(const std::filesystem::path& jdk);

// Builds the content and registers its routes on `server`.
FakeRuntime serve_fake_runtime(HttpServer& server, const FakeRuntimeSpec& spec);

// `bytes` packed in the LZMA format the publisher uses.
std::string lzma_pack(std::string_view bytes);

}  // namespace emberwick::testing
