#pragma once
// A NeoForge or Forge build served from a loopback Maven repository the way
// the real repositories serve it: an installer jar (install_profile.json,
// version.json, data/client.lzma and a library it carries under maven/)
// with its ".sha1" beside it, and every library the two documents name.
//
// The installer's processors are one real Java program (compiled with
// javac), "fake.Processor", run with different tasks. It prints
// "received: <arg>" for each argument, and for "--output F" writes to F
// the text "from:<size of --input>;<--text>" and to F + ".args" its
// arguments, one per line, after sleeping "--sleep" ms. "--fail N", or for
// the task PATCH the environment variable FAKE_PROCESSOR_FAIL=N, makes it
// print 25 lines "processor line K" and exit with N. The loader's
// main class, "fake.loader.Bootstrap", prints "loader-main:fake.loader.Bootstrap",
// then "arg:" + each argument and "prop:" + java.class.path,
// libraryDirectory and ignoreList, and exits.
//
//   testing::HttpServer server;
//   auto installer = testing::serve_fake_installer(server, {.game_version = "1.20.1"});
//   endpoints.neoforge_maven = installer.maven;

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/loaders/loader.hpp"
#include "support/fake_game.hpp"
#include "support/http_server.hpp"

namespace emberwick::testing {

struct FakeInstallerOptions {
  launcher::Loader loader = launcher::Loader::NeoForge;
  std::string game_version = "1.20.1";
  // The build as the repository names it.
  std::string version = "1.20.1-47.1.106";
  // Where the repository is served below the server's base address.
  std::string maven_prefix = "/neoforge-maven";
  // Plain libraries the version document adds besides the loader's own.
  std::size_t extra_libraries = 3;
  // How long each client processor takes.
  int processor_sleep_ms = 0;
  // The installer names another digest for the file its patch step makes.
  bool wrong_output_sha1 = false;
  // The profile of installers from before processors.
  bool old_format = false;
  // The name of a library of the game's own document that the loader
  // replaces with its own build ("group:artifact"), if any.
  std::string replaces;
};

struct FakeInstaller {
  // The repository's base address, for the endpoint.
  std::string maven;
  FakeFile installer;
  // The merged version's id ("forge-1.20.1-47.1.106" style).
  std::string version_id;
  std::string main_class = "fake.loader.Bootstrap";
  nlohmann::json install_profile;
  nlohmann::json version_document;
  // Everything the repository serves besides the installer.
  std::vector<FakeFile> libraries;
  // Relative to the libraries folder: the files the client processors make.
  std::string mappings_path;
  std::string patched_path;
  std::string patched_bytes;
  // The value the version document's arguments carry.
  std::string loader_argument;
};

FakeInstaller serve_fake_installer(HttpServer& server, const FakeInstallerOptions& options = {});

// The path of `coordinate` below a libraries folder ("g/a/1/a-1-c.jar").
std::string maven_path(const std::string& coordinate);

}  // namespace emberwick::testing
