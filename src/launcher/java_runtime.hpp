#pragma once
// The right Java for a game, found on this machine or fetched from the game
// publisher's runtime list.
//
// A runtime is fetched into a temporary folder beside its place and renamed
// into place only once every file has been checked against the list's
// digests, its links are made and its programs are executable: a runtime
// folder that exists is complete, and a download that breaks off leaves
// nothing any launch would use.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/java_choice.hpp"
#include "net/download.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

// Where the publisher lists its runtimes, below the `java_runtimes` endpoint.
inline constexpr std::string_view kJavaRuntimeListPath =
    "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";

// Told how many of a runtime's files are in place: (0, N) as its download
// starts, then after every 50th file and after the last. Called on the
// thread that asked for the runtime.
using RuntimeFilesProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

// Fetches a runtime's files and tells `on_done` of each as it finishes, on
// the calling thread. Unset, the files go to a batch of their own; a launch
// that fetches other files at the same time passes its own batch instead,
// so that no more than its 50 transfers run at once.
using RuntimeBatch =
    std::function<void(std::span<const net::DownloadItem> items, const net::BatchCallback& on_done)>;

// The program that starts Java for a game that needs `need`. A non-empty
// `java_path_setting` is returned as given. Otherwise an installed Java of
// exactly the needed major version is used, looked for in our runtimes
// folder, JAVA_HOME, the system's Java folders and the PATH, in that order;
// when there is none, the publisher's runtime is downloaded. When that is
// impossible, a newer installed Java is used, else the launch cannot go on
// and the message says why. Safe to call from several threads at once.
Result<std::filesystem::path> ensure_java(const JavaNeed& need, const std::optional<std::string>& java_path_setting,
                                          const Endpoints& endpoints, const PlatformProfile& platform,
                                          const RuntimeFilesProgress& on_files, RuntimeBatch batch = {});

// ---------------------------------------------------------------------------
// The pieces ensure_java is made of, for tests and benchmarks.

// The search places, in order. Every entry is a Java home except the PATH
// folders, which may hold a program named "java".
struct JavaPlaces {
  // Our own download of the needed component (data folder/runtimes/component).
  std::optional<std::filesystem::path> runtime_home;
  std::optional<std::filesystem::path> java_home;
  std::vector<std::filesystem::path> system_homes;
  std::vector<std::filesystem::path> path_folders;
};

// The places as this process's environment and `platform` name them.
JavaPlaces java_places_from_environment(const JavaNeed& need, const PlatformProfile& platform,
                                        const std::filesystem::path& runtimes_folder);

// The Java homes a pattern of PlatformProfile::java_home_patterns names that
// exist, in name order.
std::vector<std::filesystem::path> expand_java_home_pattern(std::string_view pattern);

// The major version of the Java that `program` starts, from the "release"
// file of its home (found through the links a PATH entry usually is); none
// when no such file says. No program is started.
std::optional<std::uint32_t> java_major_of_program(const std::filesystem::path& program);

// Every Java in `places` whose "release" file states its version, in search
// order. No program is started.
std::vector<InstalledJava> find_installed_java(const JavaPlaces& places, const PlatformProfile& platform);

// Where runtimes come from and go to.
struct RuntimeSource {
  // The whole address of the runtime list.
  std::string list_url;
  // The list's key for this system ("linux", "mac-os-arm64"); empty when the
  // publisher has no runtimes for it.
  std::string platform_key;
  // data folder/runtimes: each component in a folder of its name.
  std::filesystem::path runtimes_folder;
  net::RetryPolicy retry{};
  RuntimeBatch batch{};
};

// ensure_java without a Java path setting, with the places and the source given.
Result<std::filesystem::path> ensure_java_from(const JavaNeed& need, const JavaPlaces& places,
                                               const RuntimeSource& source, const PlatformProfile& platform,
                                               const RuntimeFilesProgress& on_files);

// Downloads `component` into runtimes folder/component, replacing what was
// there, and returns that folder. Errors name the runtime and, where one is
// at fault, the file.
Result<std::filesystem::path> install_java_runtime(const std::string& component, const RuntimeSource& source,
                                                   const RuntimeFilesProgress& on_files);

// One download of a runtime file.
struct RuntimeDownload {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};

// One entry of a runtime's file list.
struct RuntimeEntry {
  enum class Type { File, Directory, Link };
  Type type = Type::File;
  // Relative to the runtime folder, "/"-separated.
  std::string path;
  // Files: the bytes as they land, and optionally the same bytes packed
  // with LZMA (whose digest is that of the packed bytes).
  RuntimeDownload raw{};
  std::optional<RuntimeDownload> lzma{};
  bool executable = false;
  // Links: the target as the link holds it, relative to the link's folder.
  std::string target{};
};

// The list's entry for one component: where its file list is.
Result<RuntimeDownload> parse_runtime_list(std::string_view text, const std::string& platform_key,
                                           const std::string& component);

// A component's file list. Every path and link target is checked: a path
// must stay inside the runtime folder, and so must every link, followed
// through the list's other links; entries never lie below a link; every
// file has a SHA-1 to check it against. Entries come in path order.
Result<std::vector<RuntimeEntry>> parse_runtime_files(std::string_view text);

}  // namespace emberwick::launcher
