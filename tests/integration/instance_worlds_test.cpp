// An instance's worlds and server list on a real disk: level.dat files
// written in the game's format, a world that cannot be read, zip backups
// read back with libarchive, a world the game holds open (its session.lock
// locked by another process, as the running game does), and servers.dat
// changed by the launcher while everything it does not know stays as the
// game wrote it. The commands are run through emberwick-invoke once, as a
// script would.

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_text.hpp"
#include "game_files.hpp"
#include "instance/servers.hpp"
#include "instance/worlds.hpp"
#include "library/library.hpp"
#include "run_program.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
namespace nbt = minecraft::nbt;
using nbt::Tag;
using testing::read_file;
using testing::write_file;

// Sets up worlds and server lists in temporary folders, calls the instance functions on them and
// compares both the returned values and what is left on disk. The fixture writes worlds under
// saves, zip_contents reads a finished backup back into a map, and GameHoldsWorld supplies a lock
// held by a second process. The server tests mostly start from the tags of game_servers. The last
// test makes its instance through the library and reaches the same operations through the
// program's JSON. Random content comes from a fixed seed, so a failure can be repeated with the
// same bytes.
std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator());
  return out;
}

// Regular files and folders of a zip archive: name -> content, with folders
// (names ending in "/") mapped to an empty text.
std::map<std::string, std::string> zip_contents(const fs::path& zip) {
  std::map<std::string, std::string> out;
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  EXPECT_EQ(archive_read_open_filename(reader, zip.c_str(), 65536), ARCHIVE_OK) << archive_error_string(reader);
  archive_entry* entry = nullptr;
  while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
    // Looking the name up creates the entry at once, so a folder, which has no data to append,
    // still appears with an empty text.
    std::string& data = out[archive_entry_pathname(entry)];
    char buffer[65536];
    // archive_read_data gives 0 at the end of an entry and a negative number on error, and either
    // one ends the loop. Larger entries take several rounds: 300000 bytes need at least five of
    // 65536.
    for (la_ssize_t got; (got = archive_read_data(reader, buffer, sizeof buffer)) > 0;) data.append(buffer, got);
  }
  archive_read_free(reader);
  return out;
}

// Another process holding the game's lock on a world's session.lock until
// this object goes: a lock held by the launcher's own process would not show.
class GameHoldsWorld {
 public:
  // Returns only once the child has tried to take the lock. The child reports over ready, 'y' for
  // success, and then blocks reading release until the destructor closes the other end.
  explicit GameHoldsWorld(const fs::path& world) {
    int ready[2];
    int release[2];
    EXPECT_EQ(::pipe(ready), 0);
    EXPECT_EQ(::pipe(release), 0);
    const std::string lock = (world / "session.lock").string();
    // Locks taken with fcntl belong to one process and do not pass to a forked child, so the child
    // has to open and lock the file itself after the fork.
    pid_ = ::fork();
    // If the child kept its own copy of release[1], its read would never see the end of the pipe
    // and the destructor would wait for ever. It leaves through _exit, so the test program's exit
    // handlers do not run a second time.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
      // Zeroed first, so start and length stay 0; with SEEK_SET a length of 0 covers the file from
      // its beginning to its end, however long it is.
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      char c = ::fcntl(fd, F_SETLK, &whole) == 0 ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char c = 0;
    EXPECT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    ::close(ready[0]);
    release_ = release[1];
  }
  // Closing the pipe must come first: it ends the child's read, the child exits and the system
  // drops its lock. Waiting for that exit means the world is free by the time the destructor
  // returns, which a later world_in_use check relies on.
  ~GameHoldsWorld() {
    ::close(release_);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
};

class InstanceWorlds : public ::testing::Test {
 protected:
  testing::TempDir dir;
  fs::path instance = dir.path() / "instance";
  fs::path saves = instance / "saves";

  fs::path world(const std::string& folder, const testing::LevelFacts& facts) {
    write_file(saves / folder / "level.dat", testing::level_dat(facts));
    return saves / folder;
  }
};

TEST_F(InstanceWorlds, ListsWorldsNewestFirstAndKeepsOneThatCannotBeRead) {
  world("alpha", {.name = "Alpha", .last_played = 1000});
  const fs::path beta = world("beta", {.name = "Beta Base", .last_played = 2000, .game_type = 1, .hardcore = true,
                                       .cheats = true, .version = "1.20.1"});
  // Eight signature bytes and "icon" make the 12 bytes counted in sizeBytes below.
  write_file(beta / "icon.png", "\x89PNG\r\n\x1a\nicon");
  write_file(beta / "region" / "r.0.0.mca", std::string(5000, 'r'));
  // Links are not the world's own bytes.
  write_file(dir.path() / "outside.bin", std::string(100000, 'o'));
  fs::create_symlink(dir.path() / "outside.bin", beta / "linked.bin");
  fs::create_directory_symlink(dir.path(), beta / "linked_folder");
  write_file(saves / "broken" / "level.dat", "this is not tag data");
  // The game falls back to the previous level.dat itself; so does the list.
  write_file(saves / "restored" / "level.dat", testing::level_dat({.name = "x"}).substr(0, 20));
  // The level.dat above is cut to 20 bytes, so the name and the time 1500 have to come from this
  // older copy.
  write_file(saves / "restored" / "level.dat_old", testing::level_dat({.name = "Restored", .last_played = 1500}));
  // Neither a linked folder, a hidden one nor a plain file is a world.
  fs::create_directory_symlink(beta, saves / "beta-link");
  fs::create_directories(saves / ".hidden");
  write_file(saves / "notes.txt", "x");

  auto worlds = instance::list_worlds(instance);
  ASSERT_TRUE(worlds) << worlds.error();
  std::vector<std::string> order;
  for (const auto& w : *worlds) order.push_back(w.folder);
  // Last played 2000, 1500 and 1000, then the broken world, which has no time to sort by.
  EXPECT_EQ(order, (std::vector<std::string>{"beta", "restored", "alpha", "broken"}));

  const auto level_size = fs::file_size(beta / "level.dat");
  EXPECT_EQ((*worlds)[0].to_json(),
            (nlohmann::ordered_json{{"folder", "beta"}, {"name", "Beta Base"}, {"lastPlayed", 2000},
                                    {"gameMode", "creative"}, {"hardcore", true}, {"cheats", true},
                                    {"version", "1.20.1"}, {"hasIcon", true},
                                    {"sizeBytes", level_size + 12 + 5000}}));
  EXPECT_EQ((*worlds)[1].name, "Restored");
  EXPECT_FALSE((*worlds)[2].has_icon);
  const auto& broken = (*worlds)[3];
  // With no readable name the folder's name is used, and the size is still counted: the text in
  // its level.dat is 20 bytes long.
  EXPECT_EQ(broken.name, "broken");
  EXPECT_EQ(broken.last_played, std::nullopt);
  EXPECT_EQ(broken.size_bytes, 20u);
  ASSERT_TRUE(broken.error);
  EXPECT_TRUE(broken.error->starts_with("level.dat cannot be read: ")) << *broken.error;

  EXPECT_EQ(instance::list_worlds(dir.path() / "no-saves-here").value().size(), 0u);
}

TEST_F(InstanceWorlds, BackupHoldsTheWholeWorldAndLeavesNoTemporaryFile) {
  const fs::path castle = world("Castle", {.name = "Castle", .last_played = 1});
  const std::string region = random_bytes(300000, 7);
  write_file(castle / "region" / "r.0.0.mca", region);
  write_file(castle / "playerdata" / "0f1e.dat", testing::gzip_bytes("player"));
  fs::create_directories(castle / "data");
  // The file exists but no process has locked it, so in_use must stay false. It is also absent
  // from the expected archive, as are both links.
  write_file(castle / "session.lock", "\xE2\x98\x83");
  write_file(dir.path() / "secret.txt", "not the world's");
  fs::create_symlink(dir.path() / "secret.txt", castle / "link.txt");
  fs::create_directory_symlink(dir.path(), castle / "link_folder");

  auto backup = instance::backup_world(instance, "Castle");
  ASSERT_TRUE(backup) << backup.error();
  EXPECT_FALSE(backup->in_use);
  EXPECT_EQ(backup->path.parent_path(), instance / "backups");
  EXPECT_TRUE(std::regex_match(backup->path.filename().string(),
                               std::regex(R"(Castle-\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip)")))
      << backup->path;
  EXPECT_EQ(backup->size_bytes, fs::file_size(backup->path));

  // Each path starts with the world's folder name, and folders have entries of their own; without
  // them the empty data folder would be lost.
  const std::map<std::string, std::string> expected = {
      {"Castle/", ""},
      {"Castle/data/", ""},
      {"Castle/level.dat", read_file(castle / "level.dat")},
      {"Castle/playerdata/", ""},
      {"Castle/playerdata/0f1e.dat", testing::gzip_bytes("player")},
      {"Castle/region/", ""},
      {"Castle/region/r.0.0.mca", region},
  };
  EXPECT_EQ(zip_contents(backup->path), expected);

  // A second backup in the same second gets a name of its own.
  auto again = instance::backup_world(instance, "Castle");
  ASSERT_TRUE(again) << again.error();
  EXPECT_NE(again->path, backup->path);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(instance / "backups")) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<fs::path> made = {backup->path, again->path};
  std::sort(made.begin(), made.end());
  EXPECT_EQ(files, made) << "only the finished archives are left";
}

TEST_F(InstanceWorlds, AWorldTheGameHasOpenIsBackedUpAndMarkedButNotDeleted) {
  testing::TempHome home;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", nullptr};
  const fs::path open_world = world("Open", {.name = "Open", .last_played = 1});
  {
    // The lock lasts as long as this block, so the same delete can be tried while the world is
    // held and again after it has been let go.
    GameHoldsWorld game(open_world);
    EXPECT_TRUE(instance::world_in_use(open_world));
    auto backup = instance::backup_world(instance, "Open");
    ASSERT_TRUE(backup) << backup.error();
    EXPECT_TRUE(backup->in_use);
    EXPECT_EQ(backup->to_json().at("inUse"), true);
    EXPECT_EQ(zip_contents(backup->path).count("Open/level.dat"), 1u);

    EXPECT_EQ(instance::delete_world(instance, "Open").error(), "Close \"Open\" in the game before deleting it");
    EXPECT_TRUE(fs::exists(open_world / "level.dat"));
  }
  EXPECT_FALSE(instance::world_in_use(open_world));
  auto moved = instance::delete_world(instance, "Open");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(moved->trashed);
  EXPECT_FALSE(fs::exists(open_world));
  EXPECT_TRUE(fs::exists(moved->where / "level.dat")) << moved->where;
}

TEST_F(InstanceWorlds, WorldNamesThatLeaveTheSavesFolderAreRefused) {
  world("real", {.name = "Real"});
  // Gives the instance folder a level.dat, so ".." would look like a world to a check that only
  // asks for that file. From saves, "real/../.." leads to the same folder or above it.
  write_file(instance / "level.dat", testing::level_dat({.name = "instance"}));
  fs::create_directory_symlink(saves / "real", saves / "alias");
  struct Case {
    std::string folder;
    std::string error;
  };
  // There are two kinds of refusal: a text that is not one folder name is invalid, while a proper
  // name with no real folder behind it, a link included, is reported as no world.
  const std::vector<Case> cases = {
      {"..", "Invalid world folder \"..\": it must be a single folder name"},
      {"", "Invalid world folder \"\": it must be a single folder name"},
      {"real/../..", "Invalid world folder \"real/../..\": it must be a single folder name"},
      {"missing", "No world \"missing\" in this instance"},
      {"alias", "No world \"alias\" in this instance"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(instance::backup_world(instance, c.folder).error(), c.error);
    EXPECT_EQ(instance::delete_world(instance, c.folder).error(), c.error);
  }
  EXPECT_FALSE(fs::exists(instance / "backups"));
  EXPECT_TRUE(fs::exists(instance / "level.dat"));
  EXPECT_TRUE(fs::exists(saves / "real" / "level.dat"));
}

// A servers.dat as the game leaves it: an entry with an icon and settings
// the launcher does not read, a second entry, and a tag beside the list.
nbt::NamedTag game_servers() {
  nbt::Compound home;
  // Base64 text: 16 characters, two of them padding, hold the ten bytes that the icon test expects
  // back.
  home.set("icon", Tag{std::string("iVBORw0KGgoAAQ==")});
  home.set("ip", Tag{std::string("home.example.net")});
  home.set("name", Tag{std::string("Home")});
  home.set("acceptTextures", Tag{std::int8_t{1}});
  nbt::Compound other;
  // Tag strings use Java's modified UTF-8, where a zero character is written as these two bytes.
  // list_servers must give it back as one zero byte, which makes the name 7 bytes long.
  other.set("name", Tag{std::string("Other \xC0\x80")});
  other.set("ip", Tag{std::string("mc.example.org:25570")});
  other.set("preventsChatReports", Tag{nbt::LongArray{1, 2}});
  nbt::Compound root;
  root.set("servers", Tag{nbt::List{nbt::TagType::Compound, {Tag{home}, Tag{other}}}});
  root.set("launcherUnknown", Tag{std::int32_t{7}});
  return {"", Tag{root}};
}

// The result points into root, so root must outlive it and must be a compound holding a servers
// list. A temporary such as game_servers() lasts only to the end of the full expression that uses
// it.
const nbt::List& server_list(const nbt::NamedTag& root) { return *root.value.compound()->find("servers")->list(); }

TEST(InstanceServers, AddAndRemoveKeepEveryOtherEntryAndUnknownTagExactly) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "servers.dat";
  const std::string original = nbt::write(game_servers()).value();
  write_file(file, original);

  auto listed = instance::list_servers(dir.path());
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].to_json(),
            (nlohmann::ordered_json{{"name", "Home"}, {"address", "home.example.net"}, {"hasIcon", true}}));
  EXPECT_EQ((*listed)[1].name, std::string("Other \0", 7));
  EXPECT_FALSE((*listed)[1].has_icon);

  auto added = instance::add_server(dir.path(), "New", "new.example.com");
  ASSERT_TRUE(added) << added.error();
  ASSERT_EQ(added->size(), 3u);
  EXPECT_EQ((*added)[2].address, "new.example.com");
  auto on_disk = nbt::read(read_file(file)).value();
  ASSERT_EQ(server_list(on_disk).items.size(), 3u);
  // Whole entries are compared, so tags that the listing does not show, such as acceptTextures,
  // count as well.
  EXPECT_EQ(server_list(on_disk).items[0], server_list(game_servers()).items[0]);
  EXPECT_EQ(server_list(on_disk).items[1], server_list(game_servers()).items[1]);
  EXPECT_EQ(*on_disk.value.compound()->find("launcherUnknown"), Tag{std::int32_t{7}});

  auto removed = instance::remove_server(dir.path(), "home.example.net");
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_EQ(removed->size(), 2u);
  on_disk = nbt::read(read_file(file)).value();
  // With Home gone the later entries move up by one: Other from 1 to 0 and New from 2 to 1.
  EXPECT_EQ(server_list(on_disk).items[0], server_list(game_servers()).items[1]);
  EXPECT_EQ(instance::list_servers(dir.path()).value()[1].address, "new.example.com");

  // An entry added and taken out again leaves the file as the game wrote
  // it, byte for byte.
  write_file(file, original);
  ASSERT_TRUE(instance::add_server(dir.path(), "New", "new.example.com"));
  ASSERT_TRUE(instance::remove_server(dir.path(), "new.example.com"));
  EXPECT_EQ(read_file(file), original);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"servers.dat"}) << "no temporary file is left";
}

TEST(InstanceServers, AMissingFileIsAnEmptyListAndAnUnreadableOneIsNeverWrittenOver) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "servers.dat";
  EXPECT_EQ(instance::list_servers(dir.path()).value().size(), 0u);
  ASSERT_TRUE(instance::add_server(dir.path(), "First", "first.example"));
  auto created = nbt::read(read_file(file));
  ASSERT_TRUE(created) << created.error();
  EXPECT_EQ(instance::server_entries(*created).size(), 1u);
  EXPECT_EQ(nbt::detect_compression(read_file(file)), nbt::Compression::None);

  // A list claiming more compounds than the file holds.
  write_file(file, std::string("\x0a\x00\x00\x09\x00\x07servers\x0a\x7f\xff", 16));
  // These bytes are kept to show that a failed add changes nothing: the new server must not
  // replace a list that could not be read.
  const std::string broken = read_file(file);
  EXPECT_TRUE(instance::list_servers(dir.path()).error().starts_with("servers.dat cannot be read: "));
  EXPECT_TRUE(instance::add_server(dir.path(), "A", "a.example").error().starts_with("servers.dat cannot be read: "));
  EXPECT_EQ(read_file(file), broken);
}

TEST(InstanceServers, IconsAreFoundByPositionOrAddress) {
  testing::TempDir dir;
  write_file(dir.path() / "servers.dat", nbt::write(game_servers()).value());
  const std::string png("\x89PNG\r\n\x1a\n\x00\x01", 10);
  EXPECT_EQ(instance::server_icon(dir.path(), std::size_t{0}).value(), png);
  // The address matches regardless of letter case; the file has it in small letters.
  EXPECT_EQ(instance::server_icon(dir.path(), std::string_view("HOME.example.net")).value(), png);
  EXPECT_EQ(instance::server_icon(dir.path(), std::size_t{1}).error(), "This server has no icon");
  // Positions count from 0, so two entries have positions 0 and 1, and 2 is the first one past the
  // end.
  EXPECT_EQ(instance::server_icon(dir.path(), std::size_t{2}).error(), "No server at position 2");
}

TEST(WorldCommands, RunThroughInvokeOnAnInstanceOfTheLibrary) {
  testing::TempHome home;
  library::Library library(home.data_dir());
  const std::string id = library.create_instance({.name = "Worlds", .version = "1.20.1", .loader_version = std::nullopt, .id = std::nullopt}).value().id;
  const fs::path folder = library.instance_folder(id);
  write_file(folder / "saves" / "One" / "level.dat", testing::level_dat({.name = "One", .last_played = 3}));

  // Each call is a process of its own, so whatever one command leaves for the next has to be on
  // disk. Output that is not JSON makes parse throw, which fails the test.
  const auto call = [](const std::string& name, const nlohmann::json& args) {
    auto run = testing::run_program(EMBERWICK_INVOKE_PATH, {name, args.dump()});
    return nlohmann::json::parse(run.out);
  };
  const auto worlds = call("list_worlds", {{"instanceId", id}});
  // worlds is const, and operator[] on a const nlohmann object needs the key to exist, so this
  // check has to come before the lookups.
  ASSERT_TRUE(worlds.contains("ok")) << worlds;
  EXPECT_EQ(worlds["ok"][0]["name"], "One");
  EXPECT_EQ(worlds["ok"][0]["gameMode"], "survival");

  const auto backup = call("backup_world", {{"instanceId", id}, {"folder", "One"}});
  ASSERT_TRUE(backup.contains("ok")) << backup;
  EXPECT_TRUE(fs::exists(backup["ok"]["path"].get<std::string>()));

  const auto added = call("add_server", {{"instanceId", id}, {"name", "Home"}, {"address", "home.example"}});
  // Built in steps because nlohmann decides from the shape of a braced list whether it is an
  // object or an array; json::array() settles it.
  nlohmann::json expected;
  expected["ok"] = nlohmann::json::array();
  expected["ok"].push_back({{"name", "Home"}, {"address", "home.example"}, {"hasIcon", false}});
  EXPECT_EQ(added, expected);
  EXPECT_EQ(call("list_servers", {{"instanceId", id}}), added);
  EXPECT_EQ(call("remove_server", {{"instanceId", id}, {"address", "home.example"}}),
            (nlohmann::json{{"ok", nlohmann::json::array()}}));

  EXPECT_EQ(call("list_worlds", {{"instanceId", "nope"}}), (nlohmann::json{{"error", "No instance with id \"nope\""}}));
  EXPECT_EQ(call("delete_world", {{"instanceId", "../x"}, {"folder", "One"}}).at("error"),
            "Invalid instance id \"../x\": it must be a single folder name");
}

}  // namespace
}  // namespace emberwick
