#pragma once
// Installing one catalogue version of a mod into an instance, with the mods
// it requires. Deciding what to fetch is a plan over plain records (what the
// instance holds, the versions the catalogue gives); fetching documents,
// downloading files and writing the instance's records happen around it.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/catalogue.hpp"
#include "core/event_sink.hpp"
#include "library/library.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::content {

// Told as each file of an install starts ({instanceId, name, done: false})
// and as it lands in the mods folder ({…, done: true}).
inline constexpr std::string_view kModInstallProgressEvent = "mod-install-progress";

// One mod the instance already holds: a record of its list, or a jar in its
// mods folder that no record names.
struct InstalledMod {
  // The record's name, else the file's name.
  std::string name;
  // The catalogue project, when the record or a digest lookup tells it.
  std::optional<std::string> project_id;
  std::string file_name;
  bool recorded = false;
};

struct InstalledMods {
  std::vector<InstalledMod> mods;
  // The lower-case SHA-1 of each jar in the mods folder → its file name.
  std::map<std::string, std::string> digests;

  const InstalledMod* by_project(std::string_view project_id) const;
  // The installed file that is exactly `file`, by its SHA-1; null otherwise.
  const std::string* same_file(const CatalogueFile& file) const;
};

// The game version and catalogue loaders an instance's mods must fit.
struct ModTarget {
  std::string game_version;
  std::vector<std::string> loaders;
};

// How the plan reads the catalogue; the install hands it the client, tests
// hand it tables.
struct ModLookups {
  std::function<Result<CatalogueVersion>(const std::string& version_id)> version;
  // A project's versions for the target, newest first.
  std::function<Result<std::vector<CatalogueVersion>>(const std::string& project_id)> project_versions;
};

struct PlannedMissing {
  // The project when known, else empty (a pinned version that could not be read).
  std::string project_id;
  std::optional<std::string> version_id;
  std::string reason;
};

struct PlannedPresent {
  std::string project_id;
  std::string name;
  bool recorded = false;
};

// A version to be installed that must not meet a mod already there (or
// another one of the same install).
struct PlannedConflict {
  std::string project_id;
  std::string version_name;
  std::string other_project_id;
  // The installed mod's record or file name, when it is installed.
  std::optional<std::string> other_installed_name;
};

struct ModInstallPlan {
  // The asked version first (unless it is there already), then the
  // required ones in the order they were found.
  std::vector<CatalogueVersion> install;
  std::vector<PlannedPresent> already_present;
  std::vector<PlannedMissing> missing;
  std::optional<PlannedConflict> conflict;
};

// Walks the required dependencies from `asked`: a pinned version is taken
// as given, else the project's newest version for the target. Each project
// is considered once, so a cycle ends; projects the instance holds (by
// record or by an identical file) are not fetched again. A dependency that
// cannot be resolved is listed as missing with the reason. A version that
// declares an installed or co-installed project incompatible is the
// plan's conflict.
ModInstallPlan plan_mod_install(const CatalogueVersion& asked, const InstalledMods& installed,
                                const ModTarget& target, const ModLookups& lookups);

struct MissingDependency {
  std::string project_id;
  std::optional<std::string> version_id;
  std::optional<std::string> name;
  std::string reason;
};

struct ModInstallResult {
  // The mod records added to the instance, the asked one first.
  std::vector<library::Json> installed;
  // Names of required mods the instance already had.
  std::vector<std::string> already_present;
  std::vector<MissingDependency> missing;

  // {installed, alreadyPresent, missing: [{projectId, name?, reason}]}.
  nlohmann::ordered_json to_json() const;
};

struct ModInstallOptions {
  // Receives kModInstallProgressEvent; may be null.
  EventSink* events = nullptr;
};

// Installs catalogue version `version_id` and what it requires into the
// instance's mods folder, each file checked against its digest before it
// lands, and adds their records. Fails, with nothing written, when the
// instance or the version cannot be read, when the asked file cannot be
// fetched whole and intact, or when an incompatible mod is installed; a
// required mod that cannot be installed is reported in `missing` instead.
Result<ModInstallResult> install_mod(library::Library& library, const std::string& instance_id,
                                     const std::string& version_id, const Endpoints& endpoints,
                                     const ModInstallOptions& options = {});

// The record of a mod installed from the catalogue. Its id follows the
// project, so installing another version replaces it.
library::Json catalogue_mod_record(const CatalogueVersion& version, const CatalogueFile& file,
                                   const std::optional<CatalogueProject>& project);

}  // namespace emberwick::content
