#include "content/modpack_update.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <system_error>

#include "content/catalogue.hpp"
#include "content/mod_updates.hpp"
#include "content/mrpack.hpp"
#include "content/pack_files.hpp"
#include "content/pack_transfer.hpp"
#include "launcher/loaders/loader.hpp"
#include "support/files.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;
using library::Json;

constexpr std::string_view kNotAModpack = "This instance was not made from a modpack";

struct PackReference {
  std::string project_id;
  std::string version_id;
};

std::string text_member(const Json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Result<PackReference> pack_of(const library::InstanceRecord& record) {
  PackReference pack{text_member(record.pack, "projectId"), text_member(record.pack, "versionId")};
  if (pack.project_id.empty()) return fail(std::string(kNotAModpack));
  return pack;
}

// A pack is published for one loader; its versions carry that loader's
// name, not the names of the loaders whose mods it may run.
std::vector<std::string> pack_loaders(const library::InstanceRecord& record) {
  if (record.loader == "vanilla") return {};
  return {record.loader};
}

// What is at `relative` now: its digest when it is a plain file, an empty
// digest (which matches nothing, so the file is kept) when it is something
// else or cannot be read, nothing when the path is free. Links are not
// followed, neither at the end nor on the way: the pack never made one, and
// a folder the player linked elsewhere (a configuration shared between
// instances, say) leads out of the instance, where nothing may be written
// or removed.
std::optional<std::string> current_digest(const fs::path& instance, const std::string& relative) {
  const fs::path path(relative);
  fs::path at = instance;
  for (auto part = path.begin(); part != path.end(); ++part) {
    at /= *part;
    std::error_code ec;
    const auto type = fs::symlink_status(at, ec).type();
    if (type == fs::file_type::not_found) return std::nullopt;
    const bool last = std::next(part) == path.end();
    // A file where a folder should be is in the way as much as a link.
    if (ec || type != (last ? fs::file_type::regular : fs::file_type::directory)) return std::string();
  }
  auto digest = sha1_file_hex(at);
  return digest ? *digest : std::string();
}

// Worlds and the launcher's own files are never part of an update.
bool wanted_override(const fs::path& relative) { return !is_untouchable_pack_path(relative.generic_string()); }

// What the installed version wrote, for an instance installed before the
// launcher kept a record of it: the installed version's own archive says
// what the pack shipped, and a file that still holds exactly those bytes
// may be replaced or removed without losing anything the player made.
// Everything else stays the player's, and so does everything when that
// archive cannot be had.
PackFiles infer_pack_files(const Catalogue& catalogue, const std::string& installed_version, const fs::path& instance,
                           const fs::path& scratch) {
  if (installed_version.empty()) return {};
  auto version = catalogue.version(installed_version);
  const CatalogueFile* archive = version ? version->main_file() : nullptr;
  if (!archive) return {};
  auto fetched = fetch_pack(archive->url, archive->sha1);
  if (!fetched) return {};
  auto index = read_pack_index(fetched->path());
  if (!index) return {};
  PackFiles shipped;
  for (const auto& file : index->files) {
    const auto placed = file.server_only ? std::nullopt : mrpack::place(file.path);
    if (placed && file.sha1) shipped[placed->relative.generic_string()] = *file.sha1;
  }
  OverrideState overrides;
  for (const std::string_view folder : mrpack::kOverrideFolders)
    if (!extract_overrides(fetched->path(), folder, scratch, overrides, wanted_override)) return {};
  for (const auto& [relative, digest] : overrides.written) shipped[relative.generic_string()] = digest;
  PackFiles files;
  for (const auto& [path, digest] : shipped)
    if (current_digest(instance, path) == digest) files[path] = digest;
  return files;
}

PackFiles read_pack_files(const Catalogue& catalogue, const std::string& installed_version, const fs::path& instance,
                          const fs::path& scratch) {
  auto text = read_whole_file(instance / kPackFilesRecord);
  if (!text) {
    if (path_exists(instance / kPackFilesRecord)) return {};
    return infer_pack_files(catalogue, installed_version, instance, scratch);
  }
  return parse_pack_files(*text);
}

// The mods folder's own files, which have records in the instance's list.
std::optional<std::string> mod_file_name(const std::string& path) {
  const auto placed = mrpack::place(path);
  if (!placed || !placed->mod || placed->relative.generic_string() != path) return std::nullopt;
  return placed->file_name;
}

// Records follow the mods the update removed and added; records of the
// player's mods, and of pack mods the player kept, are not touched.
void update_mod_records(Json& mods, const std::vector<std::string>& removed, const std::vector<std::string>& added) {
  for (const auto& path : removed) {
    const auto name = mod_file_name(path);
    if (!name) continue;
    while (Json* record = find_mod_by_file(mods, *name)) {
      const auto it = std::find_if(mods.begin(), mods.end(), [&](const Json& mod) { return &mod == record; });
      mods.erase(it);
    }
  }
  for (const auto& path : added) {
    const auto name = mod_file_name(path);
    if (!name || find_mod_by_file(mods, *name)) continue;
    mods.push_back(Json{{"id", "mrpack-" + *name},
                        {"name", mod_display_name(*name)},
                        {"version", "mrpack"},
                        {"fileName", *name},
                        {"source", "modpack"},
                        {"enabled", true}});
  }
}

// Moves `from` to `to`, making the folders it needs.
Result<void> move_into_place(const fs::path& from, const fs::path& to, const std::string& relative) {
  std::error_code ec;
  fs::create_directories(to.parent_path(), ec);
  if (!ec) fs::rename(from, to, ec);
  if (ec) return fail("Modpack update failed: " + relative + ": " + describe(ec));
  return {};
}

}  // namespace

nlohmann::ordered_json ModpackUpdate::to_json() const {
  nlohmann::ordered_json out;
  out["versionId"] = version_id;
  out["versionNumber"] = version_number;
  return out;
}

nlohmann::ordered_json ModpackUpdateResult::to_json() const {
  nlohmann::ordered_json out;
  out["versionId"] = version_id;
  out["versionNumber"] = version_number;
  out["added"] = added;
  out["updated"] = updated;
  out["removed"] = removed;
  out["kept"] = kept;
  return out;
}

Result<std::optional<ModpackUpdate>> check_modpack_update(library::Library& library, const std::string& instance_id,
                                                          const Endpoints& endpoints) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  auto record = library.instance(instance_id);
  if (!record) return fail(record.error());
  auto pack = pack_of(*record);
  if (!pack) return fail(pack.error());
  auto versions = Catalogue(endpoints).project_versions(pack->project_id, record->version, pack_loaders(*record));
  if (!versions) return fail(versions.error());
  if (versions->empty()) return std::optional<ModpackUpdate>();
  const CatalogueVersion& newest = versions->front();
  if (newest.id == pack->version_id) return std::optional<ModpackUpdate>();
  const auto installed = std::find_if(versions->begin(), versions->end(),
                                      [&](const CatalogueVersion& v) { return v.id == pack->version_id; });
  if (installed != versions->end() && !is_newer_version(newest, *installed)) return std::optional<ModpackUpdate>();
  return std::optional<ModpackUpdate>(ModpackUpdate{newest.id, newest.version_number});
}

Result<ModpackUpdateResult> update_modpack(library::Library& library, const std::string& instance_id,
                                           const std::string& version_id, const Endpoints& endpoints,
                                           const ModpackOptions& options) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  auto record = library.instance(instance_id);
  if (!record) return fail(record.error());
  auto pack = pack_of(*record);
  if (!pack) return fail(pack.error());
  const Catalogue catalogue(endpoints);
  auto version = catalogue.version(version_id);
  if (!version) return fail(version.error());
  if (version->project_id != pack->project_id)
    return fail("Version " + emberwick::quoted(version_id) + " belongs to another project than this instance's modpack");
  const CatalogueFile* archive = version->main_file();
  if (!archive) return fail("Modpack version " + version->version_number + " has no file to download");

  const PackProgress progress(options.events, instance_id);
  progress.send("preparing", "Downloading modpack...", 0, 0);
  auto fetched = fetch_pack(archive->url, archive->sha1);
  if (!fetched) return fail(fetched.error());
  auto index = read_pack_index(fetched->path());
  if (!index) return fail(index.error());

  const fs::path instance = library.instance_folder(instance_id);
  std::error_code ec;
  fs::create_directories(instance, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));
  auto staging = StagingFolder::create(instance);
  if (!staging) return fail(staging.error());

  // The new overrides are unpacked beside the instance first: what each
  // file holds decides whether it replaces the one in place.
  progress.send("preparing", "Extracting overrides...", 0, 0);
  const fs::path staged_overrides = staging->path() / "overrides";
  OverrideState overrides;
  for (const std::string_view folder : mrpack::kOverrideFolders)
    if (auto done = extract_overrides(fetched->path(), folder, staged_overrides, overrides, wanted_override); !done)
      return fail(done.error());

  PackUpdateInput input;
  input.recorded = read_pack_files(catalogue, pack->version_id, instance, staging->path() / "installed");
  for (const auto& [relative, digest] : overrides.written) input.overrides[relative.generic_string()] = digest;
  // The index record behind each of input.index, position for position.
  std::vector<const mrpack::IndexFile*> sources;
  for (const auto& file : index->files) {
    if (file.server_only) continue;
    const auto placed = mrpack::place(file.path);
    if (!placed) {
      report_skipped(file.path, "(its path leaves the instance folder)");
      continue;
    }
    input.index.push_back({placed->relative.generic_string(), file.sha1});
    sources.push_back(&file);
  }
  std::set<std::string> paths;
  for (const auto& [path, digest] : input.recorded) paths.insert(path);
  for (const auto& [path, digest] : input.overrides) paths.insert(path);
  for (const auto& file : input.index) paths.insert(file.path);
  for (const auto& path : paths)
    if (auto digest = current_digest(instance, path)) input.current[path] = *digest;

  PackUpdatePlan plan = plan_pack_update(input);

  // Every new index file lands in the staging folder first; the instance
  // changes only once all of them are there and intact.
  const fs::path ready = staging->path() / "ready";
  std::vector<PackDownload> downloads;
  for (std::size_t n = 0; n < plan.fetch.size(); ++n)
    downloads.push_back({.file = sources[plan.fetch[n]], .target = ready / std::to_string(n)});
  progress.files(0, downloads.size());
  if (!downloads.empty())
    download_pack_files(downloads, staging->path(), options.max_in_flight, progress, 0, downloads.size());
  std::size_t failed = 0;
  std::string first_failed;
  for (std::size_t n = 0; n < downloads.size(); ++n) {
    if (downloads[n].done) continue;
    if (failed++ == 0) first_failed = input.index[plan.fetch[n]].path;
  }
  if (failed > 0) {
    std::string message = "Modpack update failed: " + first_failed + " could not be downloaded";
    if (failed > 1) message += " (nor " + std::to_string(failed - 1) + " other files)";
    return fail(message + "; the instance is unchanged");
  }

  progress.send("preparing", "Applying update...", 0, 0);
  for (std::size_t n = 0; n < downloads.size(); ++n) {
    const std::string& path = input.index[plan.fetch[n]].path;
    if (auto moved = move_into_place(downloads[n].target, instance / path, path); !moved) return fail(moved.error());
    if (!plan.record.contains(path)) {
      if (auto digest = sha1_file_hex(instance / path)) plan.record[path] = *digest;
    }
  }
  for (const auto& path : plan.place)
    if (auto moved = move_into_place(staged_overrides / path, instance / path, path); !moved)
      return fail(moved.error());

  // Only now that everything new is in place do the dropped files go. One
  // that cannot be removed stays, and is told as kept.
  ModpackUpdateResult result{version->id, version->version_number, std::move(plan.added), std::move(plan.updated),
                             {}, std::move(plan.kept)};
  for (const auto& path : plan.remove) {
    fs::remove(instance / path, ec);
    if (ec) {
      result.kept.push_back(path);
    } else {
      result.removed.push_back(path);
    }
  }
  std::sort(result.kept.begin(), result.kept.end());

  if (auto written = write_file_atomic(instance / kPackFilesRecord, pack_files_text(plan.record)); !written)
    return fail("Pack record write failed: " + written.error());

  const auto loader = launcher::parse_loader(record->loader);
  const auto loader_key = loader ? launcher::pack_dependency_key(*loader) : std::nullopt;
  const auto loader_version = loader_key ? index->dependency(*loader_key) : std::nullopt;
  const auto game_version = index->dependency("minecraft");
  auto changed = library.change_instance(instance_id, [&](library::InstanceRecord& r) -> Result<void> {
    if (r.pack.is_object()) r.pack["versionId"] = version->id;
    if (loader_version && library::usable_loader_version(*loader_version)) r.loader_version = *loader_version;
    // A version the player picks by hand may be made for another game
    // version; the game it needs is held to the same plain-name rule.
    if (game_version && library::usable_loader_version(*game_version)) r.version = *game_version;
    update_mod_records(r.mods, result.removed, result.added);
    return {};
  });
  if (!changed) return fail(changed.error());
  return result;
}

}  // namespace emberwick::content
