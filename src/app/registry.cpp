// The one place where every module's commands join the table. A module adds
// its commands through its own register function; add that call here.

#include "app/command_table.hpp"
#include "commands/content.hpp"
#include "commands/accounts.hpp"
#include "commands/folders.hpp"
#include "commands/game.hpp"
#include "commands/mod_files.hpp"
#include "discord/presence_commands.hpp"
#include "minecraft/catalogue.hpp"

namespace emberwick {

CommandTable make_command_table() {
  CommandTable table;
  commands::register_account_commands(table);
  commands::register_folder_commands(table);
  commands::register_mod_file_commands(table);
  commands::register_content_commands(table);
  commands::register_game_commands(table);
  discord::register_presence_commands(table);
  minecraft::register_catalogue_commands(table);
  return table;
}

}  // namespace emberwick
