#pragma once
// Installing a mod from the catalogue into an instance, with what it requires.

#include "core/command_table.hpp"

namespace emberwick::commands {

// install_mod and its progress event.
void register_mod_commands(CommandTable& table);

}  // namespace emberwick::commands
