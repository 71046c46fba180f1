#pragma once
// The export and import commands: an instance written out as a modpack
// archive, and new instances made from a modpack archive or another
// launcher's instance folder. Each is a thin registration of a content/
// function.

#include "core/command_table.hpp"

namespace emberwick::commands {

void register_import_commands(CommandTable& table);

}  // namespace emberwick::commands
