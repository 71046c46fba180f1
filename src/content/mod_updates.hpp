#pragma once
// Keeping an instance's mods up to date. Every file in its mods folder is
// known by its SHA-1 alone: the catalogue says which version a digest
// belongs to and which version of that project is the newest for the
// instance's game and loader, so files a pack put there or the player
// dropped in by hand are recognised as well as the launcher's own, and a
// file the catalogue does not know is reported as such, never guessed from
// its name.
//
// Answers name files as the instance's records do, without ".disabled";
// whether a file is switched off is told beside its name.
//
// A check costs two catalogue requests, sent side by side: the versions the
// files are, and the newest versions of their projects (a third, for names
// and icons, only when some record lacks them). An update downloads every
// new file in one batch, each checked against its digest and written beside
// the old one, which goes only once the new one is in place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/catalogue.hpp"
#include "core/event_sink.hpp"
#include "library/library.hpp"
#include "support/result.hpp"

namespace emberwick::content {

// Sent as each file's update starts (done false) and ends (done true).
inline constexpr std::string_view kModUpdateProgressEvent = "mod-update-progress";

// --- File names ---------------------------------------------------------------

// A mod file the game loads ("x.jar") or one switched off ("x.jar.disabled").
bool is_mod_file_name(std::string_view name);
bool is_disabled_name(std::string_view name);
// The name a mod file has while switched on: without ".disabled".
std::string enabled_name(std::string_view name);

// --- What the catalogue says about the files ----------------------------------

// One file of the mods folder, by the name it has there.
struct ModFile {
  std::string file_name;
  std::string sha1;
  bool enabled() const { return !is_disabled_name(file_name); }
};

// The catalogue's two answers for a set of digests.
struct ModFindings {
  // The version each known digest is.
  std::map<std::string, CatalogueVersion> current;
  // The newest version of each known digest's project for the game version
  // and loaders asked about.
  std::map<std::string, CatalogueVersion> latest;
};

struct ModUpdate {
  std::string file_name;
  std::string project_id;
  std::string name;
  std::string current_version;
  std::string new_version_id;
  std::string new_version;
  bool enabled = true;

  nlohmann::ordered_json to_json() const;
};

struct ModUpdateCheck {
  std::vector<ModUpdate> updates;
  // Files whose digest the catalogue does not know.
  std::vector<std::string> unknown;

  nlohmann::ordered_json to_json() const;
};

// Microseconds since the Unix epoch of a catalogue date such as
// "2023-09-28T17:16:33.539374Z" or "2023-09-28T17:16:33+02:00"; none for a
// text of any other form.
std::optional<std::int64_t> published_time(std::string_view text);

// Whether `candidate` replaces `current`: another version, published later.
// Dates that cannot be read leave the decision to the versions' ids alone.
bool is_newer_version(const CatalogueVersion& candidate, const CatalogueVersion& current);

// The updates and unknown files among `files`, in the order of `files`.
// `names` gives the name shown for each file (by its name in the folder);
// files without one show their name without ".jar".
ModUpdateCheck compare_mod_versions(const std::vector<ModFile>& files, const ModFindings& findings,
                                    const std::map<std::string, std::string>& names);

// --- Records ------------------------------------------------------------------

// The record of `file_name` (either form) in the instance's list, or null.
library::Json* find_mod_by_file(library::Json& mods, std::string_view file_name);
const library::Json* find_mod_by_file(const library::Json& mods, std::string_view file_name);

// Whether a record lacks what the catalogue can tell about its file: its
// project, a name (a pack's records carry the file's own name until then),
// or an icon never looked up (null once the project turned out to have none).
bool record_lacks_details(const library::Json& mod);

// The projects whose details some record of a known file lacks (or that a
// known file without any record needs), sorted and without repeats.
std::vector<std::string> projects_to_describe(const library::Json& mods, const std::vector<ModFile>& files,
                                              const ModFindings& findings);

// The name each known file is shown under: its record's name, else its
// project's title.
std::map<std::string, std::string> mod_names(const library::Json& mods, const std::vector<ModFile>& files,
                                             const ModFindings& findings,
                                             const std::map<std::string, CatalogueProject>& projects);

// Gives every known file's record what it lacks, and a record to every
// known file without one (unless its project already has a record under
// the id it would get). True when anything changed.
bool complete_mod_records(library::Json& mods, const std::vector<ModFile>& files, const ModFindings& findings,
                          const std::map<std::string, CatalogueProject>& projects);

// The record of a file replaced by `version`'s file `new_file_name`: its
// version, file name and project follow the new file; a missing name or
// icon is filled in from `project`. A file without a record gets one.
void record_mod_update(library::Json& mods, std::string_view old_file_name, std::string_view new_file_name,
                       const CatalogueVersion& version, const CatalogueProject* project);

// --- Updating -----------------------------------------------------------------

struct ModUpdateOutcome {
  std::string file_name;
  bool ok = false;
  std::optional<std::string> new_file_name;
  std::optional<std::string> error;

  nlohmann::ordered_json to_json() const;
};

// One file to replace: the old one's name and the new one's, both as they
// are in the mods folder (".disabled" kept), where the new one comes from
// and its digest.
struct PlannedUpdate {
  std::string file_name;
  std::string new_file_name;
  std::string url;
  std::string sha1;
  CatalogueVersion current;
  CatalogueVersion latest;
  // The new file is in the folder already (same digest): nothing to fetch,
  // only the old one goes.
  bool present = false;
};

struct UpdatePlan {
  std::vector<PlannedUpdate> updates;
  // Files that were asked for and will not be replaced, with the reason, or
  // as ok when they already are the newest version.
  std::vector<ModUpdateOutcome> settled;
};

// What an update of `wanted` (every updatable file when none) does; a
// disabled file may be named with or without ".disabled". `present` holds
// every name in the mods folder, mod files or not, so that no new file
// takes the place of another one.
UpdatePlan plan_mod_updates(const std::vector<ModFile>& files, const ModFindings& findings,
                            const std::optional<std::vector<std::string>>& wanted,
                            const std::set<std::string>& present);

// --- The two commands -------------------------------------------------------

// A file's identity on disk: when it is the same, so are its bytes (the
// same test the library makes of its own files).
struct FileIdentity {
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What one process remembers between a check and the update that follows
// it: digests of files that have not changed since they were hashed, and
// each instance's last findings, so pressing "update" right after a check
// neither hashes nor asks again.
class ModUpdateMemory {
 public:
  explicit ModUpdateMemory(std::chrono::seconds findings_kept = std::chrono::minutes(10))
      : findings_kept_(findings_kept) {}

  std::optional<std::string> digest(const std::filesystem::path& file, const FileIdentity& identity) const;
  // Replaces everything remembered about `folder` by `digests` (by name).
  void keep_digests(const std::filesystem::path& folder,
                    std::map<std::string, std::pair<FileIdentity, std::string>> digests);

  struct Asked {
    std::string game_version;
    std::vector<std::string> loaders;
    std::set<std::string> hashes;
  };
  void keep_findings(const std::string& instance_id, Asked asked, ModFindings findings);
  // The instance's last findings, if they are recent, were asked for the
  // same game version and loaders, and cover every one of `hashes`.
  std::optional<ModFindings> findings(const std::string& instance_id, const std::string& game_version,
                                      const std::vector<std::string>& loaders,
                                      const std::vector<std::string>& hashes) const;
  void forget_findings(const std::string& instance_id);

 private:
  struct Kept {
    Asked asked;
    ModFindings findings;
    std::chrono::steady_clock::time_point at;
  };
  const std::chrono::seconds findings_kept_;
  mutable std::mutex mutex_;
  std::map<std::filesystem::path, std::map<std::string, std::pair<FileIdentity, std::string>>> digests_;
  std::map<std::string, Kept> findings_;
};

// Every mod file of `mods_folder` with its SHA-1, sorted by name, hashed on
// every core in pieces; digests `memory` holds for unchanged files are
// reused. A folder that does not exist holds none.
Result<std::vector<ModFile>> hash_mod_files(const std::filesystem::path& mods_folder, ModUpdateMemory* memory);

struct ModUpdateContext {
  library::Library& library;
  const Endpoints& endpoints;
  // Progress goes here when set.
  EventSink* events = nullptr;
  // Reused and filled when set.
  ModUpdateMemory* memory = nullptr;
  // The batch's size; fewer only in tests.
  std::size_t max_in_flight = 50;
};

// check_mod_updates: the instance's updatable mods and the files the
// catalogue does not know. Records that lack a name, an icon or their
// project get them, and known files without a record get one.
Result<ModUpdateCheck> check_mod_updates(const ModUpdateContext& context, const std::string& instance_id);

// update_mods: replaces each of `file_names` (every updatable file when
// none) by its newest version and updates its record; one file's failure
// leaves that file in place and stops no other. Required dependencies that
// a new version brings and the instance lacks are installed with it.
Result<std::vector<ModUpdateOutcome>> update_mods(const ModUpdateContext& context, const std::string& instance_id,
                                                  const std::optional<std::vector<std::string>>& file_names);

}  // namespace emberwick::content
