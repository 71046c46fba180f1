#include "launcher/launch.hpp"

#include <unistd.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "launcher/assets.hpp"
#include "launcher/command_line.hpp"
#include "launcher/download.hpp"
#include "launcher/fabric.hpp"
#include "launcher/java_runtime.hpp"
#include "launcher/natives.hpp"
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

// A library jar named by the version document, fetched unless present.
Result<fs::path> fetch_library_jar(const Library& library, const LibraryArtifact& jar, const fs::path& libraries) {
  const auto local = path_inside(libraries, jar.path);
  if (!local)
    return fail("Refused library " + emberwick::quoted(library.name) + ": its path leaves the libraries folder");
  if (auto fetched = download_file(jar.url, *local, usable_sha1(jar.sha1)); !fetched) return fail(fetched.error());
  return *local;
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

// The version's entry in the manifest, then its document.
Result<VersionDetail> fetch_version(EventSink& events, const Endpoints& endpoints, const std::string& version,
                                    const GameFolders& folders) {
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

Result<fs::path> fetch_client(EventSink& events, const VersionDetail& detail, const std::string& version,
                              const GameFolders& folders) {
  emit_progress(events, LaunchStep::ClientJar, "Downloading Minecraft client...");
  const fs::path client_jar = folders.versions / (version + ".jar");
  const auto& client = detail.downloads.client;
  if (auto fetched = download_file(client.url, client_jar, usable_sha1(client.sha1)); !fetched)
    return fail(fetched.error());
  return client_jar;
}

// The Java the game was made for. Fetching it, when nothing installed will
// do, is reported between the client jar and the libraries.
Result<fs::path> fetch_java(EventSink& events, const Endpoints& endpoints, const PlatformProfile& platform,
                            const LaunchRequest& request, const VersionDetail& detail) {
  const JavaNeed need = java_need(detail, request.version);
  const std::string label = "Java " + std::to_string(need.major) + " runtime: ";
  return ensure_java(need, request.java_path, endpoints, platform, [&](std::uint32_t done, std::uint32_t total) {
    emit_progress(events, LaunchStep::ClientJar,
                  label + std::to_string(done) + "/" + std::to_string(total) + " files");
  });
}

// Every library the platform's rules allow, with its native code unpacked
// into the instance; the result is the class path so far.
Result<std::vector<std::string>> fetch_libraries(EventSink& events, const VersionDetail& detail,
                                                 const PlatformProfile& platform, const GameFolders& folders) {
  emit_progress(events, LaunchStep::Libraries, "Downloading libraries...");
  std::vector<std::string> class_path;
  const fs::path natives = folders.natives();
  make_folder(natives);
  const auto total = static_cast<std::uint32_t>(detail.libraries.size());
  std::uint32_t counted = 0;
  for (const Library& library : detail.libraries) {
    if (!library_allowed(library, platform)) continue;
    if (library.downloads) {
      if (const auto& artifact = library.downloads->artifact) {
        auto jar = fetch_library_jar(library, *artifact, folders.libraries);
        if (!jar) return fail(jar.error());
        class_path.push_back(path_text(*jar));
      }
      if (const auto native = native_classifier(library, platform)) {
        auto jar = fetch_library_jar(library, *native, folders.libraries);
        if (!jar) return fail(jar.error());
        if (auto unpacked = extract_natives(*jar, natives); !unpacked) return fail(unpacked.error());
      }
    }
    ++counted;
    if (counted % 10 == 0)
      emit_progress(events, LaunchStep::Libraries,
                    "Libraries: " + std::to_string(counted) + "/" + std::to_string(total));
  }
  return class_path;
}

LaunchCommand configure_launch(EventSink& events, const LaunchRequest& request, const VersionDetail& detail,
                               const PlatformProfile& platform, const GameFolders& folders,
                               std::vector<std::string> class_path, std::string main_class,
                               const fs::path& java) {
  emit_progress(events, LaunchStep::Configuration, "Building launch configuration...");
  LaunchCommandInput input;
  input.java_path = java.native();
  input.memory_mb = request.memory_mb;
  input.natives_folder = folders.natives();
  input.class_path = std::move(class_path);
  input.main_class = std::move(main_class);
  input.version = request.version;
  input.username = request.username;
  input.uuid = request.uuid;
  input.access_token = request.access_token;
  input.instance_dir = folders.instance;
  input.assets_folder = folders.assets;
  input.jvm_args = request.jvm_args;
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

  RunningGame game{pid, shared_pidfd(*child)};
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

  auto detail = fetch_version(events, endpoints, request.version, folders);
  if (!detail) return fail(detail.error());
  auto client_jar = fetch_client(events, *detail, request.version, folders);
  if (!client_jar) return fail(client_jar.error());
  auto java = fetch_java(events, endpoints, platform, request, *detail);
  if (!java) return fail(java.error());
  auto class_path = fetch_libraries(events, *detail, platform, folders);
  if (!class_path) return fail(class_path.error());

  std::string main_class = detail->mainClass;
  if (request.loader == "fabric" && request.loader_version) {
    if (auto applied = apply_fabric_profile(events, endpoints, request.version, *request.loader_version,
                                            folders.libraries, *class_path, main_class);
        !applied)
      return fail(applied.error());
  }
  class_path->push_back(path_text(*client_jar));

  if (auto installed = install_assets(events, endpoints, detail->assetIndex, folders.assets); !installed)
    return fail(installed.error());

  LaunchCommand command =
      configure_launch(events, request, *detail, platform, folders, std::move(*class_path), std::move(main_class), *java);
  return start_game(events, request, std::move(command), folders, std::move(watch));
}

}  // namespace emberwick::launcher
