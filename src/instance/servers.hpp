#pragma once
// The instance's server list, kept by the game in `<instance>/servers.dat`:
// an uncompressed tag file whose root holds a list "servers" of compounds
// {name, ip, icon (a base64 PNG), …}. The launcher lists, adds and removes
// entries; every other entry and every tag it does not know is written back
// exactly as the game left it, so the game's own settings for a server
// (resource-pack choice, hidden flags) survive.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "minecraft/nbt.hpp"
#include "support/result.hpp"

namespace emberwick::instance {

struct ServerEntry {
  std::string name;
  std::string address;
  bool has_icon = false;

  // {name, address, hasIcon}
  nlohmann::ordered_json to_json() const;
};

// --- The file's tree, without the disk ------------------------------------------

// The entries of a servers.dat tree in file order; entries that are not
// compounds or have no address are left out of the list (and left in the file).
std::vector<ServerEntry> server_entries(const minecraft::nbt::NamedTag& root);

// Appends {name, ip} to the list, making the list when the tree has none.
// Refuses an empty name or address, an address with spaces in it, an address
// already listed, and a tree whose "servers" is something else than a list
// of compounds.
Result<void> add_server_entry(minecraft::nbt::NamedTag& root, std::string_view name, std::string_view address);

// Takes every entry of that address out of the list; fails when there is none.
Result<void> remove_server_entry(minecraft::nbt::NamedTag& root, std::string_view address);

// The PNG bytes of an entry's icon: the base64 text decoded, and only when
// it is a PNG picture.
Result<std::string> decode_server_icon(std::string_view base64);

// --- The instance's file ----------------------------------------------------------

// No servers.dat means no servers.
Result<std::vector<ServerEntry>> list_servers(const std::filesystem::path& instance);

// Both write servers.dat through a temporary file and answer the new list.
// A file that cannot be read is never written over.
Result<std::vector<ServerEntry>> add_server(const std::filesystem::path& instance, std::string_view name,
                                            std::string_view address);
Result<std::vector<ServerEntry>> remove_server(const std::filesystem::path& instance, std::string_view address);

// The icon of the server at `index` in the list list_servers answers, or of
// the first server of `address`.
Result<std::string> server_icon(const std::filesystem::path& instance, std::size_t index);
Result<std::string> server_icon(const std::filesystem::path& instance, std::string_view address);

}  // namespace emberwick::instance
