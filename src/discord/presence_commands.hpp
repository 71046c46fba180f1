#pragma once
// The presence command of the command table.

#include "app/command_table.hpp"

namespace emberwick::discord {

// set_discord_rpc {enabled}: switches the rich presence on (showing the idle
// presence) or off (clearing it).
void register_presence_commands(CommandTable& table);

}  // namespace emberwick::discord
