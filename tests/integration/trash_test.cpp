// Moving files and folders to the desktop's trash in a temporary home: where
// they land, the record beside them, names that meet, and what happens when
// no trash can be had.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "file_text.hpp"
#include "support/trash.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

struct TrashRecord {
  std::string path;
  std::string date;
};

// The record's two keys; fails the test when its shape is wrong.
TrashRecord read_record(const fs::path& info) {
  const std::string text = read_file(info);
  std::smatch m;
  static const std::regex shape("\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=([^\n]*)\n");
  EXPECT_TRUE(std::regex_match(text, m, shape)) << info << ":\n" << text;
  if (m.size() != 3) return {};
  return {m[1], m[2]};
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// TZ set for the test's lifetime, with the C library told each time.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) : env_(std::in_place, "TZ", zone) { ::tzset(); }
  ~ScopedZone() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<testing::ScopedEnv> env_;
};

class HomeTrash : public ::testing::Test {
 protected:
  testing::TempHome home;
  // The default location is the one most desktops use; a value inherited
  // from the machine running the tests would escape the temporary home.
  testing::ScopedEnv data_home{"XDG_DATA_HOME", nullptr};
  const fs::path root = fs::canonical(home.path());
  const fs::path trash = root / ".local/share/Trash";
};

TEST_F(HomeTrash, MovesTheItemAndRecordsItsEscapedOriginalPathAndLocalTime) {
  // A zone far from UTC, so a date written in UTC would be hours off.
  ScopedZone zone("XST-05:30");
  struct Case {
    std::string name;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"My W\xC3\xB6rld", "My%20W%C3%B6rld"},
      {"100% done", "100%25%20done"},
      {"a;b#c?d", "a%3Bb%23c%3Fd"},
      {"line\nbreak", "line%0Abreak"},
      {"plain-name_1.2~x", "plain-name_1.2~x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root / "saves" / c.name;
    write_file(folder / "level.dat", "world of " + c.name);
    const std::time_t before = std::time(nullptr);

    auto outcome = move_to_trash(folder);

    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->trashed);
    EXPECT_EQ(outcome->message, "Moved to the trash");
    EXPECT_EQ(outcome->where, trash / "files" / c.name);
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(read_file(outcome->where / "level.dat"), "world of " + c.name);

    const TrashRecord record = read_record(trash / "info" / (c.name + ".trashinfo"));
    // The temporary home's own name needs no escaping.
    EXPECT_EQ(record.path, root.native() + "/saves/" + c.escaped);
    std::tm parsed{};
    ASSERT_NE(::strptime(record.date.c_str(), "%Y-%m-%dT%H:%M:%S", &parsed), nullptr) << record.date;
    EXPECT_EQ(record.date.size(), 19u) << record.date;
    parsed.tm_isdst = -1;
    const std::time_t written = std::mktime(&parsed);
    EXPECT_GE(written, before - 1) << record.date;
    EXPECT_LE(written, std::time(nullptr) + 1) << record.date;
  }
  EXPECT_EQ(fs::status(trash / "files").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(trash / "info").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(HomeTrash, ItemsOfOneNameAllStayAndNothingLeftThereIsReplaced) {
  // Something in "files" that has no record (another program's leftover)
  // still holds its name.
  write_file(trash / "files" / "world" / "keep", "someone else's");
  for (const std::string from : {"a", "b", "c"}) write_file(root / from / "world" / "from", from);

  std::vector<fs::path> places;
  for (const std::string from : {"a", "b", "c"}) {
    auto outcome = move_to_trash(root / from / "world");
    ASSERT_TRUE(outcome) << outcome.error();
    places.push_back(outcome->where);
  }

  EXPECT_EQ(places, (std::vector<fs::path>{trash / "files/world.2", trash / "files/world.3",
                                           trash / "files/world.4"}));
  EXPECT_EQ(read_file(trash / "files/world/keep"), "someone else's");
  EXPECT_EQ(names_in(trash / "info"),
            (std::vector<std::string>{"world.2.trashinfo", "world.3.trashinfo", "world.4.trashinfo"}));
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::string from(1, static_cast<char>('a' + i));
    EXPECT_EQ(read_file(places[i] / "from"), from);
    EXPECT_EQ(read_record(trash / "info" / (places[i].filename().native() + ".trashinfo")).path,
              (root / from / "world").native());
  }
}

TEST_F(HomeTrash, AFailedMoveLeavesNoRecordBehind) {
  // A folder cannot move into a folder inside itself, and this one holds
  // the trash.
  write_file(trash / "files" / ".keep", "");
  const fs::path holder = root / ".local";
  auto outcome = move_to_trash(holder);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "Could not move \"" + holder.native() + "\" to the trash: it holds the trash itself");
  EXPECT_TRUE(fs::exists(trash / "files" / ".keep"));
  EXPECT_TRUE(names_in(trash / "info").empty());

  auto missing = move_to_trash(root / "gone");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "Could not move \"" + (root / "gone").native() + "\" to the trash: No such file or directory");
  EXPECT_TRUE(names_in(trash / "info").empty());
}

TEST_F(HomeTrash, WithoutAnyTrashTheFolderIsDeleted) {
  // A file where the trash belongs: no trash can be made in the home, and
  // a folder on the home's own file system goes nowhere else.
  write_file(trash, "not a folder");
  const fs::path folder = root / "instances" / "old";
  write_file(folder / "instance.json", "{}");

  auto outcome = move_to_trash(folder);

  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_FALSE(outcome->trashed);
  EXPECT_TRUE(outcome->where.empty());
  EXPECT_EQ(outcome->message, "No trash is available here, so the folder was deleted");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_file(trash), "not a folder");
}

TEST_F(HomeTrash, AnItemOnAnotherFileSystemGoesToTheTrashAtItsTop) {
  // /dev/shm is a file system of its own on most Linux machines.
  const fs::path top = "/dev/shm";
  struct stat top_st, home_st;
  if (::stat(top.c_str(), &top_st) != 0 || ::stat(root.c_str(), &home_st) != 0 ||
      top_st.st_dev == home_st.st_dev || ::access(top.c_str(), W_OK) != 0)
    GTEST_SKIP() << "needs /dev/shm writable on a file system other than the temporary home's";
  struct stat shared_st;
  if (::lstat((top / ".Trash").c_str(), &shared_st) == 0)
    GTEST_SKIP() << "/dev/shm/.Trash exists; this test checks the per-user top trash";

  const fs::path own = top / (".Trash-" + std::to_string(::geteuid()));
  const bool had_own = fs::exists(own);
  testing::ScopedEnv tmp("TMPDIR", top.c_str());
  testing::TempDir dir;
  const fs::path folder = dir.path() / "far world";
  write_file(folder / "level.dat", "far");

  auto outcome = move_to_trash(folder);

  // What the test made in the machine's shared folder goes again; the
  // trash's folders only when they were made here and nothing else is in
  // them (another run of this test may be using them right now).
  std::error_code ignored;
  struct Cleanup {
    std::function<void()> run;
    ~Cleanup() { run(); }
  } cleanup{[&] {
    if (outcome && outcome->trashed) {
      fs::remove_all(outcome->where, ignored);
      fs::remove(own / "info" / (outcome->where.filename().native() + ".trashinfo"), ignored);
    }
    if (!had_own)
      for (const fs::path& folder : {own / "files", own / "info", own}) fs::remove(folder, ignored);
  }};
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_TRUE(outcome->trashed);
  EXPECT_EQ(outcome->where.parent_path(), own / "files");
  EXPECT_EQ(read_file(outcome->where / "level.dat"), "far");
  EXPECT_EQ(fs::symlink_status(own).permissions() & fs::perms::all, fs::perms::owner_all);
  // Relative to the top, so the record holds wherever the disk is mounted.
  EXPECT_EQ(read_record(own / "info" / (outcome->where.filename().native() + ".trashinfo")).path,
            dir.path().filename().native() + "/far%20world");
  EXPECT_FALSE(fs::exists(trash / "files" / "far world"));
}

}  // namespace
}  // namespace emberwick
