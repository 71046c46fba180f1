#pragma once
// Making a version's files present for a launch, all at once: once the
// version document is read, the client jar, every library and native jar,
// the mod loader's files and the asset index go to one batch of downloads,
// the asset objects join it as soon as their index has landed, and native
// code is unpacked as its jar arrives. At most 50 transfers run at a time.
//
// The Java the version needs is chosen beside them, and when nothing
// installed will do, its runtime's files join the same batch.
//
// The page hears of it as if each step had waited for the one before: the
// client jar, the Java runtime (only when one is fetched), then the
// libraries (counted in document order), the mod loader, the asset index
// and the assets. A loader that has to run its own installation (NeoForge,
// Forge) does so once everything is there. A failing step fails the launch
// with its message — the first failing step's, and within the libraries
// the first failing library in document order — and calls off everything
// after it. Assets that cannot be fetched are reported on standard error
// and skipped, as a launch has always done.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/download.hpp"
#include "launcher/loaders/loader_install.hpp"
#include "launcher/version.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

// An asset index read from disk and the objects it lists that are still
// missing.
struct AssetPlan {
  // The index's id, as the version document names it.
  std::string id;
  std::size_t objects = 0;
  std::vector<DownloadItem> missing;
};

// Reads the stored index file `index_path` (named `id`) and checks every
// object it lists under `assets`/objects; objects are fetched from
// `objects_base`. The error is the message a launch gives.
Result<AssetPlan> read_asset_plan(const std::string& id, const std::filesystem::path& index_path,
                                  const std::filesystem::path& assets, const std::string& objects_base);

struct InstallTarget {
  // The version's id, which names its client jar in `versions`.
  std::string version;
  std::filesystem::path versions;
  std::filesystem::path libraries;
  std::filesystem::path assets;
  std::filesystem::path natives;
  // The mod loader to add, if any; owned by the caller.
  LoaderInstall* loader = nullptr;
  // The Java path setting; unset or empty, the Java the version needs is
  // found or fetched.
  std::optional<std::string> java_path;
  // The stored asset index, already read (while the launch waited for
  // the network), if it was there.
  std::optional<AssetPlan> stored_assets;
};

struct InstalledGame {
  // The loader's own libraries that go first, the game's library jars in
  // document order (less those the loader replaces), the loader's other
  // libraries, then the client jar.
  std::vector<std::string> class_path;
  std::string main_class;
  // What the loader appends to the JVM's and the game's arguments, and the
  // name its merged version goes by.
  std::vector<std::string> jvm_args;
  std::vector<std::string> game_args;
  std::optional<std::string> version_name;
  // The program that starts Java.
  std::filesystem::path java;
};

Result<InstalledGame> install_game_files(EventSink& events, const Endpoints& endpoints,
                                         const PlatformProfile& platform, const VersionDetail& detail,
                                         const InstallTarget& target);

}  // namespace emberwick::launcher
