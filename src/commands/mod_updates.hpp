#pragma once
// The commands that keep an instance's mods up to date: check_mod_updates
// and update_mods, with the progress event the update sends.

#include "core/command_table.hpp"

namespace emberwick::commands {

void register_mod_update_commands(CommandTable& table);

}  // namespace emberwick::commands
