#pragma once
// The player's library as commands: instances (made, changed, deleted,
// launched by id), the launcher's settings, the signed-in accounts, the Java
// installations a player can choose from, and the one-time move of what the
// page's storage used to hold.

#include <cstdint>

#include "commands/login.hpp"
#include "core/command_table.hpp"
#include "library/library.hpp"

namespace emberwick::commands {

// Records the account a finished sign-in (made active) or refresh (kept
// where it is, and only while still listed) describes. Tokens are not
// touched: they live in the credential store.
void record_signed_in_account(library::Library& library, const LoginStatus& status, bool make_active);

// The memory a launch of `record` gives the game: the instance's own
// setting, else the launcher's default, else 4096 MB.
std::uint32_t launch_ram_mb(const library::InstanceRecord& record, const library::Json& settings);

void register_library_commands(CommandTable& table);

}  // namespace emberwick::commands
