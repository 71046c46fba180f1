#pragma once
// Moving an instance made from a modpack to another version of that pack.
// The catalogue says which version is newest for the instance's game and
// loader; an update fetches that version's archive, works out from the
// record of what the installed version wrote (content/pack_files.hpp) which
// files are still the pack's, and changes only those. The player's own
// files, worlds and game settings stay as they are. An instance installed
// before that record existed is held against the installed version's own
// archive instead: only files still holding exactly what it shipped count
// as the pack's.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/modpack.hpp"
#include "library/library.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::content {

struct ModpackUpdate {
  std::string version_id;
  std::string version_number;

  // {versionId, versionNumber}.
  nlohmann::ordered_json to_json() const;
};

// The newest version of the instance's pack for its game version and loader,
// when it is newer than the installed one: published later when the
// installed version is among those listed, or simply another version when
// it is not. Fails when the instance was not made from a modpack.
Result<std::optional<ModpackUpdate>> check_modpack_update(library::Library& library, const std::string& instance_id,
                                                          const Endpoints& endpoints);

struct ModpackUpdateResult {
  std::string version_id;
  std::string version_number;
  // Relative to the instance folder, each sorted.
  std::vector<std::string> added;
  std::vector<std::string> updated;
  std::vector<std::string> removed;
  std::vector<std::string> kept;

  // {versionId, versionNumber, added, updated, removed, kept}.
  nlohmann::ordered_json to_json() const;
};

// Updates the instance to catalogue version `version_id` of its pack.
// Every new file is downloaded and checked before anything in the instance
// changes, so a failed download leaves the installed version whole; the
// installed version's files go only once the new ones are in place. The
// instance's record then names the new version, takes the loader build
// (and game version) its index asks for, and lists its mods: records of
// dropped pack mods go, new ones get records, the player's stay.
Result<ModpackUpdateResult> update_modpack(library::Library& library, const std::string& instance_id,
                                           const std::string& version_id, const Endpoints& endpoints,
                                           const ModpackOptions& options = {});

}  // namespace emberwick::content
