#pragma once
// The table of every command the page (and emberwick-invoke) may call.

#include "core/command_table.hpp"

namespace emberwick {

CommandTable make_command_table();

}  // namespace emberwick
