#include "library/shortcut.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "support/files.hpp"
#include "support/text.hpp"
#include "support/trash.hpp"

namespace emberwick::library {
namespace {

namespace fs = std::filesystem;

// The name the installed launcher's own entry, icon and window carry, so
// the desktop shows an instance's entry with the launcher's icon and groups
// the window it opens with the launcher.
constexpr std::string_view kApplicationId = "net.emberwick.launcher";

// A value of the string kinds: the escapes a desktop entry knows, and a
// space at either end kept as "\s", since readers trim unescaped ones.
// Other control characters have no escape and become spaces.
std::string entry_value(std::string_view text) {
  const std::string utf8 = lossy_utf8(text);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    char c = utf8[i];
    if ((static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t' && c != '\r') || c == 0x7F) c = ' ';
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += (i == 0 || i + 1 == utf8.size()) ? "\\s" : " "; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of the command. One with a character the command's rules
// reserve is put in double quotes, inside which only `"`, "`", "$" and "\"
// take a backslash. A "%" would start a field code anywhere, so it is
// always doubled.
std::string command_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#`()";
  std::string out;
  const bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (const char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
    if (c == '%') out += '%';
  }
  if (quote) out += '"';
  return out;
}

}  // namespace

std::string desktop_entry_text(const ShortcutEntry& entry) {
  const std::string command = command_argument(entry.executable.native()) + " --launch " +
                              command_argument(entry.instance_id);
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  // Every key below exists since version 1.0; 1.4 is the newest that the
  // desktop-file checkers still in use (Debian 12's among them) accept.
  text += "Version=1.4\n";
  text += "Name=" + entry_value(entry.name) + "\n";
  text += "Comment=" + entry_value("Play " + entry.name + " in Emberwick Launcher") + "\n";
  // Once the program is gone, the desktop hides the entry instead of
  // offering a command that cannot start.
  text += "TryExec=" + entry_value(entry.executable.native()) + "\n";
  // The command is itself a string value: its quoting comes first, the
  // value's escapes on top of it.
  text += "Exec=" + entry_value(command) + "\n";
  text += "Icon=" + std::string(kApplicationId) + "\n";
  text += "Terminal=false\n";
  text += "Categories=Game;\n";
  // No StartupNotify: when a launcher already runs, the started one hands
  // the instance over and ends without a window of its own, and the
  // desktop would wait for one in vain.
  text += "StartupWMClass=" + std::string(kApplicationId) + "\n";
  return text;
}

fs::path shortcut_path(std::string_view instance_id) {
  const auto data_home = user_data_home();
  if (!data_home) return {};
  return *data_home / "applications" / ("emberwick-" + std::string(instance_id) + ".desktop");
}

Result<fs::path> write_shortcut(const ShortcutEntry& entry) {
  const std::string prefix = "Could not create the shortcut: ";
  if (auto checked = check_instance_id(entry.instance_id); !checked) return fail(prefix + checked.error());
  if (!entry.executable.is_absolute() || !is_utf8(entry.executable.native()))
    return fail(prefix + "the launcher's path " + emberwick::quoted(path_text(entry.executable)) +
                " cannot be written into a desktop entry");
  const fs::path path = shortcut_path(entry.instance_id);
  if (path.empty()) return fail(prefix + "no home folder is known");
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail(prefix + describe(ec));
  auto file = AtomicFile::create(path);
  if (!file) return fail(prefix + file.error());
  if (auto written = file->write(desktop_entry_text(entry)); !written) return fail(prefix + written.error());
  // The desktop reads entries in the applications folder; nothing runs
  // them, so they need no executable bit.
  const CommitOptions options{.permissions = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                             fs::perms::others_read};
  if (auto committed = file->commit(options); !committed) return fail(prefix + committed.error());
  return path;
}

void remove_shortcut(std::string_view instance_id) {
  if (!is_plain_name(instance_id)) return;
  const fs::path path = shortcut_path(instance_id);
  if (!path.empty()) ::unlink(path.c_str());
}

bool has_shortcut(std::string_view instance_id) {
  if (!is_plain_name(instance_id)) return false;
  const fs::path path = shortcut_path(instance_id);
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace emberwick::library
