#include "commands/content.hpp"

#include "commands/fabric_api.hpp"
#include "commands/mod_download.hpp"
#include "commands/modpack.hpp"
#include "commands/resource_packs.hpp"

namespace emberwick::commands {

void register_content_commands(CommandTable& table) {
  register_fabric_api_commands(table);
  register_modpack_commands(table);
  register_mod_download_commands(table);
  register_resource_pack_commands(table);
}

}  // namespace emberwick::commands
