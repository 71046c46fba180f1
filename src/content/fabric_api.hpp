#pragma once
// Making sure a Fabric instance's mods folder holds a Fabric API file.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"

namespace emberwick::content {

struct FabricApiInstallResult {
  std::string file_name;
  // "already installed", the installed version's number, or "unknown".
  std::string version;

  // {success, file_name, version} in that order; success is always true.
  nlohmann::ordered_json to_json() const;
};

// Of a version's `files` array: the first file whose `primary` is true, else
// the first file; null when the array is empty.
const nlohmann::json* choose_file(const nlohmann::json& files);

// `hashes.sha1` of a version file, when it is a string.
std::optional<std::string> sha1_of(const nlohmann::json& item);

// Answered in `version` when a Fabric API file was already in the folder.
inline constexpr const char* kAlreadyInstalled = "already installed";

Result<FabricApiInstallResult> install_fabric_api(const std::string& instance_id, const std::string& game_version,
                                                  const Endpoints& endpoints, const PlatformProfile& platform);


}  // namespace emberwick::content
