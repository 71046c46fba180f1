#pragma once
// A menu entry of the desktop that starts one instance: a desktop entry in
// the user's applications folder running the launcher with "--launch" and
// the instance's id. The id, not the name, goes into the command, so the
// entry keeps working when the instance is renamed; only its label needs
// writing again then.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace emberwick::library {

struct ShortcutEntry {
  std::string instance_id;
  // The instance's name as the player sees it, shown as the entry's label.
  std::string name;
  // The launcher program the entry starts, as an absolute path (the one
  // running_executable() gave at start-up).
  std::filesystem::path executable;
};

// The desktop entry's text. Values are escaped as desktop entries require,
// and the program and id are quoted for the command only where needed.
// Bytes of the name that are not UTF-8 become U+FFFD.
std::string desktop_entry_text(const ShortcutEntry& entry);

// "emberwick-<id>.desktop" in the applications folder of the user's data
// folder (see user_data_home()); empty without a home folder.
std::filesystem::path shortcut_path(std::string_view instance_id);

// Writes the entry for an instance, replacing the one it had, and answers
// where. Fails for an id that is not a plain name and for a program path
// that is not UTF-8 text (a desktop entry cannot name it).
Result<std::filesystem::path> write_shortcut(const ShortcutEntry& entry);

// Removes the instance's entry, if it has one.
void remove_shortcut(std::string_view instance_id);

// True when the instance has an entry.
bool has_shortcut(std::string_view instance_id);

}  // namespace emberwick::library
