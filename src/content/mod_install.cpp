/*
 * Installs one catalogue version into an instance's mods folder together with the projects it
 * requires. The instance's records and jars are read first, then a plan is worked out from them
 * and the catalogue, and only then is the mods folder touched. A conflict stops the install before
 * that point, while a dependency that cannot be had is reported and the rest goes on. Each file is
 * staged under a temporary name, checked and renamed into place. The instance record is changed
 * after the last file has landed, and the jars it used to name are deleted after that.
 */
#include "content/mod_install.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <set>
#include <system_error>

#include "net/download.hpp"
#include "support/files.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;
using library::Json;

// The two dependency types acted on here: required ones widen the plan, incompatible ones can
// refuse it. Other types are passed over.
constexpr std::string_view kRequired = "required";
constexpr std::string_view kIncompatible = "incompatible";

// Joins the names for a sentence: "fabric" and "quilt" give "fabric or quilt", and an empty list
// gives an empty text.
std::string loaders_text(const std::vector<std::string>& loaders) {
  std::string out;
  for (const auto& loader : loaders) out += (out.empty() ? "" : " or ") + loader;
  return out;
}

// Why no version of a project could be chosen, in the player's words.
std::string no_version_reason(const ModTarget& target) {
  std::string reason = "No version for Minecraft " + target.game_version;
  if (!target.loaders.empty()) reason += " with " + loaders_text(target.loaders);
  return reason;
}

// The walk over required dependencies, one project at a time.
class Planner {
 public:
  // Keeps references to all three arguments, so they must outlive the planner. plan_mod_install
  // builds one for a single run, and run moves the plan out, so a planner is not reusable.
  Planner(const InstalledMods& installed, const ModTarget& target, const ModLookups& lookups)
      : installed_(installed), target_(target), lookups_(lookups) {}

  // Walks breadth first from the asked version. Its project goes straight into seen_ instead of
  // through claim, because claim would stop at an installed copy and another version of the same
  // mod could then not replace it.
  ModInstallPlan run(const CatalogueVersion& asked) {
    seen_.insert(asked.project_id);
    const CatalogueFile* file = asked.main_file();
    if (const std::string* present = file ? installed_.same_file(*file) : nullptr)
      plan_.already_present.push_back({asked.project_id, *present, false});
    else
      plan_.install.push_back(asked);
    // Queued even when its file is already there, so dependencies missing from an earlier install
    // are still found.
    queue_.push_back(&asked);
    while (!queue_.empty()) {
      const CatalogueVersion* version = queue_.front();
      queue_.pop_front();
      for (const auto& dependency : version->dependencies)
        if (dependency.type == kRequired) require(dependency);
    }
    // Has to wait until the queue is empty, since planned versions are also compared with one
    // another.
    find_conflict(asked.project_id);
    return std::move(plan_);
  }

 private:
  // Settles one required dependency: a pinned version is taken as it is, otherwise the first
  // version listed for the project is chosen, and with neither id nothing is done. A failed lookup
  // becomes an entry in the missing list and does not end the walk.
  void require(const CatalogueDependency& dependency) {
    // Claimed before any lookup, so two mods that require each other end the walk instead of
    // circling, and a project wanted by several mods is looked up and reported once.
    if (dependency.project_id && !claim(*dependency.project_id)) return;
    std::optional<CatalogueVersion> chosen;
    if (dependency.version_id) {
      auto version = lookups_.version(*dependency.version_id);
      if (!version) return missing(dependency, version.error());
      chosen = std::move(*version);
      // A pinned version names its project only once read.
      if (!dependency.project_id && !claim(chosen->project_id)) return;
    } else if (dependency.project_id) {
      auto versions = lookups_.project_versions(*dependency.project_id);
      if (!versions) return missing(dependency, versions.error());
      if (versions->empty()) return missing(dependency, no_version_reason(target_));
      chosen = std::move(versions->front());
    } else {
      return;
    }
    // Catches a jar whose bytes are in the folder although no entry there names its project. Such
    // a version is not queued, so its own dependencies are not followed.
    const CatalogueFile* file = chosen->main_file();
    if (const std::string* present = file ? installed_.same_file(*file) : nullptr) {
      plan_.already_present.push_back({chosen->project_id, *present, false});
      return;
    }
    // The plan gets a copy while the queue points into kept_. A deque leaves its elements where
    // they are on push_back, whereas plan_.install is free to move its own as it grows, which
    // would leave the queued pointers dangling.
    kept_.push_back(std::move(*chosen));
    plan_.install.push_back(kept_.back());
    queue_.push_back(&kept_.back());
  }

  // Marks a project as handled; false when it was already, or when the
  // instance holds it (then it is reported as present).
  bool claim(const std::string& project_id) {
    if (!seen_.insert(project_id).second) return false;
    if (const InstalledMod* mod = installed_.by_project(project_id)) {
      plan_.already_present.push_back({project_id, mod->name, mod->recorded});
      return false;
    }
    return true;
  }

  // The project id is left empty when the dependency gave only a version, and callers test for
  // that before looking up a title.
  void missing(const CatalogueDependency& dependency, std::string reason) {
    // Without a project there is nothing else to name it by.
    if (!dependency.project_id && dependency.version_id)
      reason = "Version " + *dependency.version_id + ": " + reason;
    plan_.missing.push_back({dependency.project_id.value_or(""), dependency.version_id, std::move(reason)});
  }

  // Compares by project, so any version of the other project counts. Only what the planned
  // versions declare is read, and the first clash found is the one reported.
  void find_conflict(const std::string& asked_project) {
    std::set<std::string> planned;
    for (const auto& version : plan_.install) planned.insert(version.project_id);
    for (const auto& version : plan_.install) {
      for (const auto& dependency : version.dependencies) {
        if (dependency.type != kIncompatible) continue;
        std::optional<std::string> other = dependency.project_id;
        if (!other && dependency.version_id) {
          // An incompatible version that cannot be read cannot be compared either.
          if (auto read = lookups_.version(*dependency.version_id)) other = read->project_id;
        }
        // A version that names its own project as incompatible would otherwise clash with itself.
        if (!other || *other == version.project_id) continue;
        const InstalledMod* mod = installed_.by_project(*other);
        // The asked project's own record is about to be replaced.
        if (mod && *other == asked_project) mod = nullptr;
        // An installed mod is reported under the name the instance knows it by. A clash inside the
        // plan carries no such name, which leaves install_mod to find a title.
        if (mod) {
          plan_.conflict = PlannedConflict{version.project_id, version.name, *other, mod->name};
          return;
        }
        if (planned.contains(*other)) {
          plan_.conflict = PlannedConflict{version.project_id, version.name, *other, std::nullopt};
          return;
        }
      }
    }
  }

  const InstalledMods& installed_;
  const ModTarget& target_;
  const ModLookups& lookups_;
  ModInstallPlan plan_;
  std::set<std::string> seen_;
  // Stable storage for the versions the queue points at.
  std::deque<CatalogueVersion> kept_;
  // Points at the caller's asked version or into kept_, and owns nothing.
  std::deque<const CatalogueVersion*> queue_;
};

// --- Reading what the instance holds -------------------------------------------

bool is_mod_file(const std::string& name) {
  // Takes "Foo.JAR" and "foo.jar.disabled" alike. The leading dot rules out hidden files, which
  // includes the names staging_path makes.
  const std::string lower = ascii_lower(name);
  return !lower.starts_with(".") && (lower.ends_with(".jar") || lower.ends_with(".jar.disabled"));
}

std::optional<std::string> string_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The instance's records, and every jar of its mods folder with its digest.
// Jars no record names are looked up in the catalogue by digest, so a mod
// the player dropped in by hand counts too; when the lookup fails they
// still count as files.
InstalledMods read_installed(const library::InstanceRecord& record, const fs::path& mods, const Catalogue& catalogue) {
  // Recorded mods are added before the jars found by digest, so by_project, which returns its
  // first match, prefers the recorded entry.
  InstalledMods installed;
  std::set<std::string> recorded_files;
  for (const auto& mod : record.mods) {
    if (!mod.is_object()) continue;
    InstalledMod entry;
    entry.name = string_member(mod, "name").value_or(string_member(mod, "id").value_or(""));
    entry.project_id = string_member(mod, "sourceId");
    entry.file_name = string_member(mod, "fileName").value_or("");
    entry.recorded = true;
    recorded_files.insert(entry.file_name);
    installed.mods.push_back(std::move(entry));
  }
  std::vector<std::string> unrecorded;
  std::error_code ec;
  // A mods folder that does not exist sets ec and the loop is skipped, so a new instance simply
  // reads as having no jars.
  for (fs::directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    if (!is_mod_file(name) || !it->is_regular_file(ec)) continue;
    auto digest = sha1_file_hex(it->path());
    if (!digest) continue;
    installed.digests[*digest] = name;
    if (!recorded_files.contains(name)) unrecorded.push_back(*digest);
  }
  if (!unrecorded.empty()) {
    // One request covers all the unrecorded digests. If it fails, the entries have no project id,
    // but same_file can still match them through digests.
    auto known = catalogue.versions_by_hash(unrecorded, "sha1");
    for (const auto& digest : unrecorded) {
      InstalledMod entry;
      entry.name = installed.digests[digest];
      entry.file_name = entry.name;
      if (known) {
        if (auto found = known->find(digest); found != known->end()) entry.project_id = found->second.project_id;
      }
      installed.mods.push_back(std::move(entry));
    }
  }
  return installed;
}

// --- Landing files ---------------------------------------------------------------

// A name the folder's temporary-file sweep recognises as this process's, so
// a crash leaves nothing that a later write would not clear away.
fs::path staging_path(const fs::path& folder, const std::string& file_name) {
  // The process id and this counter keep concurrent stagings of one file apart. For "foo.jar",
  // process 4242 and a counter of 7 the name is ".foo.jar.part-4242-000007". The modulo holds the
  // number to six digits, which fit the buffer with their terminator.
  static std::atomic<unsigned> counter{0};
  char unique[8];
  std::snprintf(unique, sizeof unique, "%06u", counter.fetch_add(1) % 1000000u);
  return folder / ("." + file_name + ".part-" + std::to_string(::getpid()) + "-" + unique);
}

// Whether a file can be fetched and checked at all: a plain name and a
// digest to hold its body against.
Result<void> check_landable(const CatalogueVersion& version, const CatalogueFile* file, const std::string& name) {
  // Must pass before land_file, which checks neither the name nor that a digest exists. A
  // malformed digest counts as none.
  if (!file) return fail(name + " has no file to download");
  if (auto ok = check_file_name(file->filename); !ok) return fail(ok.error());
  const bool sha512 = file->sha512 && is_sha512_hex(*file->sha512);
  const bool sha1 = file->sha1 && is_sha1_hex(*file->sha1);
  if (!sha512 && !sha1) return fail("Modrinth gives no digest for " + file->filename + " of " + version.name);
  return {};
}

// Downloads `file` beside its place and renames it in only once its SHA-512
// (else its SHA-1) is the one the catalogue published.
Result<void> land_file(const CatalogueFile& file, const fs::path& mods) {
  const fs::path staging = staging_path(mods, file.filename);
  // The SHA-1 is handed to the download, while the SHA-512 is computed below from the staged file.
  std::optional<std::string> sha1;
  if (file.sha1 && is_sha1_hex(*file.sha1)) sha1 = file.sha1;
  const auto downloaded = net::download_file({file.url, staging, sha1});
  if (!downloaded) return fail(net::describe(downloaded.error()));
  std::error_code ec;
  if (file.sha512 && is_sha512_hex(*file.sha512)) {
    auto actual = sha512_file_hex(staging);
    if (!actual || *actual != ascii_lower(*file.sha512)) {
      fs::remove(staging, ec);
      if (!actual) return fail("Read failed: " + actual.error());
      return fail("Download failed: " + file.filename + " from " + file.url + " has SHA-512 " + *actual +
                  ", expected " + ascii_lower(*file.sha512));
    }
  }
  // The rename stays within one folder and replaces an earlier file of that name, so the game
  // finds either the old jar or the complete new one.
  fs::rename(staging, mods / file.filename, ec);
  if (ec) {
    // A second error code, so that the cleanup does not overwrite the rename's error before it is
    // described.
    std::error_code ignored;
    fs::remove(staging, ignored);
    return fail("Write failed: " + describe(ec));
  }
  return {};
}

// Sent with done false for each planned file, then with done true once that file has landed. A
// file that fails gets no second event.
void tell(EventSink* events, const std::string& instance_id, const std::string& name, bool done) {
  if (!events) return;
  nlohmann::ordered_json payload;
  payload["instanceId"] = instance_id;
  payload["name"] = name;
  payload["done"] = done;
  events->emit(kModInstallProgressEvent, payload);
}

}  // namespace

// The pointer leads into mods and holds only while that vector is unchanged.
const InstalledMod* InstalledMods::by_project(std::string_view project_id) const {
  for (const auto& mod : mods)
    if (mod.project_id && *mod.project_id == project_id) return &mod;
  return nullptr;
}

// Returns the name on disk of the jar with this SHA-1. A catalogue file without one cannot be
// matched and counts as absent.
const std::string* InstalledMods::same_file(const CatalogueFile& file) const {
  if (!file.sha1) return nullptr;
  const auto found = digests.find(*file.sha1);
  return found == digests.end() ? nullptr : &found->second;
}

ModInstallPlan plan_mod_install(const CatalogueVersion& asked, const InstalledMods& installed,
                                const ModTarget& target, const ModLookups& lookups) {
  return Planner(installed, target, lookups).run(asked);
}

nlohmann::ordered_json ModInstallResult::to_json() const {
  nlohmann::ordered_json out;
  // Set to an array up front, because an untouched value would be written as null when nothing was
  // installed.
  out["installed"] = nlohmann::ordered_json::array();
  for (const auto& record : installed) out["installed"].push_back(record);
  out["alreadyPresent"] = already_present;
  out["missing"] = nlohmann::ordered_json::array();
  for (const auto& item : missing) {
    nlohmann::ordered_json entry;
    entry["projectId"] = item.project_id;
    if (item.name) entry["name"] = *item.name;
    entry["reason"] = item.reason;
    out["missing"].push_back(std::move(entry));
  }
  return out;
}

// The id depends on the project alone, so "abc" gives "modrinth-abc" for every version of it, and
// that is how install_mod finds the record to replace. read_installed later reads sourceId and
// fileName back.
Json catalogue_mod_record(const CatalogueVersion& version, const CatalogueFile& file,
                          const std::optional<CatalogueProject>& project) {
  Json record;
  record["id"] = "modrinth-" + version.project_id;
  record["name"] = project && !project->title.empty() ? project->title : version.name;
  record["version"] = version.version_number;
  record["fileName"] = file.filename;
  record["source"] = "modrinth";
  record["sourceId"] = version.project_id;
  record["enabled"] = true;
  if (project && project->icon_url) record["iconUrl"] = *project->icon_url;
  return record;
}

Result<ModInstallResult> install_mod(library::Library& library, const std::string& instance_id,
                                     const std::string& version_id, const Endpoints& endpoints,
                                     const ModInstallOptions& options) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  auto record = library.instance(instance_id);
  if (!record) return fail(record.error());
  const Catalogue catalogue(endpoints);
  auto asked = catalogue.version(version_id);
  if (!asked) return fail(asked.error());

  const fs::path mods = library.instance_folder(instance_id) / "mods";
  const InstalledMods installed = read_installed(*record, mods, catalogue);
  // The lookups below capture this by reference, so it has to be declared before them and live as
  // long.
  const ModTarget target{record->version, catalogue_loaders(record->loader)};
  const ModLookups lookups{
      .version = [&](const std::string& id) { return catalogue.version(id); },
      .project_versions = [&](const std::string& project) {
        return catalogue.project_versions(project, target.game_version, target.loaders);
      }};
  ModInstallPlan plan = plan_mod_install(*asked, installed, target, lookups);

  // Names and icons are a nicety: without them the versions' names serve.
  std::set<std::string> wanted;
  for (const auto& version : plan.install) wanted.insert(version.project_id);
  for (const auto& item : plan.missing)
    if (!item.project_id.empty()) wanted.insert(item.project_id);
  // Recorded mods already have a name from the instance, so no title is fetched for them.
  for (const auto& item : plan.already_present)
    if (!item.recorded) wanted.insert(item.project_id);
  if (plan.conflict) wanted.insert({plan.conflict->project_id, plan.conflict->other_project_id});
  std::map<std::string, CatalogueProject> projects;
  if (auto read = catalogue.projects({wanted.begin(), wanted.end()}))
    for (auto& project : *read) projects.emplace(project.id, std::move(project));
  const auto project_of = [&](const std::string& id) -> std::optional<CatalogueProject> {
    const auto found = projects.find(id);
    if (found == projects.end()) return std::nullopt;
    return found->second;
  };
  // Falls back both when the project was not read and when its title is empty.
  const auto title_of = [&](const std::string& id, const std::string& fallback) {
    const auto found = projects.find(id);
    return found != projects.end() && !found->second.title.empty() ? found->second.title : fallback;
  };

  // Checked before the mods folder is created or anything is fetched, so a refusal leaves the
  // instance untouched.
  if (plan.conflict) {
    const auto& conflict = *plan.conflict;
    const std::string other = conflict.other_installed_name
                                  ? *conflict.other_installed_name
                                  : title_of(conflict.other_project_id, conflict.other_project_id);
    return fail(title_of(conflict.project_id, conflict.version_name) + " cannot be used with " + other);
  }

  ModInstallResult result;
  for (const auto& item : plan.already_present)
    result.already_present.push_back(item.recorded ? item.name : title_of(item.project_id, item.name));
  for (const auto& item : plan.missing) {
    std::optional<std::string> name;
    if (auto project = project_of(item.project_id)) name = project->title;
    result.missing.push_back({item.project_id, item.version_id, name, item.reason});
  }

  // The asked file must land for anything to happen; the others only add to it.
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return fail("Failed to create mods dir: " + describe(ec));
  std::vector<Json> landed;
  // All the files are announced before the first download begins, so a listener knows the whole
  // set from the start.
  for (std::size_t i = 0; i < plan.install.size(); ++i) {
    const CatalogueVersion& version = plan.install[i];
    const std::string name = title_of(version.project_id, version.name);
    tell(options.events, instance_id, name, false);
  }
  for (std::size_t i = 0; i < plan.install.size(); ++i) {
    const CatalogueVersion& version = plan.install[i];
    // Unless its file was already present, the asked version is first in the plan, so its failure
    // returns before any dependency has been downloaded.
    const bool is_asked = version.id == asked->id;
    const std::string name = title_of(version.project_id, version.name);
    const CatalogueFile* file = version.main_file();
    auto done = check_landable(version, file, name);
    if (done) done = land_file(*file, mods);
    if (!done) {
      if (is_asked) return fail(done.error());
      result.missing.push_back({version.project_id, version.id, name, done.error()});
      continue;
    }
    tell(options.events, instance_id, name, true);
    landed.push_back(catalogue_mod_record(version, *file, project_of(version.project_id)));
  }
  // Reached with nothing landed when the asked file was already there and no dependency was added.
  // The result still lists what was present or missing, and the record is not rewritten.
  if (landed.empty()) return result;

  std::vector<std::string> replaced_files;
  auto written = library.change_instance(instance_id, [&](library::InstanceRecord& r) -> Result<void> {
    for (const auto& mod : landed) {
      const std::string id = mod["id"].get<std::string>();
      // Overwriting the entry keeps its place in the list and avoids a duplicate. If the file went
      // from "a-1.jar" to "a-2.jar", "a-1.jar" is noted for removal; if the name is unchanged, the
      // rename has already replaced the old file and removing it would delete the new one.
      if (Json* existing = library::find_mod(r, id)) {
        // Another version of the same project: its file goes once the new one is in place.
        if (auto old = string_member(*existing, "fileName"); old && *old != mod["fileName"].get<std::string>())
          replaced_files.push_back(*old);
        *existing = mod;
      } else {
        r.mods.push_back(mod);
      }
    }
    return {};
  });
  if (!written) return fail(written.error());
  // Runs only after the record was written, so a failed write does not leave it naming a deleted
  // jar.
  for (const auto& old : replaced_files) {
    // The name comes from the stored record, so it is checked before being joined to the folder. A
    // name that fails is skipped, and a removal that fails does not undo the install.
    if (!check_file_name(old)) continue;
    fs::remove(mods / old, ec);
  }
  result.installed = std::move(landed);
  return result;
}

}  // namespace emberwick::content
