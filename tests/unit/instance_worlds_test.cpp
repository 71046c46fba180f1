// What the launcher makes of the game's own files without touching the
// disk: a world's facts from its level.dat tree, the backup's file name, and
// the server list's entries added, refused and removed.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "game_files.hpp"
#include "instance/servers.hpp"
#include "instance/worlds.hpp"

namespace emberwick {
namespace {

namespace nbt = minecraft::nbt;
using nbt::Tag;

TEST(WorldSummary, LevelFactsBecomeTheRowThePageShows) {
  struct Case {
    testing::LevelFacts facts;
    nlohmann::ordered_json row;
  };
  // The icon is false and the size 0 in every row because summarize_level is given the folder's
  // name and the tree, not the folder itself. A time or version that the facts leave out becomes
  // null.
  const std::vector<Case> cases = {
      {{.name = "Survival Island", .last_played = 1700000000123, .game_type = 0, .version = "1.20.1"},
       {{"folder", "w"}, {"name", "Survival Island"}, {"lastPlayed", 1700000000123}, {"gameMode", "survival"},
        {"hardcore", false}, {"cheats", false}, {"version", "1.20.1"}, {"hasIcon", false}, {"sizeBytes", 0}}},
      {{.name = "Build", .last_played = 5, .game_type = 1, .hardcore = true, .cheats = true},
       {{"folder", "w"}, {"name", "Build"}, {"lastPlayed", 5}, {"gameMode", "creative"}, {"hardcore", true},
        {"cheats", true}, {"version", nullptr}, {"hasIcon", false}, {"sizeBytes", 0}}},
      {{.name = "Map", .game_type = 2},
       {{"folder", "w"}, {"name", "Map"}, {"lastPlayed", nullptr}, {"gameMode", "adventure"}, {"hardcore", false},
        {"cheats", false}, {"version", nullptr}, {"hasIcon", false}, {"sizeBytes", 0}}},
      // A name the game stored with a character beyond U+FFFF, and a mode
      // number no version of the game defines.
      {{.name = "Star \xF0\x9F\x8C\x9F", .game_type = 3}, {}},
      {{.name = "", .game_type = 9}, {}},
  };
  // Only the first three cases carry a row to compare. The last two have an empty one and are
  // checked field by field below, so a case added to the table must keep this order and the
  // indexes in step.
  for (std::size_t i = 0; i < 3; ++i) {
    auto summary = instance::summarize_level("w", testing::level_tree(cases[i].facts));
    ASSERT_TRUE(summary) << summary.error();
    EXPECT_EQ(summary->to_json(), cases[i].row) << cases[i].facts.name;
  }
  auto star = instance::summarize_level("w", testing::level_tree(cases[3].facts));
  EXPECT_EQ(star->name, "Star \xF0\x9F\x8C\x9F");
  EXPECT_EQ(star->game_mode, "spectator");
  auto unnamed = instance::summarize_level("folder name", testing::level_tree(cases[4].facts));
  // An empty level name falls back to the folder's name, so the row still has something to show.
  EXPECT_EQ(unnamed->name, "folder name");
  // An unknown mode number leaves the mode empty and does not fail the summary.
  EXPECT_EQ(unnamed->game_mode, std::nullopt);

  // A compound without the expected member is an error, not a summary full of defaults.
  nbt::Compound no_data;
  no_data.set("Other", Tag{std::int8_t{1}});
  EXPECT_EQ(instance::summarize_level("w", {"", Tag{no_data}}).error(), "it holds no world data");
}

TEST(WorldSummary, ABrokenWorldNamesItsErrorInTheRow) {
  instance::WorldSummary broken{.folder = "w", .name = "w", .error = "level.dat cannot be read: x"};
  EXPECT_EQ(broken.to_json().at("error"), "level.dat cannot be read: x");
  // The member is left out when there is no error, so its presence alone marks a broken world.
  EXPECT_FALSE(instance::WorldSummary{}.to_json().contains("error"));
}

TEST(WorldBackup, FileNameCarriesTheLocalTimeWithLeadingZeros) {
  std::tm local{};
  // std::tm counts years from 1900 and months from 0, so month 0 here is the "01" in the file
  // name.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 7;
  local.tm_min = 3;
  local.tm_sec = 9;
  EXPECT_EQ(instance::backup_file_name("New World", local), "New World-2026-01-05_07-03-09.zip");
  // The outer parentheses keep the commas inside the braces from being read as separators between
  // the macro's arguments. inUse is written when true and left out when false.
  EXPECT_EQ((instance::WorldBackup{"/b/w.zip", 10, true}.to_json()),
            (nlohmann::ordered_json{{"path", "/b/w.zip"}, {"sizeBytes", 10}, {"inUse", true}}));
  EXPECT_FALSE((instance::WorldBackup{"/b/w.zip", 10, false}.to_json().contains("inUse")));
}

// Builds a new tree on each call, so a test can change its own and compare it with an untouched
// one.
nbt::NamedTag servers_tree() {
  nbt::Compound first;
  first.set("name", Tag{std::string("Home")});
  first.set("ip", Tag{std::string("home.example.net")});
  first.set("acceptTextures", Tag{std::int8_t{1}});
  nbt::Compound root;
  root.set("servers", Tag{nbt::List{nbt::TagType::Compound, {Tag{first}}}});
  return {"", Tag{root}};
}

TEST(ServerList, RefusesEntriesTheGameCouldNotUse) {
  struct Case {
    std::string name;
    std::string address;
    std::string error;
  };
  // Name and address are trimmed before they are checked, so blanks alone count as empty and the
  // last message quotes the address without its outer spaces. That case also shows that duplicates
  // are found without regard to letter case. A control character is quoted as an escape to keep
  // the message readable.
  const std::vector<Case> cases = {
      {"  ", "a.example", "A server needs a name"},
      {"A", " \t", "A server needs an address"},
      {"A", "a .example", "The address \"a .example\" has spaces or control characters in it"},
      {"A", "a\x01.example", "The address \"a\\u0001.example\" has spaces or control characters in it"},
      {"A", " HOME.example.net ", "The address \"HOME.example.net\" is already in the list"},
  };
  for (const auto& c : cases) {
    auto tree = servers_tree();
    EXPECT_EQ(instance::add_server_entry(tree, c.name, c.address).error(), c.error);
    EXPECT_EQ(tree, servers_tree()) << "a refused entry changed the tree";
  }

  // A "servers" member of another type is refused and not replaced, because replacing it would
  // lose what the file held.
  nbt::Compound odd;
  odd.set("servers", Tag{std::string("not a list")});
  nbt::NamedTag odd_tree{"", Tag{odd}};
  EXPECT_EQ(instance::add_server_entry(odd_tree, "A", "a.example").error(),
            "servers.dat holds something else than a server list; it is left as it is");
}

TEST(ServerList, AddsAtTheEndAndRemovesEveryEntryOfAnAddress) {
  auto tree = servers_tree();
  ASSERT_TRUE(instance::add_server_entry(tree, " Friends ", " friends.example.org:25570 "));
  ASSERT_TRUE(instance::add_server_entry(tree, "Null \xF0\x9F\x8C\x9F", "n.example"));
  const auto entries = instance::server_entries(tree);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].to_json(), (nlohmann::ordered_json{
                                      {"name", "Friends"}, {"address", "friends.example.org:25570"}, {"hasIcon", false}}));
  EXPECT_EQ(entries[2].name, "Null \xF0\x9F\x8C\x9F");
  // Stored as the game stores text.
  const auto& list = tree.value.compound()->find("servers")->list()->items;
  // The game's text form writes a character beyond U+FFFF as two surrogates of three bytes each:
  // U+1F31F is D83C DF1F, or ED A0 BC ED BC 9F. The entry read back above has the usual four-byte
  // form, so the conversion must work both ways.
  EXPECT_EQ(*list[2].compound()->find("name")->string(), "Null \xED\xA0\xBC\xED\xBC\x9F");

  // Removal matches the address without regard to case, as the duplicate check does; an address
  // that matches nothing is an error.
  ASSERT_TRUE(instance::remove_server_entry(tree, "FRIENDS.example.org:25570"));
  EXPECT_EQ(instance::server_entries(tree).size(), 2u);
  EXPECT_EQ(instance::remove_server_entry(tree, "gone.example").error(),
            "No server with the address \"gone.example\"");

  // A tree without a list, as a new file starts.
  nbt::NamedTag fresh{"", Tag{nbt::Compound{}}};
  // The missing list is created here, unlike a member of the wrong type, which is refused.
  ASSERT_TRUE(instance::add_server_entry(fresh, "A", "a.example"));
  EXPECT_EQ(instance::server_entries(fresh).size(), 1u);
}

TEST(ServerList, IconsAreDecodedOnlyWhenTheyArePngPictures) {
  // "\x89PNG\r\n\x1a\n" and two bytes more, in base64.
  const std::string png = "iVBORw0KGgoAAQ==";
  // The length is given because the bytes include a zero, at which a plain literal would end after
  // eight.
  EXPECT_EQ(instance::decode_server_icon(png).value(), std::string("\x89PNG\r\n\x1a\n\x00\x01", 10));
  EXPECT_EQ(instance::decode_server_icon("data:image/png;base64," + png).value().size(), 10u);
  // Valid base64 that decodes to "hello", so it is the missing PNG signature that refuses it.
  EXPECT_EQ(instance::decode_server_icon("aGVsbG8=").error(), "The server's icon is not a PNG picture");
  EXPECT_EQ(instance::decode_server_icon("not base64!").error(), "The server's icon is not base64");
}

}  // namespace
}  // namespace emberwick
