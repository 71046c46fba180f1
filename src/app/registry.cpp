// The one place where every group of commands joins the table. A group adds
// its commands through its own register function; add that call here.

#include "app/registry.hpp"

#include "commands/accounts.hpp"
#include "commands/catalogue.hpp"
#include "commands/content.hpp"
#include "commands/crashes.hpp"
#include "commands/folders.hpp"
#include "commands/game.hpp"
#include "commands/imports.hpp"
#include "commands/instance_files.hpp"
#include "commands/library.hpp"
#include "commands/mod_updates.hpp"
#include "commands/mods.hpp"
#include "commands/presence.hpp"
#include "commands/worlds.hpp"

namespace emberwick {

CommandTable make_command_table() {
  CommandTable table;
  commands::register_account_commands(table);
  commands::register_folder_commands(table);
  commands::register_mod_update_commands(table);
  commands::register_content_commands(table);
  commands::register_import_commands(table);
  commands::register_game_commands(table);
  commands::register_crash_commands(table);
  commands::register_library_commands(table);
  commands::register_presence_commands(table);
  commands::register_catalogue_commands(table);
  commands::register_mod_commands(table);
  commands::register_instance_file_commands(table);
  commands::register_world_commands(table);
  return table;
}

}  // namespace emberwick
