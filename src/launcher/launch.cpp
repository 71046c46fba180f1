#include "launcher/launch.hpp"

#include <unistd.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <vector>

#include "launcher/command_line.hpp"
#include "launcher/download.hpp"
#include "launcher/install.hpp"
#include "launcher/loaders/loader_install.hpp"
#include "launcher/version.hpp"
#include "minecraft/catalogue.hpp"
#include "minecraft/paths.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;

// Folders are made ahead as a convenience; a real problem with one shows
// up as the download or write error that needs it.
void make_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
}

// The owner's handle on the game: a descriptor of its own, so the game can
// be signalled safely for as long as anyone holds it, whatever happens to
// the reader that reaps it.
std::shared_ptr<const int> shared_pidfd(const Child& child) {
  const int fd = ::fcntl(child.pidfd(), F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return nullptr;
  return std::shared_ptr<const int>(new int(fd), [](const int* p) {
    ::close(*p);
    delete p;
  });
}

// The folders a launch reads and fills.
struct GameFolders {
  fs::path versions;
  fs::path libraries;
  fs::path assets;
  fs::path instance;
  fs::path natives() const { return instance / "natives"; }
};

// What a launch finds on disk from an earlier one: the stored version
// document and its asset index with the objects still missing. It is read
// while the manifest is on its way, so that a warm launch costs little more
// than that one request.
struct StoredGame {
  std::optional<VersionDetail> detail;
  std::optional<AssetPlan> assets;
};

StoredGame read_stored_game(const GameFolders& folders, const std::string& version, const Endpoints& endpoints) {
  StoredGame stored;
  if (!is_plain_name(version + ".json")) return stored;
  const fs::path document = folders.versions / (version + ".json");
  if (!present(document)) return stored;
  auto detail = load_version_detail(document);
  if (!detail) return stored;
  const AssetIndexRef& ref = detail->assetIndex;
  if (is_plain_name(ref.id + ".json")) {
    const fs::path index_path = folders.assets / "indexes" / (ref.id + ".json");
    if (present(index_path))
      if (auto plan = read_asset_plan(ref.id, index_path, folders.assets, endpoints.asset_objects))
        stored.assets = std::move(*plan);
  }
  stored.detail = std::move(*detail);
  return stored;
}

// The version's entry in the manifest, then its document: the stored one
// when there is one that reads, with what was read beside it.
Result<VersionDetail> fetch_version(EventSink& events, const Endpoints& endpoints, const std::string& version,
                                    const GameFolders& folders, std::future<StoredGame>& stored,
                                    std::optional<AssetPlan>& stored_assets) {
  emit_progress(events, LaunchStep::VersionManifest, "Fetching version manifest...");
  auto manifest = minecraft::fetch_version_manifest(endpoints);
  if (!manifest) return fail(manifest.error());
  const minecraft::McVersion* entry = nullptr;
  for (const auto& candidate : manifest->versions) {
    if (candidate.id == version) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) return fail("Version " + version + " not found in manifest");
  // The id names files in the shared versions folder.
  if (!is_plain_name(version + ".json"))
    return fail("Refused version id " + emberwick::quoted(version) + ": it is not a plain file name");

  emit_progress(events, LaunchStep::VersionInfo, "Downloading version info...");
  const fs::path document = folders.versions / (version + ".json");
  if (present(document)) {
    StoredGame found = stored.get();
    if (found.detail) {
      stored_assets = std::move(found.assets);
      return std::move(*found.detail);
    }
  }
  const auto sha1 = entry->sha1 ? usable_sha1(*entry->sha1) : std::nullopt;
  if (auto fetched = download_file(entry->url, document, sha1); !fetched) return fail(fetched.error());
  auto detail = load_version_detail(document);
  if (detail) return detail;
  // A stored document that does not read was kept from before its digest
  // was checked (cut short, or an error page): it is fetched once more
  // instead of failing every launch from now on.
  std::error_code ignored;
  fs::remove(document, ignored);
  if (auto fetched = download_file(entry->url, document, sha1); !fetched) return fail(fetched.error());
  return load_version_detail(document);
}

LaunchCommand configure_launch(EventSink& events, const LaunchRequest& request, const VersionDetail& detail,
                               const PlatformProfile& platform, const GameFolders& folders, InstalledGame game) {
  emit_progress(events, LaunchStep::Configuration, "Building launch configuration...");
  LaunchCommandInput input;
  input.java_path = path_text(game.java);
  input.memory_mb = request.memory_mb;
  input.natives_folder = folders.natives();
  input.class_path = std::move(game.class_path);
  input.main_class = std::move(game.main_class);
  input.loader_jvm_args = std::move(game.jvm_args);
  input.loader_game_args = std::move(game.game_args);
  input.version_name = std::move(game.version_name);
  input.libraries_folder = folders.libraries;
  input.version = request.version;
  input.username = request.username;
  input.uuid = request.uuid;
  input.access_token = request.access_token;
  input.instance_dir = folders.instance;
  input.assets_folder = folders.assets;
  input.jvm_args = request.jvm_args;
  input.window_width = request.window_width;
  input.window_height = request.window_height;
  input.quick_play = request.quick_play;
  return build_launch_command(input, detail, platform);
}

// Starts the game in its instance folder and hands it to its readers.
Result<LaunchResult> start_game(EventSink& events, const LaunchRequest& request, LaunchCommand command,
                                const GameFolders& folders, GameWatch watch) {
  emit_progress(events, LaunchStep::Starting, "Starting Minecraft...");
  SpawnOptions spawn;
  spawn.program = std::move(command.program);
  spawn.args = std::move(command.args);
  spawn.working_directory = folders.instance;
  spawn.stdin_mode = Stdio::Inherit;
  spawn.stdout_mode = Stdio::Pipe;
  spawn.stderr_mode = Stdio::Pipe;
  auto child = spawn_process(spawn);
  if (!child) return fail("Failed to launch Minecraft: " + child.error());

  const auto pid = static_cast<std::uint32_t>(child->pid());
  const std::string pid_text = std::to_string(pid);
  emit_progress(events, LaunchStep::Running, "Minecraft " + request.version + " is running (PID: " + pid_text + ")");

  RunningGame game{pid, shared_pidfd(*child), spawn.program};
  // Without a sink of their own the readers borrow the launch's, which the
  // caller keeps alive for as long as the game runs.
  std::shared_ptr<EventSink> output =
      watch.output ? watch.output : std::shared_ptr<EventSink>(&events, [](EventSink*) {});
  if (auto watched = watch_game(std::move(*child), std::move(game), std::move(output), std::move(watch)); !watched)
    return fail("Failed to launch Minecraft: " + watched.error());

  return LaunchResult{true, "Minecraft " + request.version + " launched (PID: " + pid_text + ")", pid};
}

}  // namespace

nlohmann::ordered_json LaunchResult::to_json() const {
  nlohmann::ordered_json out;
  out["success"] = success;
  out["message"] = message;
  out["pid"] = pid ? nlohmann::ordered_json(*pid) : nlohmann::ordered_json(nullptr);
  return out;
}

Result<LaunchResult> launch_minecraft(EventSink& events, const Endpoints& endpoints, const PlatformProfile& platform,
                                      const LaunchRequest& request, GameWatch watch) {
  const fs::path data = minecraft::get_data_directory(platform);
  const GameFolders folders{data / "versions", data / "libraries", data / "assets",
                            minecraft::get_instance_path(request.instance_id, platform)};
  for (const auto& folder : {folders.versions, folders.libraries, folders.assets, folders.instance})
    make_folder(folder);

  // A loader that cannot be installed is refused before anything is fetched.
  std::unique_ptr<LoaderInstall> loader;
  if (request.loader != Loader::Vanilla) {
    const LoaderTarget loader_target{request.loader, request.loader_version.value_or(""), request.version, data,
                                     folders.versions, folders.libraries};
    auto made = make_loader_install(loader_target, endpoints);
    if (!made) return fail(made.error());
    loader = std::move(*made);
  }

  auto stored = std::async(std::launch::async, read_stored_game, std::cref(folders), std::cref(request.version),
                           std::cref(endpoints));
  std::optional<AssetPlan> stored_assets;
  auto detail = fetch_version(events, endpoints, request.version, folders, stored, stored_assets);
  if (!detail) return fail(detail.error());
  // A world this version cannot open directly is refused before anything
  // is downloaded for it.
  if (request.quick_play)
    if (auto arguments = quick_play_arguments(*detail, *request.quick_play); !arguments) return fail(arguments.error());
  InstallTarget target;
  target.version = request.version;
  target.versions = folders.versions;
  target.libraries = folders.libraries;
  target.assets = folders.assets;
  target.natives = folders.natives();
  target.loader = loader.get();
  target.java_path = request.java_path;
  target.stored_assets = std::move(stored_assets);
  auto game = install_game_files(events, endpoints, platform, *detail, target);
  if (!game) return fail(game.error());

  LaunchCommand command = configure_launch(events, request, *detail, platform, folders, std::move(*game));
  return start_game(events, request, std::move(command), folders, std::move(watch));
}

}  // namespace emberwick::launcher
