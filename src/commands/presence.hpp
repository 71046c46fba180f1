#pragma once
// The presence command of the command table.

#include "core/command_table.hpp"

namespace emberwick::commands {

// set_discord_rpc {enabled}: switches the rich presence on (showing the idle
// presence) or off (clearing it).
void register_presence_commands(CommandTable& table);

}  // namespace emberwick::commands
