// An instance's desktop entry on disk, as the desktop's own tools read it:
// where it lands, that desktop-file-validate accepts it, and that the
// desktop's launcher runs the command with exactly the arguments meant.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "file_text.hpp"
#include "library/shortcut.hpp"
#include "run_program.hpp"
#include "temp_home.hpp"

namespace emberwick::library {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

class Shortcut : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::ScopedEnv data_home{"XDG_DATA_HOME", nullptr};
  const fs::path applications = home.path() / ".local/share/applications";
};

TEST_F(Shortcut, IsWrittenWhereTheDesktopLooksAndPassesItsValidator) {
  const ShortcutEntry entry{"a1b2", " Sky\\blocks \"2\"\n\xE2\x9B\x8F ", "/opt/My Games/emberwick-launcher"};
  EXPECT_FALSE(has_shortcut("a1b2"));

  auto written = write_shortcut(entry);

  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, applications / "emberwick-a1b2.desktop");
  EXPECT_EQ(shortcut_path("a1b2"), *written);
  EXPECT_TRUE(has_shortcut("a1b2"));
  EXPECT_EQ(read_file(*written), desktop_entry_text(entry));
  EXPECT_EQ(fs::status(*written).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const auto checked = testing::run_program("desktop-file-validate", {written->native()});
  EXPECT_EQ(checked.exit_code, 0) << checked.out << checked.err;
  EXPECT_EQ(checked.out + checked.err, "") << "no warnings either";
}

TEST_F(Shortcut, IsRewrittenOnRenameAndRemovedWithItsInstance) {
  ASSERT_TRUE(write_shortcut({"inst", "Old name", "/usr/bin/emberwick-launcher"}));
  auto renamed = write_shortcut({"inst", "New name", "/usr/bin/emberwick-launcher"});
  ASSERT_TRUE(renamed) << renamed.error();
  EXPECT_NE(read_file(*renamed).find("\nName=New name\n"), std::string::npos);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(applications)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"emberwick-inst.desktop"}) << "one entry, no temporary file";

  remove_shortcut("inst");
  EXPECT_FALSE(has_shortcut("inst"));
  EXPECT_FALSE(fs::exists(*renamed));
  remove_shortcut("inst");  // Nothing there any more: nothing happens.
}

TEST_F(Shortcut, FollowsAnAbsoluteDataHomeOnly) {
  testing::TempDir elsewhere;
  {
    testing::ScopedEnv absolute("XDG_DATA_HOME", elsewhere.path().c_str());
    EXPECT_EQ(shortcut_path("x"), elsewhere.path() / "applications/emberwick-x.desktop");
  }
  // A relative value is no valid setting and is passed over.
  testing::ScopedEnv relative("XDG_DATA_HOME", "relative/data");
  EXPECT_EQ(shortcut_path("x"), applications / "emberwick-x.desktop");
}

TEST_F(Shortcut, RefusesWhatNoEntryCanName) {
  struct Case {
    ShortcutEntry entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{"../escape", "n", "/usr/bin/emberwick-launcher"},
       "Could not create the shortcut: Invalid instance id \"../escape\": it must be a single folder name"},
      {{"", "n", "/usr/bin/emberwick-launcher"},
       "Could not create the shortcut: Invalid instance id \"\": it must be a single folder name"},
      {{"id", "n", "bin/emberwick-launcher"},
       "Could not create the shortcut: the launcher's path \"bin/emberwick-launcher\" cannot be written into a "
       "desktop entry"},
      {{"id", "n", "/opt/\xFF/emberwick-launcher"},
       "Could not create the shortcut: the launcher's path \"/opt/\xEF\xBF\xBD/emberwick-launcher\" cannot be "
       "written into a desktop entry"},
  };
  for (const Case& c : cases) {
    auto written = write_shortcut(c.entry);
    ASSERT_FALSE(written) << c.entry.instance_id;
    EXPECT_EQ(written.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(applications));
  EXPECT_FALSE(has_shortcut("../escape"));
}

TEST_F(Shortcut, TheDesktopsLauncherRunsTheProgramWithTheInstanceId) {
  // The desktop's launcher must not try to reach a session bus the test
  // does not run.
  testing::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  // A stand-in for the launcher, in a folder whose name needs quoting and
  // escaping, that writes down the arguments it was given.
  const fs::path folder = home.path() / "My $Games \"x\" `y` \\$z";
  const fs::path program = folder / "emberwick launcher";
  const fs::path seen = home.path() / "arguments";
  // Written whole under another name first, so the test never reads half.
  write_file(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + seen.native() +
                          ".part'\nmv '" + seen.native() + ".part' '" + seen.native() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  const std::string id = "pack 'one' 100% $x";

  auto written = write_shortcut({id, "Pack", program});
  ASSERT_TRUE(written) << written.error();
  const auto launched = testing::run_program("gio", {"launch", written->native()});
  ASSERT_EQ(launched.exit_code, 0) << launched.err;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(seen) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(read_file(seen), "--launch\n" + id + "\n");
}

}  // namespace
}  // namespace emberwick::library
