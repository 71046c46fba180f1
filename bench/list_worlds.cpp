// list_worlds over an instance of 100 worlds, each with a level.dat of the
// size the game writes (game rules, a player with a full inventory), an icon
// and a few region files for the size walk. Prints the first listing and the
// median of later ones against the 100 ms bound.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "game_files.hpp"
#include "instance/worlds.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace emberwick;
namespace nbt = minecraft::nbt;
using Clock = std::chrono::steady_clock;

constexpr int kWorlds = 100;
constexpr double kBoundMs = 100.0;

// Builds on the tree from level_tree, adds the rules and the player under Data, then serialises
// and gzips the whole. The index varies the name, the last-played time and the game type, which
// cycles 0 to 3: world 6 gets type 2.
std::string full_level_dat(int index) {
  nbt::NamedTag level = testing::level_tree({.name = "World " + std::to_string(index),
                                             .last_played = 1700000000000 + index,
                                             .game_type = index % 4,
                                             .version = "1.20.1"});
  // A reference into level, so each set below changes the tree that is written at the end. It
  // relies on level_tree having made a Data compound.
  nbt::Compound& data = *level.value.compound()->find("Data")->compound();
  nbt::Compound rules;
  for (int r = 0; r < 60; ++r) rules.set("gameRule" + std::to_string(r), nbt::Tag{std::string(r % 2 ? "true" : "3")});
  data.set("GameRules", nbt::Tag{std::move(rules)});
  nbt::List inventory{nbt::TagType::Compound, {}};
  // Slots run 0 to 35, which fits the signed byte that each Slot tag holds.
  for (int slot = 0; slot < 36; ++slot) {
    nbt::Compound item;
    item.set("Slot", nbt::Tag{static_cast<std::int8_t>(slot)});
    item.set("id", nbt::Tag{std::string("minecraft:cobblestone")});
    item.set("Count", nbt::Tag{std::int8_t{64}});
    inventory.items.push_back(nbt::Tag{std::move(item)});
  }
  nbt::Compound player;
  player.set("Inventory", nbt::Tag{std::move(inventory)});
  player.set("Pos", nbt::Tag{nbt::List{nbt::TagType::Double, {nbt::Tag{1.5}, nbt::Tag{64.0}, nbt::Tag{-3.5}}}});
  data.set("Player", nbt::Tag{std::move(player)});
  return testing::gzip_bytes(nbt::write(level).value());
}

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. With 15
// values it picks index 7, the eighth smallest; an even count would give the upper of the two
// middle values.
double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The clock stops before the result is inspected. A failed listing sets count to 0, which main
// turns into a failing exit code.
double list_once(const std::filesystem::path& instance, std::size_t& count) {
  const auto start = Clock::now();
  auto worlds = instance::list_worlds(instance);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  count = worlds ? worlds->size() : 0;
  return ms;
}

}  // namespace

int main() {
  testing::TempDir dir;
  const auto instance = dir.path() / "instance";
  for (int i = 0; i < kWorlds; ++i) {
    const auto world = instance / "saves" / ("world-" + std::to_string(i));
    testing::write_file(world / "level.dat", full_level_dat(i));
    testing::write_file(world / "icon.png", std::string(4096, 'p'));
    // Four region files of 8192 bytes plus the 4096-byte icon give the size walk 36,864 bytes per
    // world besides level.dat.
    for (int r = 0; r < 4; ++r)
      testing::write_file(world / "region" / ("r.0." + std::to_string(r) + ".mca"), std::string(8192, 'r'));
  }
  std::size_t count = 0;
  // Kept out of the median, so any one-time cost of the first call shows up separately.
  const double first = list_once(instance, count);
  std::vector<double> later;
  for (int i = 0; i < 15; ++i) later.push_back(list_once(instance, count));
  const double median = median_of(later);
  std::printf("list worlds: %d worlds (%zu listed, level.dat %zu bytes each): first %.1f ms, then median %.1f ms "
              "(%.2f x the %.0f ms bound)\n",
              kWorlds, count, full_level_dat(0).size(), first, median, median / kBoundMs, kBoundMs);
  // Each listing overwrites count, so this checks the last one. Timing does not affect the exit
  // code: a median over the bound is only printed.
  return count == static_cast<std::size_t>(kWorlds) ? 0 : 1;
}
