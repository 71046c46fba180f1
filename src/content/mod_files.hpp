#pragma once
// Switching a mod off and on (by the ".disabled" suffix) and removing it.

#include <string>

#include "core/command_table.hpp"

namespace emberwick::content {

Result<void> toggle_mod_file(const std::string& instance_id, const std::string& file_name, bool enable,
                             const PlatformProfile& platform);
Result<void> delete_mod_file(const std::string& instance_id, const std::string& file_name,
                             const PlatformProfile& platform);


}  // namespace emberwick::content
