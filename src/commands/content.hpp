#pragma once
// The content commands: Fabric API, modpacks, mod and resource-pack
// downloads, mod files switched off, on and removed, and the resource-pack
// files of an instance. Each is a thin registration of a content/ function.

#include "core/command_table.hpp"

namespace emberwick::commands {

void register_content_commands(CommandTable& table);

}  // namespace emberwick::commands
