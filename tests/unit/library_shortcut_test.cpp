// The text of an instance's desktop entry: its keys, the escapes of its
// values and the quoting of the command it runs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/shortcut.hpp"

namespace emberwick::library {
namespace {

// The value of `key` in the entry, exactly as written; fails the test when
// the key is missing or given twice.
std::string value_of(const std::string& text, const std::string& key) {
  const std::string start = key + "=";
  std::string found;
  int count = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.starts_with(start)) {
      found = line.substr(start.size());
      ++count;
    }
    at = end + 1;
  }
  EXPECT_EQ(count, 1) << key << " in:\n" << text;
  return found;
}

ShortcutEntry entry(std::string id, std::string name, std::string executable = "/usr/bin/emberwick-launcher") {
  return {std::move(id), std::move(name), std::move(executable)};
}

TEST(DesktopEntryText, NamesTheInstanceAndStartsItByIdWithTheLaunchersIcon) {
  EXPECT_EQ(desktop_entry_text(entry("a1b2c3", "Survival 1.21")),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.4\n"
            "Name=Survival 1.21\n"
            "Comment=Play Survival 1.21 in Emberwick Launcher\n"
            "TryExec=/usr/bin/emberwick-launcher\n"
            "Exec=/usr/bin/emberwick-launcher --launch a1b2c3\n"
            "Icon=net.emberwick.launcher\n"
            "Terminal=false\n"
            "Categories=Game;\n"
            "StartupWMClass=net.emberwick.launcher\n");
}

TEST(DesktopEntryText, EscapesTheNameSoItStaysOneValue) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Caf\xC3\xA9 \xE2\x9B\x8F", "Caf\xC3\xA9 \xE2\x9B\x8F"},
      {"back\\slash", "back\\\\slash"},
      {"two\nlines", "two\\nlines"},
      {"tab\there", "tab\\there"},
      {"cr\rhere", "cr\\rhere"},
      {"Key=Value [x] ; # %f", "Key=Value [x] ; # %f"},
      {" padded ", "\\spadded\\s"},
      {"bell\a", "bell\\s"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {"\\n", "\\\\n"},
  };
  for (const auto& [name, want] : cases) {
    const std::string text = desktop_entry_text(entry("id", name));
    EXPECT_EQ(value_of(text, "Name"), want) << ::testing::PrintToString(name);
    EXPECT_EQ(text.find('\r'), std::string::npos) << ::testing::PrintToString(name);
  }
  // The comment carries the same name the same way.
  EXPECT_EQ(value_of(desktop_entry_text(entry("id", "a\nb")), "Comment"), "Play a\\nb in Emberwick Launcher");
}

TEST(DesktopEntryText, QuotesTheCommandOnlyWhereItsRulesRequire) {
  struct Case {
    std::string executable;
    std::string id;
    std::string exec;  // as written in the file
  };
  const std::vector<Case> cases = {
      {"/opt/emberwick/emberwick-launcher", "plain", "/opt/emberwick/emberwick-launcher --launch plain"},
      {"/home/me/My Games/launcher", "id", "\"/home/me/My Games/launcher\" --launch id"},
      {"/opt/100%/launcher", "50%", "/opt/100%%/launcher --launch 50%%"},
      // Inside quotes `"`, "`", "$" and "\" take a backslash, and every
      // backslash is then doubled by the value's own escaping.
      {"/opt/a\"b/launcher", "id", "\"/opt/a\\\\\"b/launcher\" --launch id"},
      {"/opt/$HOME/launcher", "id", "\"/opt/\\\\$HOME/launcher\" --launch id"},
      {"/opt/a`b/launcher", "id", "\"/opt/a\\\\`b/launcher\" --launch id"},
      {"/opt/a\\b/launcher", "id", "\"/opt/a\\\\\\\\b/launcher\" --launch id"},
      {"/opt/it's/launcher", "id", "\"/opt/it's/launcher\" --launch id"},
      {"/opt/launcher", "my pack", "/opt/launcher --launch \"my pack\""},
      {"/opt/launcher", "a;b|c&d", "/opt/launcher --launch \"a;b|c&d\""},
      {"/opt/launcher", "~x*?#()<>", "/opt/launcher --launch \"~x*?#()<>\""},
      {"/opt/new\nline/launcher", "id", "\"/opt/new\\nline/launcher\" --launch id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(value_of(desktop_entry_text(entry(c.id, "n", c.executable)), "Exec"), c.exec)
        << ::testing::PrintToString(c.executable) << " " << ::testing::PrintToString(c.id);
  }
}

}  // namespace
}  // namespace emberwick::library
