/*
 * Finds newer catalogue versions for the mod files in an instance's folder and swaps them in. Both
 * commands begin with a survey: hash the files, ask the catalogue about the digests, complete the
 * instance's records. A check then compares versions and stops there. An update turns the same
 * findings into a plan, downloads the new files, removes the old ones, rewrites the records and
 * finally installs newly required mods. A file's SHA-1 is the key that joins it to the findings,
 * and its name without ".disabled" joins it to its record. ModUpdateMemory, when given, carries
 * digests and findings from one run to the next.
 */
#include "content/mod_updates.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>

#include "content/mod_install.hpp"
#include "net/download.hpp"
#include "support/files.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"
#include "support/work_pool.hpp"

namespace emberwick::content {
namespace fs = std::filesystem;
using library::Json;

namespace {

// Both suffixes are compared case-sensitively, so "a.JAR" is not taken for a mod file.
constexpr std::string_view kJar = ".jar";
constexpr std::string_view kDisabled = ".disabled";
// Sent with both digest requests; it has to name the same digest that hash_file computes.
constexpr std::string_view kAlgorithm = "sha1";

// The file's name with neither ".disabled" nor ".jar": what a pack's records
// carry as a name, and what a file without a better one is shown as.
std::string file_stem(std::string_view file_name) {
  // The ".disabled" suffix has to go first, as it hides the ".jar" before it: "a.jar.jar.disabled"
  // becomes "a.jar.jar", and the loop then leaves "a".
  std::string stem = enabled_name(file_name);
  while (stem.ends_with(kJar)) stem.resize(stem.size() - kJar.size());
  return stem;
}

// An absent key, a value that is not a string and an empty string all count as missing. When this
// returns false, the key holds a non-empty string, which callers rely on to read it without a
// further check.
bool missing_text(const Json& mod, const char* key) {
  const auto found = mod.find(key);
  return found == mod.end() || !found->is_string() || found->get_ref<const std::string&>().empty();
}

// A name that is only the file's own, as a pack's records carry until the
// catalogue has been asked about their files.
bool lacks_name(const Json& mod) {
  // A name beside a sourceId is taken as real even if it equals the file's stem. Without a
  // sourceId, the name "foo-1.2" on the file "foo-1.2.jar" counts as lacking.
  if (missing_text(mod, "name")) return true;
  if (!missing_text(mod, "sourceId")) return false;
  const auto file = mod.find("fileName");
  return file != mod.end() && file->is_string() &&
         mod["name"].get_ref<const std::string&>() == file_stem(file->get_ref<const std::string&>());
}

// An icon never looked up. A project without one leaves null behind, so
// that it is not asked about again.
bool lacks_icon(const Json& mod) {
  const auto found = mod.find("iconUrl");
  // Null gives false here, which is what stops a project without an icon from being asked about at
  // each check.
  return found == mod.end() || (found->is_string() && found->get_ref<const std::string&>().empty());
}

// The pointer leads into the map, so it holds as long as the map lives and the entry is not
// erased. Null means the catalogue gave no version for that digest.
const CatalogueVersion* found_in(const std::map<std::string, CatalogueVersion>& versions, const std::string& sha1) {
  const auto found = versions.find(sha1);
  return found == versions.end() ? nullptr : &found->second;
}

// Null is an ordinary answer here: the map holds just the projects that were asked about and
// found.
const CatalogueProject* found_in(const std::map<std::string, CatalogueProject>& projects, const std::string& id) {
  const auto found = projects.find(id);
  return found == projects.end() ? nullptr : &found->second;
}

// Fills in what a record lacks and the catalogue knows; true when anything
// changed.
bool fill_details(Json& mod, const std::string& project_id, const CatalogueProject* project) {
  bool changed = false;
  // An empty title never replaces a name, so the record keeps what it had.
  if (project != nullptr && lacks_name(mod) && !project->title.empty()) {
    mod["name"] = project->title;
    changed = true;
  }
  if (project != nullptr && lacks_icon(mod)) {
    // Null is written on purpose when the project has no icon: it marks the question as answered
    // for lacks_icon.
    mod["iconUrl"] = project->icon_url ? Json(*project->icon_url) : Json(nullptr);
    changed = true;
  }
  // Comes after the name on purpose: lacks_name accepts any non-empty name once a sourceId is
  // there, so setting it earlier would keep a name that is merely the file's stem.
  if (missing_text(mod, "sourceId") && !project_id.empty()) {
    mod["sourceId"] = project_id;
    changed = true;
  }
  return changed;
}

// The is_object test has to come first, because value() throws on JSON that is not an object.
bool has_mod_id(const Json& mods, const std::string& id) {
  return std::any_of(mods.begin(), mods.end(), [&](const Json& mod) {
    return mod.is_object() && mod.value("id", std::string()) == id;
  });
}

// A record for a known file that had none, made as a catalogue install
// makes one; false when its project already has a record under that id.
bool add_record(Json& mods, std::string_view file_name, bool enabled, const CatalogueVersion& version,
                const CatalogueProject* project) {
  // The id is built from the project, not the file: project "abc" gives "modrinth-abc". Two
  // unrecorded files of one project therefore yield one record, for whichever comes first.
  const std::string id = "modrinth-" + version.project_id;
  if (has_mod_id(mods, id)) return false;
  Json mod{{"id", id},
           {"name", project != nullptr && !project->title.empty() ? project->title : file_stem(file_name)},
           {"version", version.version_number},
           {"fileName", enabled_name(file_name)},
           {"source", "modrinth"},
           {"sourceId", version.project_id},
           {"enabled", enabled}};
  // With no project known the key is left out altogether, not set to null, so lacks_icon still
  // holds and a later check asks again.
  if (project != nullptr) mod["iconUrl"] = project->icon_url ? Json(*project->icon_url) : Json(nullptr);
  mods.push_back(std::move(mod));
  return true;
}

// Returns -1 for anything but an ASCII digit, whatever the locale, so callers can test the sign.
int digit(char c) { return c >= '0' && c <= '9' ? c - '0' : -1; }

// `count` decimal digits at `at`, or -1.
int number_at(std::string_view text, std::size_t at, std::size_t count) {
  // Checked before any character is read, so callers may pass a position near or past the end and
  // get -1 instead of reading beyond the text.
  if (at + count > text.size()) return -1;
  int value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const int d = digit(text[at + i]);
    if (d < 0) return -1;
    // For "2024-05" with at 5 and count 2 this goes 0, then 5. The callers ask for at most four
    // digits, which an int holds easily.
    value = value * 10 + d;
  }
  return value;
}

// The error number comes in as a value because building the message may itself change errno.
std::string describe_io(const fs::path& file, int err) {
  return "Failed to read mod file " + emberwick::quoted(path_text(file.filename())) + ": " + describe_errno(err);
}

// Device and inode tell a replaced file from the old one under the same name; size and
// modification time tell one rewritten in place. Seconds and nanoseconds are joined into one
// number: 5 s and 7 ns become 5000000007.
FileIdentity identity_of(const struct stat& info) {
  return {static_cast<std::uintmax_t>(info.st_dev), static_cast<std::uintmax_t>(info.st_ino),
          static_cast<std::uintmax_t>(info.st_size),
          static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

// Hashes one file in pieces; its identity must not change meanwhile, or the
// digest might belong to neither its old nor its new bytes.
Result<std::pair<FileIdentity, std::string>> hash_file(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(describe_io(file, errno));
  // Closes the descriptor on each way out below, the error returns included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat before {};
  // Asks the open descriptor, not the path, so the identity is that of the file being read even if
  // another file takes over its name meanwhile.
  if (::fstat(fd, &before) != 0) return fail(describe_io(file, errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  // One mebibyte (1048576 bytes) at a time, so memory use does not grow with the size of the jar.
  constexpr std::size_t kPiece = 1u << 20;
  // The buffer is left uninitialised, as read() fills it and just the `got` bytes it reports are
  // hashed.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kPiece);
  Sha1 sha1;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kPiece);
    // A signal interrupted the call before any data came; the read is simply repeated. This must
    // precede the general error test below.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(describe_io(file, errno));
    if (got == 0) break;
    sha1.update(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0) return fail(describe_io(file, errno));
  // Fails instead of returning a doubtful digest, which hash_mod_files would otherwise remember
  // under this identity.
  if (!(identity_of(before) == identity_of(after)))
    return fail("Failed to read mod file " + emberwick::quoted(path_text(file.filename())) + ": it changed while being read");
  // Identity and digest are returned together so that the memory can store them as a pair.
  return std::pair{identity_of(after), sha1.hex_digest()};
}

// Sorted and without repeats, so two copies of one jar are asked about once: [b, a, b] becomes [a,
// b].
std::vector<std::string> hashes_of(const std::vector<ModFile>& files) {
  std::vector<std::string> hashes;
  for (const auto& file : files) hashes.push_back(file.sha1);
  std::sort(hashes.begin(), hashes.end());
  hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
  return hashes;
}

// The catalogue's two answers, asked side by side: neither depends on the
// other, so the check waits for one round trip instead of two.
Result<ModFindings> ask_catalogue(const Catalogue& catalogue, const std::vector<std::string>& hashes,
                                  const std::string& game_version, const std::vector<std::string>& loaders) {
  // An empty mods folder needs no request at all; empty findings are a valid answer.
  if (hashes.empty()) return ModFindings{};
  // The launch policy forces a separate thread; the default one could defer this request until
  // get() and lose the overlap. The lambda borrows this function's arguments, which is sound
  // because a future from std::async waits for its task when destroyed.
  auto current = std::async(std::launch::async, [&] { return catalogue.versions_by_hash(hashes, kAlgorithm); });
  auto latest = catalogue.latest_by_hash(hashes, kAlgorithm, loaders, {game_version});
  // Waits for the other thread before either answer is examined. If both requests failed, the
  // error of this one is reported.
  auto known = current.get();
  if (!known) return fail(known.error());
  if (!latest) return fail(latest.error());
  return ModFindings{std::move(*known), std::move(*latest)};
}

std::map<std::string, CatalogueProject> describe_projects(const Catalogue& catalogue,
                                                          const std::vector<std::string>& ids) {
  std::map<std::string, CatalogueProject> projects;
  if (ids.empty()) return projects;
  // Names and icons only make the list look better: without them the files
  // still show under their own names, so a failed lookup stops nothing.
  auto found = catalogue.projects(ids);
  // Ids the catalogue did not answer for are just absent from the map, which callers read through
  // found_in as null.
  if (found)
    for (auto& project : *found) projects.emplace(project.id, std::move(project));
  return projects;
}

// What a check and an update both start from: the instance, its files and
// what the catalogue says about them (remembered findings when recent), with
// records completed as a check completes them.
struct Survey {
  // The record as completed and written back, not as first read.
  library::InstanceRecord record;
  fs::path mods_folder;
  std::vector<ModFile> files;
  ModFindings findings;
  // Holds just projects worth describing at this point, those of files with no record or an
  // incomplete one; a project missing here is normal.
  std::map<std::string, CatalogueProject> projects;
};

// `reuse_findings` permits remembered catalogue answers. A check passes false and so asks afresh;
// an update passes true, so that it can act on what the preceding check showed without asking
// again.
Result<Survey> survey(const ModUpdateContext& context, const std::string& instance_id, bool reuse_findings) {
  auto record = context.library.instance(instance_id);
  if (!record) return fail(record.error());
  Survey out;
  out.record = std::move(*record);
  out.mods_folder = context.library.instance_folder(instance_id) / "mods";
  auto files = hash_mod_files(out.mods_folder, context.memory);
  if (!files) return fail(files.error());
  out.files = std::move(*files);

  const std::vector<std::string> hashes = hashes_of(out.files);
  const std::vector<std::string> loaders = catalogue_loaders(out.record.loader);
  std::optional<ModFindings> kept;
  // The memory is optional. It returns findings just when they fit this game version, these
  // loaders and all of these digests.
  if (reuse_findings && context.memory != nullptr)
    kept = context.memory->findings(instance_id, out.record.version, loaders, hashes);
  if (kept) {
    out.findings = std::move(*kept);
  } else {
    auto findings = ask_catalogue(Catalogue(context.endpoints), hashes, out.record.version, loaders);
    if (!findings) return fail("Failed to check for mod updates: " + findings.error());
    out.findings = std::move(*findings);
    // The question is stored with the answer, so that a later survey can tell whether the answer
    // still covers its files.
    if (context.memory != nullptr)
      context.memory->keep_findings(instance_id,
                                    {out.record.version, loaders, std::set<std::string>(hashes.begin(), hashes.end())},
                                    out.findings);
  }

  out.projects =
      describe_projects(Catalogue(context.endpoints), projects_to_describe(out.record.mods, out.files, out.findings));
  // Tried on a copy first, so that an instance whose records need nothing is not written at each
  // check.
  Json completed = out.record.mods;
  if (complete_mod_records(completed, out.files, out.findings, out.projects)) {
    // The completion runs again on the record the library hands in, instead of pasting `completed`
    // over it, so whatever that record holds by then is kept.
    auto changed = context.library.change_instance(instance_id, [&](library::InstanceRecord& r) -> Result<void> {
      complete_mod_records(r.mods, out.files, out.findings, out.projects);
      return {};
    });
    if (!changed) return fail(changed.error());
    // From here on the callers see the records with names and ids filled in, which mod_names
    // depends on.
    out.record = std::move(*changed);
  }
  return out;
}

void send_progress(const ModUpdateContext& context, const std::string& instance_id, const std::string& file_name,
                   bool done) {
  // Progress is optional: with no sink, nothing is built or sent.
  if (context.events == nullptr) return;
  nlohmann::ordered_json payload;
  payload["instanceId"] = instance_id;
  payload["fileName"] = file_name;
  payload["done"] = done;
  context.events->emit(kModUpdateProgressEvent, payload);
}

// The projects the instance holds: those of its records and of the files
// the catalogue knows.
std::set<std::string> held_projects(const Json& mods, const std::vector<ModFile>& files, const ModFindings& findings) {
  // Files and records complement each other: a record without a sourceId can still count through
  // its file's digest, and a record of a file the catalogue does not know counts through its
  // sourceId.
  std::set<std::string> held;
  for (const auto& file : files)
    if (const CatalogueVersion* current = found_in(findings.current, file.sha1)) held.insert(current->project_id);
  if (mods.is_array())
    for (const auto& mod : mods)
      if (mod.is_object() && !missing_text(mod, "sourceId")) held.insert(mod["sourceId"].get<std::string>());
  return held;
}

// Whether `version` requires a mod the instance does not hold. A
// requirement named by its version alone is checked by the install itself.
bool needs_new_mods(const CatalogueVersion& version, const std::set<std::string>& held) {
  return std::any_of(version.dependencies.begin(), version.dependencies.end(), [&](const CatalogueDependency& d) {
    // When both ids are given the project decides. With a version id alone the answer is yes,
    // leaving the decision to install_mod; with neither id the requirement is passed over.
    return d.type == "required" && (d.project_id ? !held.contains(*d.project_id) : d.version_id.has_value());
  });
}

// Takes entries of whatever kind, folders too, since a downloaded file could clash with any of
// them by name.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return names;
}

}  // namespace

// --- File names ---------------------------------------------------------------

bool is_disabled_name(std::string_view name) { return name.ends_with(kDisabled); }

// Accepts "a.jar" and "a.jar.disabled". Changing `name` here just narrows the local view.
bool is_mod_file_name(std::string_view name) {
  if (!is_plain_name(name)) return false;
  if (is_disabled_name(name)) name.remove_suffix(kDisabled.size());
  // Strictly longer, so a bare ".jar" or ".jar.disabled" with nothing in front is refused.
  return name.size() > kJar.size() && name.ends_with(kJar);
}

// Removes one suffix at most and returns other names unchanged. Records and reported outcomes use
// this form, so switching a mod off does not break the link to its record.
std::string enabled_name(std::string_view name) {
  if (is_disabled_name(name)) name.remove_suffix(kDisabled.size());
  return std::string(name);
}

// --- What the catalogue says about the files ----------------------------------

nlohmann::ordered_json ModUpdate::to_json() const {
  nlohmann::ordered_json out;
  out["fileName"] = file_name;
  out["projectId"] = project_id;
  out["name"] = name;
  out["currentVersion"] = current_version;
  out["newVersionId"] = new_version_id;
  out["newVersion"] = new_version;
  out["enabled"] = enabled;
  return out;
}

nlohmann::ordered_json ModUpdateCheck::to_json() const {
  nlohmann::ordered_json out;
  // Set to an array up front, so that a check without updates gives [] and not a missing key.
  out["updates"] = nlohmann::ordered_json::array();
  for (const auto& update : updates) out["updates"].push_back(update.to_json());
  out["unknown"] = unknown;
  return out;
}

// Microseconds since 1970-01-01 UTC, or nothing when the text deviates from the format. For
// example, 1970-01-02T00:00:00.5Z gives 86400500000. The 20-character minimum is the 19 of date
// and time plus a Z, and it makes the fixed positions below readable.
std::optional<std::int64_t> published_time(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then Z or ±HH:MM.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':')
    return std::nullopt;
  const int year = number_at(text, 0, 4), month = number_at(text, 5, 2), day = number_at(text, 8, 2);
  const int hour = number_at(text, 11, 2), minute = number_at(text, 14, 2), second = number_at(text, 17, 2);
  // number_at gives -1 for non-digits, which the tests below zero catch. Second 60 is let through
  // for leap seconds and counts as the start of the next minute.
  if (year < 0 || month < 0 || day < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60)
    return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Rejects dates that no calendar has, such as month 13 or 30 February.
  if (!date.ok()) return std::nullopt;

  std::size_t at = 19;
  std::int64_t micros = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    const std::size_t digits_from = at;
    // Each digit is worth a tenth of the one before: ".25" adds 2 × 100000 and 5 × 10000, making
    // 250000. After six digits the scale is 0, so finer digits are read but add nothing.
    std::int64_t scale = 100'000;
    while (at < text.size() && digit(text[at]) >= 0) {
      micros += digit(text[at]) * scale;
      scale /= 10;
      ++at;
    }
    // A point with no digit after it is malformed.
    if (at == digits_from) return std::nullopt;
  }
  std::int64_t offset_seconds = 0;
  if (at < text.size() && text[at] == 'Z') {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int hours = number_at(text, at + 1, 2), minutes = number_at(text, at + 4, 2);
    // The length is tested before text[at + 3] is read. The two number_at calls above may run
    // first because they check their own range.
    if (at + 6 > text.size() || text[at + 3] != ':' || hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
      return std::nullopt;
    // The offset is how far local time is ahead of UTC, hence it is subtracted below: 12:00+02:00
    // gives 7200 seconds and becomes 10:00 UTC.
    offset_seconds = (text[at] == '+' ? 1 : -1) * (hours * 3600 + minutes * 60);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  return seconds * 1'000'000 + micros;
}

// Equal publication times count as not newer, so the installed file stays.
bool is_newer_version(const CatalogueVersion& candidate, const CatalogueVersion& current) {
  if (candidate.id == current.id) return false;
  const auto candidate_time = published_time(candidate.date_published);
  const auto current_time = published_time(current.date_published);
  // The catalogue names the newest version it has for the instance; only a
  // file that is newer still (a test build, say) would be taken back.
  if (candidate_time && current_time) return *candidate_time > *current_time;
  // With either date unreadable there is nothing to compare, and the catalogue's choice of another
  // version is followed.
  return true;
}

ModUpdateCheck compare_mod_versions(const std::vector<ModFile>& files, const ModFindings& findings,
                                    const std::map<std::string, std::string>& names) {
  ModUpdateCheck check;
  for (const auto& file : files) {
    const CatalogueVersion* current = found_in(findings.current, file.sha1);
    // Unknown files are listed apart, not treated as errors, and get no entry in `updates`.
    if (current == nullptr) {
      check.unknown.push_back(enabled_name(file.file_name));
      continue;
    }
    const CatalogueVersion* latest = found_in(findings.latest, file.sha1);
    // No latest version means the catalogue named none for this digest under the instance's game
    // version and loaders.
    if (latest == nullptr || !is_newer_version(*latest, *current)) continue;
    const auto name = names.find(file.file_name);
    // `names` is keyed by the name on disk, with ".disabled" where present, while the update
    // reports the name without it and carries the state in `enabled`.
    check.updates.push_back({.file_name = enabled_name(file.file_name),
                             .project_id = latest->project_id.empty() ? current->project_id : latest->project_id,
                             .name = name != names.end() ? name->second : file_stem(file.file_name),
                             .current_version = current->version_number,
                             .new_version_id = latest->id,
                             .new_version = latest->version_number,
                             .enabled = file.enabled()});
  }
  return check;
}

// --- Records ------------------------------------------------------------------

library::Json* find_mod_by_file(library::Json& mods, std::string_view file_name) {
  // Shares the search below. Casting const away is sound because `mods` came in as non-const.
  return const_cast<Json*>(find_mod_by_file(static_cast<const Json&>(mods), file_name));
}

// Points into the array, so the result must not be used after a record is added or removed. If
// several records name the file, the first one is returned.
const library::Json* find_mod_by_file(const library::Json& mods, std::string_view file_name) {
  if (!mods.is_array()) return nullptr;
  // Both sides lose ".disabled" before they are compared, so the file "a.jar.disabled" finds the
  // record of "a.jar".
  const std::string wanted = enabled_name(file_name);
  for (const auto& mod : mods) {
    if (!mod.is_object()) continue;
    const auto name = mod.find("fileName");
    if (name != mod.end() && name->is_string() && enabled_name(name->get_ref<const std::string&>()) == wanted)
      return &mod;
  }
  return nullptr;
}

// Decides whether a project is worth asking about. An icon already recorded as null does not count
// as lacking.
bool record_lacks_details(const library::Json& mod) {
  return lacks_name(mod) || lacks_icon(mod) || missing_text(mod, "sourceId");
}

std::vector<std::string> projects_to_describe(const library::Json& mods, const std::vector<ModFile>& files,
                                              const ModFindings& findings) {
  // A set, so a project behind several files is asked about once.
  std::set<std::string> ids;
  for (const auto& file : files) {
    const CatalogueVersion* current = found_in(findings.current, file.sha1);
    if (current == nullptr || current->project_id.empty()) continue;
    const Json* mod = find_mod_by_file(mods, file.file_name);
    if (mod == nullptr || record_lacks_details(*mod)) ids.insert(current->project_id);
  }
  return {ids.begin(), ids.end()};
}

std::map<std::string, std::string> mod_names(const library::Json& mods, const std::vector<ModFile>& files,
                                             const ModFindings& findings,
                                             const std::map<std::string, CatalogueProject>& projects) {
  std::map<std::string, std::string> names;
  for (const auto& file : files) {
    const CatalogueVersion* current = found_in(findings.current, file.sha1);
    if (current == nullptr) continue;
    const Json* mod = find_mod_by_file(mods, file.file_name);
    // A false lacks_name guarantees a non-empty string under "name", so the read below cannot
    // throw. Files that get no entry here are shown under their stem by compare_mod_versions.
    if (mod != nullptr && !lacks_name(*mod)) {
      names[file.file_name] = (*mod)["name"].get<std::string>();
    } else if (const CatalogueProject* project = found_in(projects, current->project_id);
               project != nullptr && !project->title.empty()) {
      names[file.file_name] = project->title;
    }
  }
  return names;
}

bool complete_mod_records(library::Json& mods, const std::vector<ModFile>& files, const ModFindings& findings,
                          const std::map<std::string, CatalogueProject>& projects) {
  // Called twice by survey, on a trial copy and on the record being written. Completing records
  // that are already complete changes nothing and returns false.
  if (!mods.is_array()) return false;
  bool changed = false;
  for (const auto& file : files) {
    const CatalogueVersion* current = found_in(findings.current, file.sha1);
    if (current == nullptr) continue;
    const CatalogueProject* project = found_in(projects, current->project_id);
    // Looked up anew for each file, because add_record below may grow the array and leave earlier
    // pointers dangling.
    if (Json* mod = find_mod_by_file(mods, file.file_name)) {
      // The call stands left of `||` so that it runs for each file; the other way round, the first
      // change would stop all later records from being filled.
      changed = fill_details(*mod, current->project_id, project) || changed;
    } else {
      changed = add_record(mods, file.file_name, file.enabled(), *current, project) || changed;
    }
  }
  return changed;
}

// Changes the version, file name and project of the existing record and leaves its id and enabled
// flag alone, so a disabled mod stays disabled. It is found by the old name, which must therefore
// be searched for before the new one is written.
void record_mod_update(library::Json& mods, std::string_view old_file_name, std::string_view new_file_name,
                       const CatalogueVersion& version, const CatalogueProject* project) {
  if (!mods.is_array()) return;
  Json* mod = find_mod_by_file(mods, old_file_name);
  if (mod == nullptr) {
    add_record(mods, new_file_name, !is_disabled_name(new_file_name), version, project);
    return;
  }
  (*mod)["version"] = version.version_number;
  (*mod)["fileName"] = enabled_name(new_file_name);
  (*mod)["sourceId"] = version.project_id;
  fill_details(*mod, version.project_id, project);
}

// --- Updating -----------------------------------------------------------------

nlohmann::ordered_json ModUpdateOutcome::to_json() const {
  nlohmann::ordered_json out;
  out["fileName"] = file_name;
  out["ok"] = ok;
  // Both keys are left out when unset. An outcome can be ok and still carry an error, when the
  // file was updated but mods it requires could not be installed.
  if (new_file_name) out["newFileName"] = *new_file_name;
  if (error) out["error"] = *error;
  return out;
}

// Pure planning: nothing is fetched or written. A chosen file ends either in `settled`, with its
// outcome already decided, or in `updates`, with work left to do.
UpdatePlan plan_mod_updates(const std::vector<ModFile>& files, const ModFindings& findings,
                            const std::optional<std::vector<std::string>>& wanted,
                            const std::set<std::string>& present) {
  UpdatePlan plan;
  // The files in the order they were named; a name without a file as null.
  std::vector<std::pair<const ModFile*, std::string>> chosen;
  // No list means every file with a newer version; an empty list chooses nothing.
  if (wanted) {
    for (const auto& name : *wanted) {
      // A disabled file may be named as its record names it, without ".disabled".
      auto file = std::find_if(files.begin(), files.end(), [&](const ModFile& f) { return f.file_name == name; });
      if (file == files.end())
        file = std::find_if(files.begin(), files.end(),
                            [&](const ModFile& f) { return !f.enabled() && enabled_name(f.file_name) == name; });
      const ModFile* found = file == files.end() ? nullptr : &*file;
      // Compares the file found, not the text, so asking for both "a.jar" and "a.jar.disabled"
      // when just the disabled file exists updates it once. Names without a file are compared as
      // text.
      const bool repeated = std::any_of(chosen.begin(), chosen.end(), [&](const auto& c) {
        return found != nullptr ? c.first == found : c.second == name;
      });
      if (!repeated) chosen.emplace_back(found, name);
    }
  } else {
    for (const auto& file : files) {
      const CatalogueVersion* current = found_in(findings.current, file.sha1);
      const CatalogueVersion* latest = found_in(findings.latest, file.sha1);
      if (current != nullptr && latest != nullptr && is_newer_version(*latest, *current))
        chosen.emplace_back(&file, file.file_name);
    }
  }

  // New names already claimed by an earlier update of this plan.
  std::set<std::string> targets;
  for (const auto& [file, name] : chosen) {
    if (file == nullptr) {
      plan.settled.push_back({enabled_name(name), false, std::nullopt,
                              "No mod file " + emberwick::quoted(name) + " in this instance"});
      continue;
    }
    const std::string reported = enabled_name(file->file_name);
    auto refuse = [&](std::string why) { plan.settled.push_back({reported, false, std::nullopt, std::move(why)}); };
    const CatalogueVersion* current = found_in(findings.current, file->sha1);
    if (current == nullptr) {
      refuse("The catalogue does not know this file");
      continue;
    }
    const CatalogueVersion* latest = found_in(findings.latest, file->sha1);
    if (latest == nullptr || !is_newer_version(*latest, *current)) {
      // Being up to date is a success: ok is true, with neither a new name nor an error.
      plan.settled.push_back({reported, true, std::nullopt, std::nullopt});
      continue;
    }
    const CatalogueFile* source = latest->main_file();
    if (source == nullptr) {
      refuse("Version " + latest->version_number + " has no file to download");
      continue;
    }
    // The digest is what the download is checked against, so a file without a usable one is
    // refused instead of fetched unchecked.
    if (!source->sha1 || !is_sha1_hex(*source->sha1)) {
      refuse("The catalogue gives no SHA-1 for " + emberwick::quoted(source->filename) + ", so it cannot be checked");
      continue;
    }
    // The name will be joined to the mods folder's path, so it has to be a bare name that cannot
    // lead elsewhere.
    if (!is_plain_name(source->filename)) {
      refuse("The catalogue's file name " + emberwick::quoted(source->filename) + " is not a plain file name");
      continue;
    }
    // Keeps a disabled mod disabled: when "a.jar.disabled" is updated to "b.jar", the new file is
    // "b.jar.disabled".
    const std::string new_name = source->filename + (file->enabled() ? "" : std::string(kDisabled));
    // Brought to lower case because it is compared as text with the files' digests below.
    const std::string sha1 = ascii_lower(*source->sha1);
    bool there = false;
    // A new version under the file's own name is no clash: the download takes the old file's
    // place.
    if (new_name != file->file_name && present.contains(new_name)) {
      // A file of that name with exactly the wanted bytes needs no download; all that remains is
      // to remove the old one and update the record.
      const auto same = std::find_if(files.begin(), files.end(), [&](const ModFile& f) {
        return f.file_name == new_name && f.sha1 == sha1;
      });
      if (same == files.end()) {
        refuse("Another file named " + emberwick::quoted(new_name) + " is already in the mods folder");
        continue;
      }
      there = true;
    }
    // Two files may lead to the same new file, such as two old versions of one mod. The first
    // claims the name and the second is refused, or both would write to one path.
    if (!targets.insert(new_name).second) {
      refuse("Another mod file is being updated to " + emberwick::quoted(new_name));
      continue;
    }
    plan.updates.push_back({.file_name = file->file_name,
                            .new_file_name = new_name,
                            .url = source->url,
                            .sha1 = sha1,
                            .current = *current,
                            .latest = *latest,
                            .present = there});
  }
  return plan;
}

// --- Memory ---------------------------------------------------------------------

std::optional<std::string> ModUpdateMemory::digest(const fs::path& file, const FileIdentity& identity) const {
  // The same mutex guards digests and findings, and each method here takes it, so checks and
  // updates may share one memory across threads.
  std::lock_guard lock(mutex_);
  const auto folder = digests_.find(file.parent_path());
  if (folder == digests_.end()) return std::nullopt;
  const auto found = folder->second.find(file.filename().string());
  // A different identity means the file was replaced or rewritten since it was hashed, so the old
  // digest is not given out.
  if (found == folder->second.end() || !(found->second.first == identity)) return std::nullopt;
  return found->second.second;
}

void ModUpdateMemory::keep_digests(const fs::path& folder,
                                   std::map<std::string, std::pair<FileIdentity, std::string>> digests) {
  std::lock_guard lock(mutex_);
  // Replaces the folder's whole table, which also drops files that are no longer there.
  digests_[folder] = std::move(digests);
}

void ModUpdateMemory::keep_findings(const std::string& instance_id, Asked asked, ModFindings findings) {
  std::lock_guard lock(mutex_);
  // One answer is kept per instance, the latest. The steady clock is used so that changing the
  // system time neither ages nor revives it.
  findings_[instance_id] = {std::move(asked), std::move(findings), std::chrono::steady_clock::now()};
}

std::optional<ModFindings> ModUpdateMemory::findings(const std::string& instance_id, const std::string& game_version,
                                                     const std::vector<std::string>& loaders,
                                                     const std::vector<std::string>& hashes) const {
  std::lock_guard lock(mutex_);
  const auto found = findings_.find(instance_id);
  if (found == findings_.end()) return std::nullopt;
  const Kept& kept = found->second;
  if (std::chrono::steady_clock::now() - kept.at > findings_kept_) return std::nullopt;
  if (kept.asked.game_version != game_version || kept.asked.loaders != loaders) return std::nullopt;
  // The files may be fewer than were asked about, but not others: after asking about {a, b}, the
  // files {a} can reuse the answer and {a, c} cannot.
  for (const auto& hash : hashes)
    if (!kept.asked.hashes.contains(hash)) return std::nullopt;
  // Returned as a copy, since another thread may replace the entry once the lock is released.
  return kept.findings;
}

void ModUpdateMemory::forget_findings(const std::string& instance_id) {
  std::lock_guard lock(mutex_);
  findings_.erase(instance_id);
}

// --- Hashing ----------------------------------------------------------------------

Result<std::vector<ModFile>> hash_mod_files(const fs::path& mods_folder, ModUpdateMemory* memory) {
  struct Entry {
    std::string name;
    // Set from memory or by a hashing task; still empty after hashing without an error, it means
    // the file has vanished.
    std::optional<std::string> sha1;
    FileIdentity identity;
    std::optional<std::string> error;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(mods_folder, ec);
  // An instance that never had mods may have no folder; that is an empty list, not a failure.
  if (ec == std::errc::no_such_file_or_directory) return std::vector<ModFile>{};
  if (ec) return fail("Failed to read the mods folder: " + describe(ec));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail("Failed to read the mods folder: " + describe(ec));
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    if (!is_mod_file_name(name) || !it->is_regular_file(kind_ec)) continue;
    Entry entry{name, std::nullopt, {}, std::nullopt};
    struct stat info {};
    // stat() follows symbolic links, as opening the file for hashing does, so both identities
    // describe the same file. If it fails, the entry has no digest and is hashed below.
    if (memory != nullptr && ::stat(it->path().c_str(), &info) == 0) {
      entry.identity = identity_of(info);
      entry.sha1 = memory->digest(it->path(), entry.identity);
    }
    entries.push_back(std::move(entry));
  }
  // Gives a stable order whatever the folder listing yields. It has to happen before the tasks
  // start, since they hold references to the entries.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });

  {
    // Hashing is bound by the processor once the files are cached and by
    // the disk otherwise; one thread per core covers both.
    WorkPool pool(std::min<std::size_t>(WorkPool::threads_for_cores(64), std::max<std::size_t>(entries.size(), 1)));
    for (auto& entry : entries) {
      if (entry.sha1) continue;
      // Each task writes to its own entry alone, and `entries` does not change size meanwhile, so
      // no lock is needed. The path is copied into the task.
      pool.add([&entry, file = mods_folder / entry.name] {
        auto hashed = hash_file(file);
        if (!hashed) {
          // A file removed since the folder was listed (an update running
          // beside this check) is simply no longer there.
          if (!path_exists(file)) return;
          entry.error = hashed.error();
          return;
        }
        // Replaces the identity from the listing with that of the bytes actually hashed, in case
        // the file changed in between.
        entry.identity = hashed->first;
        entry.sha1 = std::move(hashed->second);
      });
    }
    // No entry may be read until all tasks are done.
    pool.wait();
  }

  std::vector<ModFile> files;
  std::map<std::string, std::pair<FileIdentity, std::string>> digests;
  for (auto& entry : entries) {
    // One unreadable file fails the whole call; with several, the first by name is reported.
    if (entry.error) return fail(*entry.error);
    if (!entry.sha1) continue;
    // Copies the digest before the next line moves it out of the entry.
    digests.emplace(entry.name, std::pair{entry.identity, *entry.sha1});
    files.push_back({entry.name, std::move(*entry.sha1)});
  }
  if (memory != nullptr) memory->keep_digests(mods_folder, std::move(digests));
  return files;
}

// --- The two commands -------------------------------------------------------------

Result<ModUpdateCheck> check_mod_updates(const ModUpdateContext& context, const std::string& instance_id) {
  auto found = survey(context, instance_id, false);
  if (!found) return fail(found.error());
  return compare_mod_versions(found->files, found->findings,
                              mod_names(found->record.mods, found->files, found->findings, found->projects));
}

Result<std::vector<ModUpdateOutcome>> update_mods(const ModUpdateContext& context, const std::string& instance_id,
                                                  const std::optional<std::vector<std::string>>& file_names) {
  auto found = survey(context, instance_id, true);
  if (!found) return fail(found.error());
  const fs::path& folder = found->mods_folder;
  // Gets all names in the folder, not just the hashed files, so that a clash with something that
  // is not a mod is noticed too.
  const UpdatePlan plan = plan_mod_updates(found->files, found->findings, file_names, names_in(folder));

  std::vector<ModUpdateOutcome> outcomes = plan.settled;
  // Each planned file is announced before the first download starts; refused and up-to-date files
  // send no events.
  for (const auto& update : plan.updates) send_progress(context, instance_id, enabled_name(update.file_name), false);

  // Called once the new file is in place, never before: only then can the
  // old one go, so the mod is never missing from the folder.
  std::vector<const PlannedUpdate*> replaced;
  auto finish = [&](const PlannedUpdate& update, const net::DownloadResult& result) {
    ModUpdateOutcome outcome{enabled_name(update.file_name), false, std::nullopt, std::nullopt};
    if (!result) {
      outcome.error = net::describe(result.error());
    } else {
      outcome.new_file_name = enabled_name(update.new_file_name);
      // Noted even if removing the old file fails below, because the new file is in place and the
      // record has to follow it.
      replaced.push_back(&update);
      const fs::path old_file = folder / update.file_name;
      // Under an unchanged name the download has already replaced the old file, and unlinking
      // would delete the new one. An old file that is already gone is fine.
      if (update.new_file_name != update.file_name && ::unlink(old_file.c_str()) != 0 && errno != ENOENT)
        outcome.error = "Updated, but the old file could not be removed: " + describe_errno(errno);
      else
        outcome.ok = true;
    }
    // Sent for failures too, so each announced file gets its closing event.
    send_progress(context, instance_id, outcome.file_name, true);
    outcomes.push_back(std::move(outcome));
  };

  std::vector<net::DownloadItem> items;
  std::vector<const PlannedUpdate*> fetched;
  for (const auto& update : plan.updates) {
    if (update.present) {
      // Nothing to fetch, so it goes straight to the closing steps, which remove the old file.
      finish(update, {});
      continue;
    }
    items.push_back({update.url, folder / update.new_file_name, update.sha1});
    // Grows in step with `items`, so the index the batch reports finds the matching update.
    fetched.push_back(&update);
  }
  net::BatchOptions options;
  options.max_in_flight = context.max_in_flight;
  if (!items.empty())
    net::download_batch(items, options,
                        [&](std::size_t index, const net::DownloadResult& result) { finish(*fetched[index], result); });
  // The folder changed: the next update asks the catalogue afresh.
  if (context.memory != nullptr && !replaced.empty()) context.memory->forget_findings(instance_id);

  // To be called just for updates in `replaced`: finish added an outcome for each of them, so the
  // search finds one and its result can be dereferenced.
  auto outcome_of = [&](const PlannedUpdate& update) -> ModUpdateOutcome& {
    return *std::find_if(outcomes.begin(), outcomes.end(), [&](const ModUpdateOutcome& o) {
      return o.file_name == enabled_name(update.file_name);
    });
  };
  if (!replaced.empty()) {
    // Projects the survey did not describe but whose details a record still lacks; the others need
    // no second request.
    std::vector<std::string> lacking;
    for (const PlannedUpdate* update : replaced) {
      const Json* mod = find_mod_by_file(found->record.mods, update->file_name);
      if ((mod == nullptr || record_lacks_details(*mod)) && !found->projects.contains(update->latest.project_id))
        lacking.push_back(update->latest.project_id);
    }
    auto projects = describe_projects(Catalogue(context.endpoints), lacking);
    projects.insert(found->projects.begin(), found->projects.end());
    // All updates go into one change of the instance, so they are written together or reported as
    // failed together.
    auto written = context.library.change_instance(instance_id, [&](library::InstanceRecord& r) -> Result<void> {
      for (const PlannedUpdate* update : replaced)
        record_mod_update(r.mods, update->file_name, update->new_file_name, update->latest,
                          found_in(projects, update->latest.project_id));
      return {};
    });
    if (!written) {
      for (const PlannedUpdate* update : replaced) {
        ModUpdateOutcome& outcome = outcome_of(*update);
        // The new files stay in the folder; just the record is behind, and the message says so.
        outcome.ok = false;
        outcome.error = "Updated, but the instance's record could not be written: " + written.error();
      }
    } else {
      // Mods a new version needs that the instance lacks come with it; the
      // install finds the new file in place and fetches only those.
      const std::set<std::string> held = held_projects(written->mods, found->files, found->findings);
      for (const PlannedUpdate* update : replaced) {
        // Most updates need nothing new, and this test spares them the install's own catalogue
        // requests.
        if (!needs_new_mods(update->latest, held)) continue;
        auto installed = install_mod(context.library, instance_id, update->latest.id, context.endpoints,
                                     {.events = context.events});
        ModUpdateOutcome& outcome = outcome_of(*update);
        if (!installed) {
          // `ok` is left as it was, since the mod's own file was dealt with; the text tells what
          // is still lacking.
          outcome.error = "Updated, but the mods it requires could not be installed: " + installed.error();
        } else if (!installed->missing.empty()) {
          std::string names;
          for (const auto& missing : installed->missing)
            names += (names.empty() ? "" : ", ") + missing.name.value_or(missing.project_id) + " (" + missing.reason + ")";
          outcome.error = "Updated, but some mods it requires could not be installed: " + names;
        }
      }
    }
  }

  std::vector<std::string> order;
  if (file_names) {
    // Outcomes come back in the order the caller named the files, in the same form without
    // ".disabled" that they report.
    for (const auto& name : *file_names) order.push_back(enabled_name(name));
  } else {
    for (const auto& update : plan.updates) order.push_back(enabled_name(update.file_name));
  }
  auto position = [&](const ModUpdateOutcome& outcome) {
    // A name not in `order` gets the position past its end, so it sorts last.
    return std::find(order.begin(), order.end(), outcome.file_name) - order.begin();
  };
  // Stable, so outcomes with the same position keep the order in which they were added.
  std::stable_sort(outcomes.begin(), outcomes.end(),
                   [&](const ModUpdateOutcome& a, const ModUpdateOutcome& b) { return position(a) < position(b); });
  return outcomes;
}

}  // namespace emberwick::content
