#pragma once
// The game's own files, made the way the game makes them: compressed tag
// data (level.dat is gzip) and a world's level.dat from a few chosen facts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "minecraft/nbt.hpp"

namespace emberwick::testing {

// `bytes` as a gzip file or a zlib stream.
std::string gzip_bytes(std::string_view bytes);
std::string zlib_bytes(std::string_view bytes);

struct LevelFacts {
  std::string name;
  std::optional<std::int64_t> last_played = std::nullopt;
  std::int32_t game_type = 0;
  bool hardcore = false;
  bool cheats = false;
  std::optional<std::string> version = std::nullopt;
};

// A level.dat tree as the game writes it (the facts among other tags the
// launcher does not read), and the same as gzip bytes.
minecraft::nbt::NamedTag level_tree(const LevelFacts& facts);
std::string level_dat(const LevelFacts& facts);

}  // namespace emberwick::testing
