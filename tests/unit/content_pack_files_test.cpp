// What a modpack update does to each file, decided from the record of what
// the installed version wrote, the new version's files and what is on disk;
// and the record's own reading, which must never let an edited record reach
// outside the instance folder.

#include <gtest/gtest.h>

#include "content/pack_files.hpp"

namespace emberwick::content {
namespace {

using Paths = std::vector<std::string>;

// Distinct SHA-1s, by a letter.
std::string digest(char letter) { return std::string(40, letter); }

// One row of the update table: the first four containers are the input, the rest the expected
// plan. Rows name only the fields they need, and a field left out is empty, which for an expected
// list is a real check that nothing is planned there.
struct Case {
  const char* what;
  PackFiles recorded;
  std::vector<PlannedIndexFile> index;
  PackFiles overrides;
  PackFiles current;
  // Expected, by path.
  Paths fetch;
  // Files from the index are fetched, while overrides are placed. The two are kept apart because
  // they come from different sources, but both show up in added or updated.
  Paths place;
  Paths remove;
  Paths added;
  Paths updated;
  Paths removed;
  Paths kept;
  // The record to keep for the next update. It holds what the pack wrote, which can differ from
  // what is on disk.
  PackFiles record;
};

// The digests only stand for equal or different bytes; no content is ever hashed here.
const std::string A = digest('a'), B = digest('b'), C = digest('c');

TEST(PackUpdatePlan, EachFileFollowsWhoLastChangedIt) {
  // Each path is judged by comparing three digests: recorded, new and current. With A recorded and
  // A on disk the file is untouched, so a new B replaces it and is recorded. With C on disk the
  // player edited it, so it is kept and the record stays at A; if C were recorded, the next update
  // would take the edit for the pack's own file and overwrite it. A path recorded but gone from
  // disk was deleted by the player, and its record stays so that it is not brought back later.
  const std::vector<Case> cases = {
      {.what = "a file still as the pack wrote it takes the new version",
       .recorded = {{"mods/x.jar", A}}, .index = {{"mods/x.jar", B}}, .current = {{"mods/x.jar", A}},
       .fetch = {"mods/x.jar"}, .updated = {"mods/x.jar"}, .record = {{"mods/x.jar", B}}},
      {.what = "a file already holding the new bytes is not fetched again",
       .recorded = {{"mods/x.jar", A}}, .index = {{"mods/x.jar", B}}, .current = {{"mods/x.jar", B}},
       .record = {{"mods/x.jar", B}}},
      {.what = "an override the player edited is kept, and held against what the pack wrote",
       .recorded = {{"config/c.toml", A}}, .overrides = {{"config/c.toml", B}}, .current = {{"config/c.toml", C}},
       .kept = {"config/c.toml"}, .record = {{"config/c.toml", A}}},
      {.what = "an unchanged override is replaced",
       .recorded = {{"config/c.toml", A}}, .overrides = {{"config/c.toml", B}}, .current = {{"config/c.toml", A}},
       .place = {"config/c.toml"}, .updated = {"config/c.toml"}, .record = {{"config/c.toml", B}}},
      {.what = "a file the player deleted is not brought back",
       .recorded = {{"mods/x.jar", A}}, .index = {{"mods/x.jar", A}},
       .kept = {"mods/x.jar"}, .record = {{"mods/x.jar", A}}},
      {.what = "a free path gets the new file",
       .index = {{"mods/new.jar", B}}, .overrides = {{"config/new.toml", C}},
       .fetch = {"mods/new.jar"}, .place = {"config/new.toml"}, .added = {"config/new.toml", "mods/new.jar"},
       .record = {{"config/new.toml", C}, {"mods/new.jar", B}}},
      {.what = "a file the pack never wrote is the player's, even where the new version puts one",
       .index = {{"mods/x.jar", B}}, .current = {{"mods/x.jar", C}}, .kept = {"mods/x.jar"}},
      {.what = "a file the pack never wrote that already is the new file becomes the pack's",
       .index = {{"mods/x.jar", B}}, .current = {{"mods/x.jar", B}}, .record = {{"mods/x.jar", B}}},
      {.what = "a dropped file goes when unchanged, stays when edited, and is forgotten when already gone",
       .recorded = {{"mods/old.jar", A}, {"config/old.toml", A}, {"config/gone.toml", A}},
       .current = {{"mods/old.jar", A}, {"config/old.toml", C}},
       .remove = {"mods/old.jar"}, .removed = {"mods/old.jar"}, .kept = {"config/old.toml"}},
      {.what = "something that is not a plain file is never replaced or removed",
       .recorded = {{"mods/x.jar", A}, {"config/dir", A}}, .index = {{"mods/x.jar", B}},
       .current = {{"mods/x.jar", ""}, {"config/dir", ""}},
       .kept = {"config/dir", "mods/x.jar"}, .record = {{"mods/x.jar", A}}},
      {.what = "an override replaces the index file of the same path",
       .index = {{"config/c.toml", B}}, .overrides = {{"config/c.toml", C}},
       .place = {"config/c.toml"}, .added = {"config/c.toml"}, .record = {{"config/c.toml", C}}},
      {.what = "an index file without a digest is fetched when free or the pack's, and recorded once it lands",
       .recorded = {{"mods/y.jar", A}}, .index = {{"mods/x.jar", std::nullopt}, {"mods/y.jar", std::nullopt}},
       .current = {{"mods/y.jar", A}},
       .fetch = {"mods/x.jar", "mods/y.jar"}, .added = {"mods/x.jar"}, .updated = {"mods/y.jar"}},
      {.what = "game settings that exist are the player's, even unchanged; absent ones come from the pack",
       .recorded = {{"options.txt", A}}, .overrides = {{"options.txt", B}}, .current = {{"options.txt", A}},
       .kept = {"options.txt"}, .record = {{"options.txt", A}}},
      {.what = "game settings the pack provides are written where there are none",
       .overrides = {{"options.txt", B}}, .place = {"options.txt"}, .added = {"options.txt"},
       .record = {{"options.txt", B}}},
      {.what = "game settings the new version drops stay",
       .recorded = {{"options.txt", A}}, .current = {{"options.txt", A}}},
      {.what = "worlds and the launcher's own files are never written or removed",
       .recorded = {{"saves/w/level.dat", A}, {"saves/old/level.dat", A}, {"instance.json", A}},
       .index = {{"emberwick-pack-files.json", B}},
       .overrides = {{"saves/w/level.dat", B}, {"saves/new/level.dat", B}, {"varnock-launcher-pack.json", B}},
       .current = {{"saves/w/level.dat", A}, {"saves/old/level.dat", A}, {"instance.json", A},
                   {"emberwick-pack-files.json", C}}},
  };
  for (const auto& c : cases) {
    const PackUpdatePlan plan = plan_pack_update({c.recorded, c.index, c.overrides, c.current});
    Paths fetched;
    // The plan gives positions in the index, not paths, so it is only meaningful together with the
    // same index list. Using at() makes a wrong position throw where plain indexing would read out
    // of bounds.
    for (const std::size_t i : plan.fetch) fetched.push_back(c.index.at(i).path);
    EXPECT_EQ(fetched, c.fetch) << c.what;
    EXPECT_EQ(plan.place, c.place) << c.what;
    EXPECT_EQ(plan.remove, c.remove) << c.what;
    EXPECT_EQ(plan.added, c.added) << c.what;
    EXPECT_EQ(plan.updated, c.updated) << c.what;
    EXPECT_EQ(plan.removed, c.removed) << c.what;
    // Kept is for files the player should hear about. Worlds and the launcher's own files are left
    // alone without being listed, and so are game settings that the new version drops.
    EXPECT_EQ(plan.kept, c.kept) << c.what;
    // An index file without a digest is missing from the planned record even if the old one had
    // it, as with mods/y.jar, because its new digest is not known until the download is done.
    EXPECT_EQ(plan.record, c.record) << c.what;
  }
}

TEST(PackFilesRecord, ReadsBackWhatItWroteAndDropsEntriesNoPackCouldHaveWritten) {
  const PackFiles files = {{"config/a.toml", A}, {"mods/b.jar", B}, {"options.txt", C}};
  // The round trip includes options.txt, so a file directly in the instance folder has to pass the
  // path check as well.
  EXPECT_EQ(parse_pack_files(pack_files_text(files)), files);

  // One bad entry must not cost the rest, so the only plain valid entry stands last, after all the
  // bad ones. The nested path under mods stays inside the instance folder and is refused all the
  // same. The first entry's digest is in capitals, to show that it is converted and not dropped.
  const std::string edited = R"({"formatVersion": 1, "files": [
      {"path": "config/a.toml", "sha1": ")" + std::string(40, 'A') + R"("},
      {"path": "../outside.txt", "sha1": ")" + B + R"("},
      {"path": "/etc/hostname", "sha1": ")" + B + R"("},
      {"path": "config/../../outside.txt", "sha1": ")" + B + R"("},
      {"path": "./config/dot.toml", "sha1": ")" + B + R"("},
      {"path": "config//double.toml", "sha1": ")" + B + R"("},
      {"path": "mods/deep/nested.jar", "sha1": ")" + B + R"("},
      {"path": "mods/short.jar", "sha1": "abc"},
      {"path": "mods/number.jar", "sha1": 5},
      {"path": 7, "sha1": ")" + B + R"("},
      "not an entry",
      {"path": "mods/kept.jar", "sha1": ")" + C + R"("}]})";
  EXPECT_EQ(parse_pack_files(edited), (PackFiles{{"config/a.toml", A}, {"mods/kept.jar", C}}))
      << "digests are read in lower case; every path that leaves or bends the instance folder is left out";

  // Text that cannot be read gives an empty record and no exception, even with a byte that is not
  // valid UTF-8. By the plan's rules that is the cautious outcome: with nothing recorded, a file
  // on disk that differs from the new version counts as the player's and is kept.
  for (const char* broken : {"", "not json", "[]", R"({"files": {}})", "{\"files\": [\"\xff\"]}"})
    EXPECT_TRUE(parse_pack_files(broken).empty()) << broken;
}

}  // namespace
}  // namespace emberwick::content
