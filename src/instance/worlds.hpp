#pragma once
// The worlds of an instance: the folders under `<instance>/saves`, what
// their level.dat says about them, zip backups into `<instance>/backups`,
// and moving a world to the desktop's trash.
//
// A world folder is named by the page with one plain folder name, so no
// call reaches outside the saves folder. Links inside a world are neither
// followed nor copied: what they point at is not the world's own.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "minecraft/nbt.hpp"
#include "support/result.hpp"
#include "support/trash.hpp"

namespace emberwick::instance {

struct WorldSummary {
  std::string folder;
  // The world's own name; the folder's name when level.dat cannot be read.
  std::string name;
  // Milliseconds since the Unix epoch.
  std::optional<std::int64_t> last_played = std::nullopt;
  // "survival", "creative", "adventure" or "spectator"; none for a value
  // the game does not define.
  std::optional<std::string> game_mode = std::nullopt;
  bool hardcore = false;
  bool cheats = false;
  // The game version that last saved the world; worlds from before 1.9 do
  // not record it.
  std::optional<std::string> version = std::nullopt;
  bool has_icon = false;
  std::uint64_t size_bytes = 0;
  // Why level.dat could not be read; the world is listed all the same so
  // that the player can still back it up or delete it.
  std::optional<std::string> error = std::nullopt;

  // {folder, name, lastPlayed, gameMode, hardcore, cheats, version, hasIcon,
  // sizeBytes} and "error" only when there is one.
  nlohmann::ordered_json to_json() const;
};

struct WorldBackup {
  std::filesystem::path path;
  std::uint64_t size_bytes = 0;
  // The game had the world open while it was copied, so the copy may hold
  // a moment in the middle of a save.
  bool in_use = false;

  // {path, sizeBytes} and "inUse": true when it was.
  nlohmann::ordered_json to_json() const;
};

// The game's name for a GameType value.
std::optional<std::string> game_mode_name(std::int64_t game_type);

// A world's facts from its level.dat's root tag. Fails when the root holds
// no "Data" compound.
Result<WorldSummary> summarize_level(std::string folder, const minecraft::nbt::NamedTag& level);

// Every world folder of the instance, most recently played first; worlds
// that were never played (or cannot be read) follow, by folder name. No
// saves folder means no worlds.
Result<std::vector<WorldSummary>> list_worlds(const std::filesystem::path& instance);

// The bytes of the regular files under `folder`, links not followed.
std::uint64_t folder_size(const std::filesystem::path& folder);

// True while another process holds the lock the game takes on the world's
// session.lock for as long as it has the world open.
bool world_in_use(const std::filesystem::path& world);

// "{folder}-{YYYY-MM-DD_HH-MM-SS}.zip" for the given local time.
std::string backup_file_name(std::string_view folder, const std::tm& local);

// Copies the world into a zip archive in `<instance>/backups`, whose
// entries sit under the world's folder name, as a folder put back into
// saves. The archive appears under its final name only when complete.
Result<WorldBackup> backup_world(const std::filesystem::path& instance, std::string_view folder);

// Moves the world folder to the trash. Refused while the game has it open.
Result<TrashOutcome> delete_world(const std::filesystem::path& instance, std::string_view folder);

}  // namespace emberwick::instance
