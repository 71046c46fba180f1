// Switching mods on and off and removing them, on real folders.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "content/mod_files.hpp"
#include "minecraft/paths.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;

// Checks switching and deleting mod files in a real folder under a temporary home, looking at the
// disk as well as at the returned result. The fixture creates one instance's mods folder before
// each test and offers helpers to write, read and list files there. A mod's state lies in its name
// alone, x.jar when enabled and x.jar.disabled when not, so the tests follow which form exists and
// whose content it holds.
class ModFiles : public ::testing::Test {
 protected:
  // Must stay ahead of mods: members are initialised in declaration order, and the instance path
  // is worked out from the home in force at that moment.
  testing::TempHome home;
  const PlatformProfile& platform = current_profile();
  fs::path mods = minecraft::get_instance_path("inst", platform) / "mods";

  void SetUp() override { fs::create_directories(mods); }
  // The unnamed stream closes at the end of the statement, so the content is on disk before the
  // next call. An existing file is overwritten.
  void put(const std::string& name, const std::string& content) { std::ofstream(mods / name) << content; }
  std::string read(const std::string& name) {
    std::ifstream in(mods / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> listing() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(mods)) names.push_back(e.path().filename());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(ModFiles, ToggleRenamesByTheDisabledSuffix) {
  put("sodium.jar", "S");
  ASSERT_TRUE(content::toggle_mod_file("inst", "sodium.jar", false, platform));
  EXPECT_EQ(listing(), std::vector<std::string>{"sodium.jar.disabled"});
  ASSERT_TRUE(content::toggle_mod_file("inst", "sodium.jar", false, platform)) << "repeating is harmless";
  ASSERT_TRUE(content::toggle_mod_file("inst", "sodium.jar", true, platform));
  EXPECT_EQ(listing(), std::vector<std::string>{"sodium.jar"});
  EXPECT_EQ(read("sodium.jar"), "S");
}

// The file being switched wins over the one already holding the target name. Switching on leaves
// the text "disabled" in x.jar, and switching off then carries that text over "disabled again".
TEST_F(ModFiles, WithBothFormsPresentTheFormSwitchedToIsReplaced) {
  put("x.jar", "enabled");
  put("x.jar.disabled", "disabled");
  ASSERT_TRUE(content::toggle_mod_file("inst", "x.jar", true, platform));
  EXPECT_EQ(listing(), std::vector<std::string>{"x.jar"});
  EXPECT_EQ(read("x.jar"), "disabled");

  put("x.jar.disabled", "disabled again");
  ASSERT_TRUE(content::toggle_mod_file("inst", "x.jar", false, platform));
  EXPECT_EQ(listing(), std::vector<std::string>{"x.jar.disabled"});
  EXPECT_EQ(read("x.jar.disabled"), "disabled");
}

TEST_F(ModFiles, MissingFilesAndFoldersAreNoFailure) {
  EXPECT_TRUE(content::toggle_mod_file("inst", "absent.jar", true, platform));
  EXPECT_TRUE(content::toggle_mod_file("inst", "absent.jar", false, platform));
  EXPECT_TRUE(content::delete_mod_file("inst", "absent.jar", platform));
  EXPECT_TRUE(content::toggle_mod_file("never-launched", "a.jar", false, platform));
  EXPECT_TRUE(content::delete_mod_file("never-launched", "a.jar", platform));
  EXPECT_FALSE(fs::exists(minecraft::get_instance_path("never-launched", platform))) << "nothing is created";
}

TEST_F(ModFiles, DeleteRemovesBothForms) {
  put("x.jar", "1");
  put("x.jar.disabled", "2");
  put("other.jar", "3");
  ASSERT_TRUE(content::delete_mod_file("inst", "x.jar", platform));
  EXPECT_EQ(listing(), std::vector<std::string>{"other.jar"});
}

TEST_F(ModFiles, AFolderInTheWayFailsWithTheSystemsDescription) {
  fs::create_directory(mods / "x.jar");
  put("x.jar.disabled", "kept");
  // The folder is empty, and a plain filesystem remove would take it away, yet the deletion must
  // refuse it. The failure at the enabled name ends the call before the disabled copy is reached.
  auto deleted = content::delete_mod_file("inst", "x.jar", platform);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "Delete failed: Is a directory");
  EXPECT_EQ(read("x.jar.disabled"), "kept") << "the disabled copy is left in place";

  // Switching on onto a folder that holds something cannot replace it.
  std::ofstream(mods / "x.jar" / "inside") << "x";
  auto enabled = content::toggle_mod_file("inst", "x.jar", true, platform);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "Failed to enable mod: Is a directory");

  fs::create_directory(mods / "y.jar.disabled");
  std::ofstream(mods / "y.jar.disabled" / "inside") << "x";
  put("y.jar", "y");
  auto disabled = content::toggle_mod_file("inst", "y.jar", false, platform);
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error(), "Failed to disable mod: Is a directory");
}

TEST_F(ModFiles, NamesThatAreNotOneComponentAreRefusedBeforeTheDiskIsTouched) {
  put("victim.jar", "v");
  fs::create_directories(home.data_dir() / "instances" / "other" / "mods");
  std::ofstream(home.data_dir() / "instances" / "other" / "mods" / "a.jar") << "a";
  // The absolute path matters because appending one to a folder path discards the folder, so the
  // result would lie outside mods.
  for (const std::string name : {"", ".", "..", "../victim.jar", "sub/victim.jar", "/etc/passwd"}) {
    auto toggled = content::toggle_mod_file("inst", name, false, platform);
    ASSERT_FALSE(toggled) << name;
    EXPECT_TRUE(toggled.error().starts_with("Invalid file name ")) << toggled.error();
    EXPECT_FALSE(content::delete_mod_file("inst", name, platform)) << name;
  }
  // The file name is valid here, leaving the id as the sole cause of refusal.
  for (const std::string id : {"", ".", "..", "../other", "a/b"}) {
    auto toggled = content::toggle_mod_file(id, "a.jar", false, platform);
    ASSERT_FALSE(toggled) << id;
    EXPECT_TRUE(toggled.error().starts_with("Invalid instance id ")) << toggled.error();
    EXPECT_FALSE(content::delete_mod_file(id, "a.jar", platform)) << id;
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"victim.jar"});
  EXPECT_TRUE(fs::exists(home.data_dir() / "instances" / "other" / "mods" / "a.jar"));
}

TEST_F(ModFiles, NamesOutsideUtf8AndSymbolicLinksWork) {
  // A home folder whose name is not UTF-8 is used with its exact bytes.
  testing::TempDir odd_parent;
  // The byte FF cannot occur in UTF-8. The escape ends at the m because that is no hexadecimal
  // digit; a letter from a to f there would be read as part of it.
  const std::string odd = (odd_parent.path() / "h\xFFme").string();
  testing::TempHome odd_home(odd);
  // Worked out again, since the fixture's mods was set before odd_home took over and still points
  // into the first home.
  const auto odd_mods = minecraft::get_instance_path("inst", platform) / "mods";
  fs::create_directories(odd_mods);
  std::ofstream(odd_mods / "m.jar") << "m";
  ASSERT_TRUE(content::toggle_mod_file("inst", "m.jar", false, platform));
  EXPECT_TRUE(fs::exists(odd_mods / "m.jar.disabled"));

  // A link whose target is gone does not count as present.
  fs::create_symlink(odd_mods / "gone", odd_mods / "dangling.jar");
  EXPECT_TRUE(content::toggle_mod_file("inst", "dangling.jar", false, platform));
  // Looks at the link itself. An existence check would follow it to the missing target and report
  // false even with the link in place.
  EXPECT_TRUE(fs::is_symlink(odd_mods / "dangling.jar"));
}

}  // namespace
}  // namespace emberwick
