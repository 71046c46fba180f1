#pragma once
// Reading the files of one folder of an instance (screenshots, logs, crash
// reports) without following symbolic links: a link the game or a mod left
// there could point anywhere on the disk, and nothing outside the instance
// should reach the page through these folders.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/process.hpp"
#include "support/result.hpp"

namespace emberwick::instance {

struct FolderFile {
  std::string name;
  std::uint64_t size_bytes = 0;
  // Last modification, in milliseconds since the Unix epoch.
  std::int64_t modified_ms = 0;
};

// The regular files directly in `instance`/`folder`, in the order the folder gives.
// Links, folders and other kinds are left out; a missing folder, or one that
// is itself a link, holds nothing.
std::vector<FolderFile> regular_files(const std::filesystem::path& instance, std::string_view folder);

// Opens the regular file `instance`/`folder`/`name` for reading, following
// no link at or below `folder`. `name` must be one plain name. The failure
// is the system's description (a link or a folder reads as a file that does
// not exist).
Result<UniqueFd> open_regular_file(const std::filesystem::path& instance, std::string_view folder,
                                   std::string_view name);

// The modification time of `st` in milliseconds since the Unix epoch.
std::int64_t modified_ms(const struct stat& st);

}  // namespace emberwick::instance
