#pragma once
// The content commands: Fabric API, modpacks, mod and resource-pack
// downloads, and the resource-pack files of an instance.

#include "core/command_table.hpp"

namespace emberwick::commands {

void register_content_commands(CommandTable& table);

}  // namespace emberwick::commands
