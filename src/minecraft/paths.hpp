#pragma once
// Where the launcher keeps its files. Shared game files (versions, libraries,
// assets) sit directly under the data directory; each instance owns one
// folder under "instances". Both paths are computed afresh on every call.

#include <filesystem>
#include <optional>
#include <string>

#include "platform/profile.hpp"

namespace emberwick::minecraft {

// The user's home folder: HOME when set and not empty, else the user
// database's entry for the current user when not empty, else none.
std::optional<std::filesystem::path> home_folder();

// The data directory for a given home folder (pure).
std::filesystem::path data_directory_for(const std::optional<std::filesystem::path>& home,
                                         const PlatformProfile& platform);

// home / the platform's data base / "varnock-launcher", or
// "./varnock-launcher" without a home folder.
std::filesystem::path get_data_directory(const PlatformProfile& platform);

// data directory / "instances" / instance identifier. The identifier is used
// as it is; commands check it with check_instance_id first.
std::filesystem::path get_instance_path(const std::string& instance_id, const PlatformProfile& platform);

}  // namespace emberwick::minecraft
