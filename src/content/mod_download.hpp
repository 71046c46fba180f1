#pragma once
// Single downloads the page asks for: a mod into an instance's mods folder
// and a resource pack into its resourcepacks folder.

#include <string>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"

namespace emberwick::content {

struct ModDownloadResult {
  // The written file's full path, as text.
  std::string path;
  // "Downloaded NAME (N bytes)".
  std::string message;

  // {success, path, message} in that order; success is always true.
  nlohmann::ordered_json to_json() const;
};

Result<ModDownloadResult> download_mod(const std::string& instance_id, const std::string& url,
                                       const std::string& filename, const PlatformProfile& platform);

Result<ModDownloadResult> download_resource_pack(const std::string& instance_id, const std::string& url,
                                                 const std::string& filename, const PlatformProfile& platform);


}  // namespace emberwick::content
