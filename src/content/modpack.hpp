#pragma once
// Installing a Modrinth modpack (.mrpack) into an instance: its files, its
// override folders, and a record of what the pack asked for.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/mrpack.hpp"
#include "core/command_table.hpp"
#include "launcher/loaders/loader.hpp"
#include "library/library.hpp"

namespace emberwick::content {

struct ModpackMod {
  // The file name without its ".jar" endings.
  std::string name;
  std::string file_name;

  nlohmann::ordered_json to_json() const;
};

// `file_name` with every trailing ".jar" removed.
std::string mod_display_name(std::string file_name);

// The event that tells the page how far a pack's install has got. Its
// payload is a "download-progress" record (files done of files to place)
// with the instance's identifier added as `instance_id`, so that each card
// of the page hears only its own install.
inline constexpr std::string_view kModpackProgressEvent = "modpack-progress";

// The file in the instance folder that lists every file the pack placed
// there with the SHA-1 of the bytes it wrote (see content/pack_files.hpp).
// It is the launcher's own: an export of the instance leaves it out.
inline constexpr std::string_view kPackFilesRecord = "emberwick-pack-files.json";

struct ModpackOptions {
  // Where progress goes; none is sent without it.
  EventSink* events = nullptr;
  // Downloads in flight at once.
  std::size_t max_in_flight = 50;
};

// A pack archive on disk, in a file of its own that goes when this does.
// Packs run to gigabytes, so they are never held in memory.
class PackFile {
 public:
  explicit PackFile(std::filesystem::path path) : path_(std::move(path)) {}
  PackFile(PackFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;
  PackFile& operator=(PackFile&&) = delete;
  ~PackFile() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Downloads the pack archive at `url` into a temporary file, checked
// against `sha1` when one is given.
Result<PackFile> fetch_pack(const std::string& url, const std::optional<std::string>& sha1 = std::nullopt);

// The index of a pack archive on disk ("modrinth.index.json").
Result<mrpack::Index> read_pack_index(const std::filesystem::path& pack);

struct PackInstall {
  mrpack::Index index;
  // The index's mods present in the mods folder at the end, in index order.
  std::vector<ModpackMod> mods;
};

// Installs the pack archive at `pack` into `instance` (a folder), as
// install_modpack does after its download, and records what it placed in
// kPackFilesRecord: the files it downloaded or wrote, and the index files
// already there with exactly the bytes the index names. `instance_id` names
// the install in its progress events.
Result<PackInstall> install_pack_file(const std::filesystem::path& instance, const std::filesystem::path& pack,
                                      const std::string& instance_id, const ModpackOptions& options = {});

// Downloads the pack at `mrpack_url` and installs it into the instance:
// every file of its index (each checked against the index's digests; a file
// meant for servers only is left out), then the contents of its
// "overrides/" and "client-overrides/" folders, and finally the record of
// its dependencies. Answers the index's mods present in the mods folder at
// the end, in index order; a file none of whose addresses delivered it is
// left out silently.
Result<std::vector<ModpackMod>> install_modpack(const std::string& instance_id, const std::string& mrpack_url,
                                                const PlatformProfile& platform, const ModpackOptions& options = {});

// The build of `loader` that the pack installed into `instance_folder` asked
// for, when its record names a usable one.
std::optional<std::string> stored_loader_version(const std::filesystem::path& instance_folder,
                                                 launcher::Loader loader);


}  // namespace emberwick::content
