#pragma once
// Moving what the player deletes into the desktop's trash, where the file
// manager can restore it, instead of removing it for good.
//
// The home trash sits in the user's data folder. Something on another file
// system cannot be renamed there, so it goes to the trash at the top of its
// own file system; only when no trash can be had at all is it removed.

#include <filesystem>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace emberwick {

struct TrashOutcome {
  // False when no trash could be had and the item was removed instead.
  bool trashed = false;
  // Where the item now lies inside a trash's "files" folder; empty when it
  // was removed.
  std::filesystem::path where;
  // One short sentence for the page, such as "Moved to the trash".
  std::string message;
};

// The user's data folder: XDG_DATA_HOME when it is an absolute path, else
// HOME/.local/share; none without a home folder. The home trash and the
// desktop's application entries both live under it.
std::optional<std::filesystem::path> user_data_home();

// Moves a file or folder to the trash. Its record in the trash's "info"
// folder is written first, under a name no other item holds, and taken away
// again when the move fails. Fails when the item does not exist or cannot be
// moved (for instance a folder that holds the trash itself).
Result<TrashOutcome> move_to_trash(const std::filesystem::path& path);

}  // namespace emberwick
