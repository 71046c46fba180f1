#pragma once
// An instance's resource packs: the archive files in its resourcepacks folder.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"

namespace emberwick::content {

struct TexturePack {
  std::string name;
  std::string file_name;
  std::uint64_t size_bytes = 0;

  // {name, file_name, size_bytes} in that order.
  nlohmann::ordered_json to_json() const;
};

// The name a pack is shown under: every trailing ".zip" removed, then every
// trailing ".jar".
std::string texture_pack_display_name(std::string file_name);

// Whether a folder entry is listed as a pack: its name ends in ".zip" or
// ".jar", letter case included.
bool is_texture_pack_name(std::string_view name);

// The last component of `source_path` as a file name, ignoring trailing
// separators and "." components; none for an empty path, the root, or a
// path ending in "..".
std::optional<std::string> last_component(std::string_view source_path);

// The packs in the folder, in the order the system lists them. Never fails
// except for an instance id that is not one folder name.
Result<std::vector<TexturePack>> list_texture_packs(const std::string& instance_id, const PlatformProfile& platform);
Result<TexturePack> import_texture_pack(const std::string& instance_id, const std::string& source_path,
                                        const PlatformProfile& platform);
Result<TexturePack> import_texture_pack_bytes(const std::string& instance_id, const std::string& file_name,
                                              std::span<const std::uint8_t> data, const PlatformProfile& platform);
Result<void> delete_texture_pack(const std::string& instance_id, const std::string& file_name,
                                 const PlatformProfile& platform);


}  // namespace emberwick::content
