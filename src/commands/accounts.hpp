#pragma once
// The account commands: sign-in and refresh, skin upload, and the accounts'
// tokens in the system credential store.

#include "core/command_table.hpp"

namespace emberwick::commands {

void register_account_commands(CommandTable& table);

}  // namespace emberwick::commands
