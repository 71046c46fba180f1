// The data directory and the commands that show an instance's folders.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/folders.hpp"
#include "minecraft/paths.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;

// A platform whose folder opener is a script that records its arguments.
class Folders : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so the temporary home is in place
  // before the profile is read, and tools must stay above record, which takes its path from it.
  testing::TempHome home;
  testing::TempDir tools;
  PlatformProfile platform = current_profile();
  fs::path record = tools.path() / "opened";

  void SetUp() override {
    const auto opener = tools.path() / "opener";
    // The script prints each argument on a line of its own and appends, so an extra argument or a
    // second launch would show as an extra line. The stream closes with the statement; a script
    // still open for writing could not be executed.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << record.string() << "'\n";
    // A file made by a stream has no execute permission, so it is added here.
    fs::permissions(opener, fs::perms::owner_all);
    platform.folder_opener = opener;
  }

  // The opener runs on its own; wait for what it wrote.
  std::string opened() {
    // If the record never appears, the loop ends after five seconds and the failed read yields an
    // empty string, which fails the caller's comparison instead of hanging.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(record) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The shell creates the record when it sets up the redirection, before printf writes to it, so
    // the file's existence alone does not mean its text is there.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(record);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(Folders, OpenModsFolderCreatesAndShowsTheInstanceDirectoryOnly) {
  ASSERT_TRUE(commands::open_mods_folder("inst-1", platform));
  const auto instance = home.data_dir() / "instances" / "inst-1";
  EXPECT_TRUE(fs::is_directory(instance));
  EXPECT_FALSE(fs::exists(instance / "mods")) << "the mods folder itself is not created";
  EXPECT_EQ(opened(), instance.string() + "\n");
}

TEST_F(Folders, OpenResourcepacksFolderCreatesAndShowsIt) {
  ASSERT_TRUE(commands::open_resourcepacks_folder("inst-1", platform));
  const auto folder = home.data_dir() / "instances" / "inst-1" / "resourcepacks";
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(opened(), folder.string() + "\n");
}

TEST_F(Folders, AnInstancesOwnFolderOpensAndNothingOutsideItCan) {
  // The space in the name checks that the path reaches the opener as one argument; split in two,
  // it would be recorded as two lines.
  ASSERT_TRUE(commands::open_instance_folder("inst-1", "saves/My World", platform));
  const auto world = home.data_dir() / "instances" / "inst-1" / "saves" / "My World";
  EXPECT_TRUE(fs::is_directory(world));
  EXPECT_EQ(opened(), world.string() + "\n");

  // Besides paths that climb out or are absolute, this covers names that stay inside but are still
  // refused: the instance folder itself, an empty name after "saves/", and levels too deep, such
  // as "saves/a/b".
  for (const char* folder : {"", "..", "../inst-2", "saves/../..", "saves/", "logs/old", "saves/a/b", "/etc", "."})
    EXPECT_FALSE(commands::open_instance_folder("inst-1", folder, platform)) << folder;
  // A link in place of the folder would open wherever it points.
  fs::create_directories(home.data_dir() / "elsewhere");
  // The instance folder exists since the first call of this test. The refused "logs/old" must not
  // have created "logs", or making the link would throw. The link's target exists, so the refusal
  // is not caused by a dangling link.
  fs::create_directory_symlink(home.data_dir() / "elsewhere", home.data_dir() / "instances" / "inst-1" / "logs");
  EXPECT_FALSE(commands::open_instance_folder("inst-1", "logs", platform));
}

TEST_F(Folders, AFileInTheWayIsReportedInsteadOfOpened) {
  const auto instance = home.data_dir() / "instances" / "inst-1";
  fs::create_directories(instance);
  std::ofstream(instance / "resourcepacks") << "not a folder";
  EXPECT_EQ(commands::open_resourcepacks_folder("inst-1", platform).error(),
            "Failed to open folder: Not a directory");

  // The data directory itself being a file stops the instance folder.
  fs::remove_all(home.data_dir());
  // With a file where the data directory belongs, no folder can be made below it, so the message
  // names the creation step and not the opening step.
  std::ofstream(home.data_dir()) << "in the way";
  EXPECT_EQ(commands::open_mods_folder("inst-1", platform).error(),
            "Failed to create instance directory: Not a directory");
  EXPECT_FALSE(fs::exists(record)) << "nothing was opened";
}

TEST_F(Folders, AnOpenerThatCannotStartIsReported) {
  platform.folder_opener = "/nonexistent/opener";
  EXPECT_EQ(commands::open_mods_folder("inst-1", platform).error(),
            "Failed to open folder: No such file or directory");
  EXPECT_EQ(commands::open_resourcepacks_folder("inst-1", platform).error(),
            "Failed to open folder: No such file or directory");
}

TEST_F(Folders, InstanceIdsOutsideTheInstancesFolderAreRefused) {
  // The ids are empty, stand for a folder itself or its parent, or contain a separator.
  for (const std::string id : {"", ".", "..", "../escape", "a/b"}) {
    auto mods = commands::open_mods_folder(id, platform);
    ASSERT_FALSE(mods) << id;
    EXPECT_TRUE(mods.error().starts_with("Invalid instance id ")) << mods.error();
    EXPECT_FALSE(commands::open_resourcepacks_folder(id, platform)) << id;
  }
  // Shows that the id is checked before any directory is made, since even the data directory is
  // absent.
  EXPECT_FALSE(fs::exists(home.data_dir())) << "nothing was created";
}

TEST(DataDirectory, EmptyHomeFallsBackToTheUserDatabase) {
  testing::ScopedEnv home("HOME", "");
  struct passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  // HOME set but empty and, further down, HOME not set must both lead to the home folder in the
  // user's passwd entry.
  EXPECT_EQ(commands::get_data_dir(current_profile()),
            (fs::path(entry->pw_dir) / current_profile().data_base / "varnock-launcher").string());
  testing::ScopedEnv unset("HOME", nullptr);
  EXPECT_EQ(minecraft::get_data_directory(current_profile()),
            fs::path(entry->pw_dir) / current_profile().data_base / "varnock-launcher");
}

TEST(DataDirectory, AHomeThatIsNotUtf8IsShownWithReplacementCharacters) {
  // In UTF-8 the byte E9 starts a three-byte sequence, but here a slash or the end follows it, so
  // the path is not valid UTF-8.
  testing::TempHome home("/tmp/caf\xE9");
  // EF BF BD is the UTF-8 form of the replacement character U+FFFD, which stands in for the single
  // bad byte.
  EXPECT_EQ(commands::get_data_dir(current_profile()),
            "/tmp/caf\xEF\xBF\xBD/" + current_profile().data_base + "/varnock-launcher");
  EXPECT_EQ(minecraft::get_data_directory(current_profile()).string(),
            "/tmp/caf\xE9/" + current_profile().data_base + "/varnock-launcher")
      << "the path keeps its exact bytes";
}

}  // namespace
}  // namespace emberwick
