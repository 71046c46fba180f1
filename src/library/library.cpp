/*
 * Keeps instances, settings and accounts as JSON documents on disk, with parsed instances held in
 * a cache that is checked against the disk on each read. Public calls take the one mutex and hand
 * the work to the methods ending in _locked, which expect it to be held already. A read goes from
 * file to JSON to record; a document that can't be understood is renamed aside and leaves a notice
 * for take_notices. Writers save first, release the mutex, and only then announce the change.
 * Pointers to cached entries never leave the locked region: callers get copies.
 */
#include "library/library.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <random>

#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::library {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kInstances = "instances";
constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::string_view kAccountsFile = "accounts.json";

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Gives local time to the second, such as 20240131-094502: 15 characters, well within the buffer.
// The division drops the milliseconds, so two calls within one second give the same text and the
// caller has to tell them apart.
std::string timestamp_for_name(std::int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  ::localtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

// The loaders a pack index can depend on: its key for each, and the
// loader as an instance names it. A pack for Quilt may also name Fabric's
// loader, whose mods Quilt runs, so Quilt is looked for first.
constexpr std::pair<std::string_view, std::string_view> kPackLoaders[] = {
    {"quilt-loader", "quilt"},
    {"fabric-loader", "fabric"},
    {"neoforge", "neoforge"},
    {"forge", "forge"},
};

// What the cache compares to decide whether a file is still the one it read. The three values work
// together: a file replaced within the same time stamp can still differ in size or inode number.
struct FileIdentity {
  fs::file_time_type mtime;
  std::uintmax_t size = 0;
  std::uintmax_t inode = 0;
};

// Follows symbolic links and gives none for anything that isn't a regular file, so a folder with
// the right name counts as absent. The nanoseconds are kept because whole seconds would miss two
// quick writes.
std::optional<FileIdentity> identity_of(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  using namespace std::chrono;
  const auto since_epoch = seconds(info.st_mtim.tv_sec) + nanoseconds(info.st_mtim.tv_nsec);
  const auto mtime = fs::file_time_type::clock::from_sys(sys_time<nanoseconds>(since_epoch));
  return FileIdentity{mtime, static_cast<std::uintmax_t>(info.st_size), static_cast<std::uintmax_t>(info.st_ino)};
}

}  // namespace

// Each digit takes the low four bits of a fresh random number. The dashes go in before digits 8,
// 12, 16 and 20, which makes 36 characters in all. The generator belongs to its thread, so callers
// need no lock.
std::string new_instance_id() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 32; ++i) {
    if (i == 8 || i == 12 || i == 16 || i == 20) id += '-';
    id += kHex[random() & 15];
  }
  return id;
}

std::string unreadable_notice(std::string_view what, const fs::path& kept_at) {
  return "Your " + std::string(what) + " could not be read; a copy was kept at " + path_text(kept_at);
}

// An empty clock falls back to the system clock, so now_ can be called everywhere without a test.
Library::Library(fs::path data_dir, std::shared_ptr<EventSink> events, Clock now_ms)
    : data_dir_(std::move(data_dir)), events_(std::move(events)), now_(now_ms ? std::move(now_ms) : Clock(system_now_ms)) {}

fs::path Library::instance_folder(std::string_view id) const { return data_dir_ / kInstances / std::string(id); }

// Call this only after mutex_ is released. The mutex isn't recursive, so a listener that answers
// the event by reading the library on the same thread would otherwise wait for itself.
void Library::changed(std::string_view part) {
  if (events_ != nullptr) events_->emit(kChangedEvent, Json{{"part", part}});
}

// Renames the file within its own folder, which also frees the original name for a new document.
// Names run .broken-<time>, then .broken-<time>-2, -3 and so on. If the rename fails the file
// stays where it was and no notice is added, since the notice would point at a copy that doesn't
// exist.
void Library::keep_aside_locked(const fs::path& file, std::string_view what) {
  fs::path kept = file;
  kept += ".broken-" + timestamp_for_name(now_());
  std::error_code ec;
  // A second failure within the same second must not overwrite the first
  // copy.
  for (int n = 2; fs::exists(kept, ec); ++n) {
    kept = file;
    kept += ".broken-" + timestamp_for_name(now_()) + "-" + std::to_string(n);
  }
  fs::rename(file, kept, ec);
  if (ec) return;
  notices_.push_back(unreadable_notice(what, kept));
}

// Gives none both for a file that can't be read and for one that isn't a JSON object, so callers
// treat the two alike. Only the second kind is set aside, with `what` naming it in the notice.
std::optional<Json> Library::read_document_locked(const fs::path& file, std::string_view what) {
  auto text = read_whole_file(file);
  if (!text) return std::nullopt;
  // The last argument turns exceptions off: broken text comes back as a discarded value, tested
  // next.
  Json document = Json::parse(*text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    keep_aside_locked(file, what);
    return std::nullopt;
  }
  return document;
}

Result<void> Library::write_document_locked(const fs::path& file, const Json& document) {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  auto out = AtomicFile::create(file);
  if (!out) return fail("Could not save " + path_text(file) + ": " + out.error());
  if (auto written = out->write(document.dump(2) + "\n"); !written)
    return fail("Could not save " + path_text(file) + ": " + written.error());
  // These files are the only record of the player's library: they reach
  // the disk before anyone is told they changed.
  if (auto done = out->commit({.sync = true}); !done)
    return fail("Could not save " + path_text(file) + ": " + done.error());
  return {};
}

// --- Instances ---------------------------------------------------------------

const Library::Cached* Library::read_instance_locked(const std::string& id) {
  // Answers from the cache when the file is unchanged, else reads it again; each path that returns
  // null also drops the cached entry. The pointer stays good while mutex_ is held and until this
  // id is erased or written, because a map doesn't move its entries when others come and go.
  const fs::path file = instance_folder(id) / kInstanceFile;
  // Taken before the text is read, on purpose. If another process replaces the file in between,
  // the newer text is stored under the older identity, and the next call sees a mismatch and reads
  // again. Taken afterwards, old text could pass as current.
  const auto identity = identity_of(file);
  if (!identity) {
    cache_.erase(id);
    return nullptr;
  }
  if (auto found = cache_.find(id); found != cache_.end()) {
    const Cached& cached = found->second;
    if (cached.mtime == identity->mtime && cached.size == identity->size && cached.inode == identity->inode)
      return &cached;
  }
  auto document = read_document_locked(file, "instance list");
  if (!document) {
    cache_.erase(id);
    return nullptr;
  }
  // A file written by a later format is left alone rather than rewritten
  // with what this build understands of it.
  if (auto format = document->find("formatVersion");
      format != document->end() && format->is_number() && format->get<double>() > kFormatVersion) {
    // No copy is set aside and no notice given here: the file is sound, just not for this build,
    // so the instance is merely left out.
    cache_.erase(id);
    return nullptr;
  }
  auto record = instance_from_json(*document);
  if (!record) {
    keep_aside_locked(file, "instance list");
    cache_.erase(id);
    return nullptr;
  }
  // The folder is what every other command uses: its name is the id.
  record->id = id;
  // Folding rewrites the instance file, so the identity above no longer fits and the read starts
  // over. The recursion ends because true means the old pack record is gone. On false the record
  // is cached under the earlier identity, and a file that was rewritten after all is read again
  // next time.
  if (path_exists(instance_folder(id) / kOldPackRecord) && fold_old_pack_record_locked(*record))
    return read_instance_locked(id);
  Cached cached{identity->mtime, identity->size, identity->inode, std::move(*record), {}};
  // Text that isn't valid UTF-8 gets replacement characters here. The default handling would
  // throw, and one bad name would then fail the whole list.
  cached.text = to_json(cached.record).dump(-1, ' ', false, Json::error_handler_t::replace);
  return &cache_.insert_or_assign(id, std::move(cached)).first->second;
}

// Saves the instance before removing the old record, so a failure between the two loses nothing:
// the next read tries again, and a loader version already saved is then left as it is. An old
// record that can't be parsed or names no usable loader changes nothing in the instance but is
// still removed.
bool Library::fold_old_pack_record_locked(InstanceRecord& record) {
  const fs::path old = instance_folder(record.id) / kOldPackRecord;
  if (auto text = read_whole_file(old)) {
    const Json document = Json::parse(*text, nullptr, false);
    // The pack's own index says which loader its mods need, whatever the
    // instance was created with.
    if (!record.loader_version && document.is_object() && document.contains("dependencies") &&
        document["dependencies"].is_object()) {
      const Json& dependencies = document["dependencies"];
      // The first usable entry in table order wins. A pack with both quilt-loader and
      // fabric-loader becomes a Quilt instance; if the Quilt version isn't usable, the search goes
      // on to Fabric.
      for (const auto& [key, loader] : kPackLoaders) {
        const auto found = dependencies.find(key);
        // The record came from a downloaded index: only a version that can
        // name a loader build is taken.
        if (found == dependencies.end() || !found->is_string()) continue;
        const std::string& version = found->get_ref<const std::string&>();
        if (!usable_loader_version(version)) continue;
        record.loader = std::string(loader);
        record.loader_version = version;
        break;
      }
    }
  }
  if (!write_instance_locked(record)) return false;
  std::error_code ec;
  return fs::remove(old, ec) && !ec;
}

// Ends the life of any Cached pointer for this id, even when the write fails. Callers must
// therefore pass a record of their own, never the cached one.
Result<void> Library::write_instance_locked(const InstanceRecord& record) {
  // What was read before is stale now, even should the new file happen to
  // match the old one's size, time stamp and inode number.
  cache_.erase(record.id);
  return write_document_locked(instance_folder(record.id) / kInstanceFile, to_json(record));
}

// Collects pointers into the cache while reading further instances, which works because reading
// one id never disturbs another's entry. A missing instances folder sets the error code, so the
// loop doesn't run and the result is empty.
std::vector<const Library::Cached*> Library::scan_locked() {
  std::vector<const Cached*> found;
  std::error_code ec;
  fs::directory_iterator it(data_dir_ / kInstances, ec);
  std::vector<std::string> seen;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string id = path_text(it->path().filename());
    // Folders whose names aren't valid ids are passed over without a notice.
    if (!check_instance_id(id)) continue;
    if (const Cached* cached = read_instance_locked(id)) {
      found.push_back(cached);
      seen.push_back(id);
    }
  }
  // Drops entries whose folders have gone or no longer hold a readable instance. Those just found
  // stay, so the pointers in `found` remain good.
  std::erase_if(cache_, [&](const auto& entry) { return std::find(seen.begin(), seen.end(), entry.first) == seen.end(); });
  // Equal creation times fall back to the id, so the order doesn't depend on how the folder
  // happens to be listed.
  std::sort(found.begin(), found.end(), [](const Cached* a, const Cached* b) {
    if (a->record.created_at != b->record.created_at) return a->record.created_at < b->record.created_at;
    return a->record.id < b->record.id;
  });
  return found;
}

std::vector<InstanceRecord> Library::instances() {
  std::lock_guard lock(mutex_);
  std::vector<InstanceRecord> out;
  for (const Cached* cached : scan_locked()) out.push_back(cached->record);
  return out;
}

std::vector<std::uint8_t> Library::instances_json_bytes() {
  std::lock_guard lock(mutex_);
  const std::vector<const Cached*> found = scan_locked();
  // Two brackets, plus each text and a comma. Texts of 10 and 20 bytes reserve 2 + 11 + 21 = 34
  // and use 33, as the first record has no comma; the buffer never grows while being filled.
  std::size_t size = 2;
  for (const Cached* cached : found) size += cached->text.size() + 1;
  std::vector<std::uint8_t> out;
  out.reserve(size);
  out.push_back('[');
  for (const Cached* cached : found) {
    if (out.size() > 1) out.push_back(',');
    out.insert(out.end(), cached->text.begin(), cached->text.end());
  }
  out.push_back(']');
  return out;
}

Result<InstanceRecord> Library::instance(std::string_view id) {
  // The id becomes part of a path, so it is checked before anything touches the disk.
  if (auto ok = check_instance_id(id); !ok) return fail(ok.error());
  std::lock_guard lock(mutex_);
  const Cached* cached = read_instance_locked(std::string(id));
  if (cached == nullptr) return fail("No instance with id " + emberwick::quoted(id));
  return cached->record;
}

std::optional<InstanceRecord> Library::find_instance(std::string_view id_or_name) {
  // instance() takes the mutex itself, so the lock for the name search comes only afterwards. A
  // text that has the form of an id but matches none is still tried as a name.
  if (check_instance_id(id_or_name))
    if (auto found = instance(id_or_name)) return *found;
  std::lock_guard lock(mutex_);
  for (const Cached* cached : scan_locked())
    if (cached->record.name == id_or_name) return cached->record;
  return std::nullopt;
}

Result<InstanceRecord> Library::create_instance(NewInstance fields) {
  const std::string name(trim(fields.name));
  if (name.empty()) return fail("An instance needs a name");
  if (trim(fields.version).empty()) return fail("An instance needs a game version");
  if (trim(fields.loader).empty()) fields.loader = "vanilla";
  InstanceRecord record;
  {
    std::lock_guard lock(mutex_);
    if (fields.id) {
      if (auto ok = check_instance_id(*fields.id); !ok) return fail(ok.error());
      // Only the instance file counts as taken, not the folder: a modpack fills its folder before
      // the record is made. A generated id, by contrast, must not meet any existing folder.
      if (path_exists(instance_folder(*fields.id) / kInstanceFile))
        return fail("An instance with id " + emberwick::quoted(*fields.id) + " already exists");
      record.id = *fields.id;
    } else {
      do record.id = new_instance_id();
      while (path_exists(instance_folder(record.id)));
    }
    record.name = name;
    record.version = fields.version;
    record.loader = fields.loader;
    if (fields.loader_version && !trim(*fields.loader_version).empty()) record.loader_version = fields.loader_version;
    record.pack = std::move(fields.pack);
    record.mods = std::move(fields.mods);
    // Instances list in the order they were made; two made within the same
    // millisecond still keep theirs.
    record.created_at = now_();
    // Moves the time past every cached instance. With the clock at 1000 and cached times 1000 and
    // 1001, the new one gets 1002. This also keeps the order when the clock has been set back.
    for (const auto& [id, cached] : cache_)
      record.created_at = std::max(record.created_at, cached.record.created_at + 1);
    if (auto written = write_instance_locked(record); !written) return fail(written.error());
    if (path_exists(instance_folder(record.id) / kOldPackRecord)) fold_old_pack_record_locked(record);
    // Returns what the file now says, including a loader version just folded in. Should the reread
    // fail, the record as built here is returned.
    if (const Cached* cached = read_instance_locked(record.id)) record = cached->record;
  }
  changed("instances");
  return record;
}

// `change` edits a copy, so a refusal leaves both file and cache as they were. It runs with mutex_
// held and must not call methods of this Library that lock.
Result<InstanceRecord> Library::change_instance(std::string_view id,
                                                const std::function<Result<void>(InstanceRecord&)>& change) {
  if (auto ok = check_instance_id(id); !ok) return fail(ok.error());
  InstanceRecord record;
  {
    std::lock_guard lock(mutex_);
    const Cached* cached = read_instance_locked(std::string(id));
    if (cached == nullptr) return fail("No instance with id " + emberwick::quoted(id));
    record = cached->record;
    if (auto ok = change(record); !ok) return fail(ok.error());
    // Puts the id back in case `change` altered it; otherwise the write would land in another
    // instance's folder.
    record.id = std::string(id);
    if (auto written = write_instance_locked(record); !written) return fail(written.error());
  }
  changed("instances");
  return record;
}

// Touches only the cache, never the disk. An instance file still in place is simply read again at
// the next listing.
void Library::forget_instance(std::string_view id) {
  {
    std::lock_guard lock(mutex_);
    if (auto found = cache_.find(id); found != cache_.end()) cache_.erase(found);
  }
  changed("instances");
}

// --- Settings and accounts ---------------------------------------------------

Json Library::settings() {
  std::lock_guard lock(mutex_);
  auto stored = read_document_locked(data_dir_ / kSettingsFile, "settings");
  // Defaults are filled in for the answer only; nothing is written here.
  return settings_with_defaults(stored.value_or(Json::object()));
}

// Reading, merging and writing happen under one lock, so two patches from this process can't lose
// each other's keys. A refused patch writes nothing. If the stored file was broken it has just
// been set aside, and the patch is merged into an empty object.
Result<Json> Library::save_settings(const nlohmann::json& patch) {
  Json merged;
  {
    std::lock_guard lock(mutex_);
    auto stored = read_document_locked(data_dir_ / kSettingsFile, "settings");
    auto result = merge_settings(stored.value_or(Json::object()), patch);
    if (!result) return fail(result.error());
    merged = std::move(*result);
    if (auto written = write_document_locked(data_dir_ / kSettingsFile, merged); !written)
      return fail(written.error());
  }
  changed("settings");
  return merged;
}

AccountList Library::accounts() {
  std::lock_guard lock(mutex_);
  const fs::path file = data_dir_ / kAccountsFile;
  auto stored = read_document_locked(file, "account list");
  if (!stored) return {};
  auto list = accounts_from_json(*stored);
  // Valid JSON can still fail to be an account list, so it is set aside here as well.
  if (!list) {
    keep_aside_locked(file, "account list");
    return {};
  }
  return *list;
}

// `change` starts from an empty list when there is no usable file, and has no way to refuse:
// whatever it leaves is written. It too runs under the mutex and must not call back into the
// library.
Result<AccountList> Library::change_accounts(const std::function<void(AccountList&)>& change) {
  AccountList list;
  {
    std::lock_guard lock(mutex_);
    const fs::path file = data_dir_ / kAccountsFile;
    if (auto stored = read_document_locked(file, "account list")) {
      if (auto read = accounts_from_json(*stored))
        list = std::move(*read);
      else
        keep_aside_locked(file, "account list");
    }
    change(list);
    if (auto written = write_document_locked(file, to_json(list)); !written) return fail(written.error());
  }
  changed("accounts");
  return list;
}

std::vector<std::string> Library::take_notices() {
  std::lock_guard lock(mutex_);
  return std::exchange(notices_, {});
}

// --- Moving the page's storage over --------------------------------------------

namespace {

// Absent text becomes a discarded value, like text that fails to parse. Neither is an array or an
// object, so the type tests in the import skip both.
Json parse_or_discarded(const std::optional<std::string>& text) {
  if (!text) return Json(Json::value_t::discarded);
  return Json::parse(*text, nullptr, false);
}

}  // namespace

// The three parts are independent, and what already exists on disk wins over the page's copy. A
// failed write ends the import at once; running it again passes over what was saved and goes on
// with the rest.
Result<ImportResult> Library::import_page_state(const PageState& state) {
  ImportResult result;
  bool instances_changed = false;
  bool accounts_changed = false;
  {
    std::lock_guard lock(mutex_);
    const Json instances = parse_or_discarded(state.instances);
    if (instances.is_array()) {
      // The page kept no creation time: its list order becomes one.
      std::int64_t created = now_() - static_cast<std::int64_t>(instances.size());
      for (const auto& entry : instances) {
        ++created;
        if (!entry.is_object()) continue;
        Json page = entry;
        const auto id = page.find("id");
        if (id == page.end() || !id->is_string() || !check_instance_id(id->get<std::string>())) continue;
        if (path_exists(instance_folder(id->get<std::string>()) / kInstanceFile)) continue;
        if (!page.contains("createdAt")) page["createdAt"] = created;
        auto record = instance_from_json(page);
        if (!record) continue;
        if (auto written = write_instance_locked(*record); !written) return fail(written.error());
        ++result.instances;
        instances_changed = true;
      }
    }

    const fs::path settings_file = data_dir_ / kSettingsFile;
    const Json settings = parse_or_discarded(state.settings);
    if (settings.is_object() && !path_exists(settings_file)) {
      if (auto written = write_document_locked(settings_file, settings_with_defaults(settings)); !written)
        return fail(written.error());
      result.settings = true;
    }

    const fs::path accounts_file = data_dir_ / kAccountsFile;
    const Json accounts = parse_or_discarded(state.accounts);
    if (accounts.is_array() && !path_exists(accounts_file)) {
      // The page kept a bare list, while the reader expects the shape of accounts.json, so the
      // list is wrapped first.
      auto list = accounts_from_json(Json{{"accounts", accounts}});
      if (list) {
        // The active account is taken over only if the list really holds it.
        if (state.active_account && list->find(*state.active_account) != nullptr)
          list->active_id = state.active_account;
        for (const auto& entry : accounts) {
          if (!entry.is_object() || !entry.contains("uuid") || !entry["uuid"].is_string()) continue;
          const auto access = entry.find("accessToken");
          const auto refresh = entry.find("refreshToken");
          // One token is enough for an entry to be carried; the other is then passed on as an
          // empty string.
          if ((access != entry.end() && access->is_string()) || (refresh != entry.end() && refresh->is_string()))
            result.tokens.push_back({entry["uuid"].get<std::string>(),
                                     access != entry.end() && access->is_string() ? access->get<std::string>() : "",
                                     refresh != entry.end() && refresh->is_string() ? refresh->get<std::string>() : ""});
        }
        if (auto written = write_document_locked(accounts_file, to_json(*list)); !written) return fail(written.error());
        result.accounts = list->accounts.size();
        accounts_changed = true;
      }
    }
  }
  // Announced after the lock's scope has ended, and only for the parts that were written.
  if (instances_changed) changed("instances");
  if (result.settings) changed("settings");
  if (accounts_changed) changed("accounts");
  return result;
}

}  // namespace emberwick::library
