#pragma once
// What a modpack wrote into an instance, and what updating it to another
// version does to each file. The record lists every file the pack placed
// with the SHA-1 of the bytes it wrote, so that an update can tell a file
// the player has since changed (kept) from one that is still the pack's
// (replaced, or removed when the new version drops it). A file the record
// does not name is the player's. Nothing here touches the disk.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace emberwick::content {

// Path relative to the instance folder, "/"-separated → lower-case SHA-1.
using PackFiles = std::map<std::string, std::string>;

// The record as the instance folder keeps it: one JSON document listing
// each file with its digest, in path order.
std::string pack_files_text(const PackFiles& files);

// Reads a record. The file sits in the player's folder and may have been
// edited: an entry whose path is not exactly where a pack could have put a
// file (absolute, "..", ".", empty components, a mod below the mods folder's
// top), or whose digest is not a SHA-1, is left out, and so is everything
// of a text that is not such a record. Leaving an entry out only makes its
// file the player's.
PackFiles parse_pack_files(std::string_view text);

// Paths no update writes or removes: the player's worlds, and the files the
// launcher keeps about the instance itself.
bool is_untouchable_pack_path(std::string_view path);

// One file of the new version's index that has a place in the instance.
struct PlannedIndexFile {
  std::string path;
  // The index's SHA-1, when it gives one.
  std::optional<std::string> sha1;
};

struct PackUpdateInput {
  // What the installed version wrote.
  PackFiles recorded;
  // The new version's index files, in index order.
  std::vector<PlannedIndexFile> index;
  // The new version's override files (both folders applied) with the SHA-1
  // of their bytes. An override replaces an index file of the same path.
  PackFiles overrides;
  // The digest of every file now at one of the paths above; a path that is
  // absent is not listed, and one that holds something other than a plain
  // readable file has an empty digest, which matches nothing.
  PackFiles current;
};

struct PackUpdatePlan {
  // Positions in `index` of the files to download.
  std::vector<std::size_t> fetch;
  // Override files to move into place.
  std::vector<std::string> place;
  // Files of the installed version to delete once everything new is in place.
  std::vector<std::string> remove;
  // What the player is told, each sorted: files the new version adds,
  // replaces and drops, and files of either version the player has changed
  // (edited or deleted) that stay as the player left them.
  std::vector<std::string> added;
  std::vector<std::string> updated;
  std::vector<std::string> removed;
  std::vector<std::string> kept;
  // The record after the update. Files fetched without an index digest are
  // not in it yet: their digest is known once they have landed.
  PackFiles record;
};

// Decides, file by file, what updating from `recorded` to the new version
// does:
//   - a file already holding the new bytes is left alone;
//   - a file the installed version wrote and the player has not touched is
//     replaced by the new one, or removed when the new version drops it;
//   - a file the player changed or deleted is kept as it is; so is any file
//     the record does not name, and options.txt once it exists;
//   - a path that is free gets the new file;
//   - worlds and the launcher's own files are never written or removed.
PackUpdatePlan plan_pack_update(const PackUpdateInput& input);

}  // namespace emberwick::content
