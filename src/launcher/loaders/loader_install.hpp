#pragma once
// What a mod loader adds to the launch of its game version, behind one small
// interface: first the files it needs (read beside the game's own
// downloads, which fetch them in the same batch), then, once every file is
// there along with the game's client jar and Java, whatever must run and
// the merged version the game starts with.
//
//   auto install = make_loader_install(target, endpoints);  // none for the plain game
//   auto files = (*install)->files();                      // fetch the missing ones
//   auto launch = (*install)->finish(parts, events);        // main class, class path, arguments

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/loaders/loader.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

// One file a loader needs: where it goes, and, when it is not there yet,
// where it comes from and the digest it must have.
struct LoaderFile {
  std::filesystem::path local;
  bool present = false;
  std::string url;
  std::optional<std::string> sha1;
  // Why a file not there cannot be fetched; it fails the launch only where
  // the loader's order reaches it.
  std::string problem;
};

// What the loader changes in the game's launch.
struct LoaderLaunch {
  std::string main_class;
  // Class path entries ahead of the game's libraries; a game library with
  // the same "group:artifact[:classifier]" as one of `replaces` is left out,
  // so the loader's build of it wins.
  std::vector<std::string> class_path_first;
  std::vector<std::string> replaces;
  // Class path entries after the game's libraries.
  std::vector<std::string> class_path_after;
  // Appended to the JVM's and the game's arguments. They may still hold
  // ${library_directory}, ${classpath_separator} and ${version_name}.
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  // The merged version's name, when the loader gives it one; the game's
  // client jar then goes on the class path as `client_jar`.
  std::optional<std::string> version_name;
  std::optional<std::filesystem::path> client_jar;
};

struct LoaderTarget {
  Loader loader = Loader::Vanilla;
  std::string version;
  std::string game_version;
  // The launcher's data folder and its shared folders below it.
  std::filesystem::path data;
  std::filesystem::path versions;
  std::filesystem::path libraries;
};

// What the game brings that a loader's installation may need.
struct GameParts {
  std::filesystem::path java;
  std::filesystem::path client_jar;
  // Tells the page how far the installation has got.
  std::function<void(const std::string& message)> progress;
};

class LoaderInstall {
 public:
  virtual ~LoaderInstall() = default;
  // The step's words for the page ("Downloading Fabric loader...").
  virtual std::string starting_message() const = 0;
  // Reads what the loader's files are (which may take requests) and says
  // which it needs, in class-path order.
  virtual Result<std::vector<LoaderFile>> files() = 0;
  // Once every file of `files` is present: runs what the loader must run and
  // gives its part of the launch.
  virtual Result<LoaderLaunch> finish(const GameParts& game, EventSink& events) = 0;
};

// The installation of `target.loader`, or none for the plain game. Fails
// before any request for what cannot be installed.
Result<std::unique_ptr<LoaderInstall>> make_loader_install(const LoaderTarget& target, const Endpoints& endpoints);

}  // namespace emberwick::launcher
