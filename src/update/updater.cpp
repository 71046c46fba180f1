/*
 * Finds, downloads, verifies and installs a newer release of the running program. check() stores
 * its result in found_, download() turns that into a verified archive in kept_, and install()
 * consumes kept_; a step whose input is empty returns false rather than an error. work_mutex_ is
 * held for a whole download or install, while state_mutex_ is held briefly around found_ and
 * kept_, so a check can finish during a long download. Where both are needed, work_mutex_ is taken
 * first.
 */
#include "update/updater.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "net/download.hpp"
#include "net/http.hpp"
#include "support/text.hpp"
#include "update/install.hpp"

namespace emberwick::update {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// The search resumes behind the inserted text, so a value that itself contains a placeholder is
// not filled again. `what` must not be empty.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

// Splits the platform key at its first dash: "linux-x86_64" gives target "linux" and arch
// "x86_64". Without a dash the whole key is the target and the arch is empty.
std::string fill_endpoint(std::string url, const UpdaterSettings& settings) {
  const auto dash = settings.platform_key.find('-');
  const std::string target = settings.platform_key.substr(0, dash);
  const std::string arch = dash == std::string::npos ? "" : settings.platform_key.substr(dash + 1);
  replace_all(url, "{{current_version}}", settings.current_version);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{bundle_type}}", "");
  return url;
}

bool http_or_https(std::string_view url) {
  const std::string lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

// Cleanup is best effort: a folder that cannot be removed does not change the result of the
// operation.
void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
}

// Turns the download's byte counts into the page's events, adding pieces
// up so that at most one Progress event leaves per interval. Every byte is
// reported: what is held back goes out before Finished.
class ProgressEvents {
 public:
  ProgressEvents(EventSink& sink, std::chrono::milliseconds interval) : sink_(sink), interval_(interval) {}

  void started(std::optional<std::uint64_t> length) {
    ordered_json data = ordered_json::object();
    if (length) data["contentLength"] = *length;
    sink_.emit(kDownloadEvent, {{"event", "Started"}, {"data", std::move(data)}});
    last_ = Clock::now();
  }

  // No timer runs here; an event leaves only when bytes arrive after the interval has passed. With
  // 50 ms, three pieces of 16384 bytes inside the interval are held back and go out as part of a
  // later, larger chunkLength.
  void bytes(std::size_t n) {
    pending_ += n;
    if (Clock::now() - last_ >= interval_) flush();
  }

  void finished() {
    flush();
    sink_.emit(kDownloadEvent, {{"event", "Finished"}});
  }

 private:
  void flush() {
    if (pending_ == 0) return;
    sink_.emit(kDownloadEvent, {{"event", "Progress"}, {"data", {{"chunkLength", pending_}}}});
    pending_ = 0;
    last_ = Clock::now();
  }

  EventSink& sink_;
  const std::chrono::milliseconds interval_;
  std::uint64_t pending_ = 0;
  Clock::time_point last_{};
};

// mkdtemp replaces the X's in `pattern` in place, so the string holds the real path afterwards. It
// creates just the last folder: the root has to exist already.
Result<std::filesystem::path> make_private_folder(const std::filesystem::path& root) {
  std::error_code ec;
  const std::filesystem::path base = root.empty() ? std::filesystem::temp_directory_path(ec) : root;
  if (ec) return fail(ec.message());
  std::string pattern = (base / "emberwick-update-XXXXXX").string();
  // mkdtemp makes the folder readable by its owner only.
  if (::mkdtemp(pattern.data()) == nullptr) return fail(std::generic_category().message(errno));
  return std::filesystem::path(pattern);
}

}  // namespace

// "body" carries the notes. The artifact's address and signature are left out, so the page does
// not receive them.
ordered_json update_json(const FoundUpdate& update) {
  ordered_json out;
  out["version"] = update.version;
  out["current_version"] = update.current_version;
  out["body"] = update.notes;
  out["date"] = update.date;
  return out;
}

SelfUpdater::SelfUpdater(UpdaterSettings settings, EventSink& events)
    : settings_(std::move(settings)), events_(events) {}

// Takes no lock: no operation may still be running in a worker when the updater is destroyed.
SelfUpdater::~SelfUpdater() {
  if (kept_) remove_folder(kept_->folder);
}

Result<std::optional<FoundUpdate>> SelfUpdater::check() {
  auto running = parse_version(settings_.current_version);
  if (!running) return fail("Update check failed: the running version " + running.error());
  if (settings_.endpoints.empty()) return fail("Update check failed: no release manifest address is configured");
  std::string last_error;
  // The first address that gives a usable answer ends the loop, even when the answer is that
  // nothing is newer; that empty result also clears found_. If every address fails, found_ keeps
  // its earlier value and the last error is returned.
  for (const std::string& endpoint : settings_.endpoints) {
    auto found = check_one(fill_endpoint(endpoint, settings_), *running);
    if (!found) {
      last_error = found.error();
      continue;
    }
    std::lock_guard lock(state_mutex_);
    found_ = *found;
    return found;
  }
  return fail(last_error);
}

Result<std::optional<FoundUpdate>> SelfUpdater::check_one(const std::string& url, const Version& running) {
  net::Request request;
  request.url = url;
  request.headers = {{"Accept", "application/json"}};
  request.max_redirects = settings_.max_redirects;
  request.timeout = settings_.check_timeout;
  auto response = net::perform(request);
  if (!response)
    return fail(net::describe(response.error(),
                              {.failed = "Update check failed: network error: ",
                               .unreadable = "Update check failed: the connection broke off: ",
                               .refused = "Update server answered HTTP "}));
  // No Content is the server's way of saying there is nothing newer.
  if (response->status == 204) return std::optional<FoundUpdate>();
  if (!response->ok()) return fail("Update server answered HTTP " + response->status_text());

  json document;
  try {
    document = json::parse(response->body);
  } catch (const json::exception& e) {
    return fail(std::string("Update check failed: the release manifest is not valid JSON: ") + e.what());
  }
  auto manifest = parse_manifest(document, settings_.platform_key);
  if (!manifest) return fail("Update check failed: the release manifest JSON is unusable: " + manifest.error());
  // An equal or older version, or a release with no archive for this platform, counts as nothing
  // found.
  if (compare(manifest->version, running) <= 0 || !manifest->artifact) return std::optional<FoundUpdate>();
  return std::optional<FoundUpdate>(FoundUpdate{manifest->version_text, settings_.current_version, manifest->notes,
                                                manifest->pub_date, *manifest->artifact});
}

Result<bool> SelfUpdater::download() {
  std::lock_guard work(work_mutex_);
  return download_locked();
}

Result<bool> SelfUpdater::install() {
  std::lock_guard work(work_mutex_);
  return install_locked();
}

// Holds work_mutex_ across both steps so that no other worker can replace or consume the archive
// in between. The mutex is not recursive, which is why this calls the _locked forms and not
// download() and install(). An error or a false from the download is passed on unchanged.
Result<bool> SelfUpdater::download_and_install() {
  std::lock_guard work(work_mutex_);
  auto downloaded = download_locked();
  if (!downloaded || !*downloaded) return downloaded;
  return install_locked();
}

// The caller must hold work_mutex_. found_ is copied under a short lock, so a check running
// meanwhile cannot change the release being fetched. On a failure the new folder is removed and an
// archive kept earlier stays installable.
Result<bool> SelfUpdater::download_locked() {
  std::optional<FoundUpdate> found;
  {
    std::lock_guard lock(state_mutex_);
    found = found_;
  }
  if (!found) return false;

  // A build without a real key, or a release signed with another one, is
  // refused before a byte is downloaded.
  auto key = parse_public_key(settings_.public_key);
  if (!key) return fail(key.error());
  auto signature = parse_manifest_signature(found->artifact.signature);
  if (!signature) return fail(signature.error());
  if (auto signer = check_signer(*key, *signature); !signer) return fail(signer.error());
  if (!http_or_https(found->artifact.url))
    return fail("Update download failed: only http and https addresses are allowed, not " + found->artifact.url);

  auto folder = make_private_folder(settings_.temp_root);
  if (!folder) return fail("Update download failed: cannot create a temporary folder: " + folder.error());
  const std::filesystem::path archive = *folder / "update.tar.gz";

  ProgressEvents progress(events_, settings_.progress_interval);
  net::DownloadOptions options;
  options.max_redirects = settings_.max_redirects;
  using std::filesystem::perms;
  options.commit.permissions = perms::owner_read | perms::owner_write;
  // The callbacks refer to the local `progress`, which lives until download_file has returned.
  options.on_body_start = [&progress](std::optional<std::uint64_t> length) { progress.started(length); };
  options.on_body_bytes = [&progress](std::size_t n) { progress.bytes(n); };
  auto downloaded = net::download_file({found->artifact.url, archive, std::nullopt}, options);
  if (!downloaded) {
    remove_folder(*folder);
    return fail(net::describe(downloaded.error(),
                              {.folder = {"Update download failed: "},
                               .transport = {"Update download failed: network error: "},
                               .status = {"Update download failed: HTTP "},
                               .read = {"Update download failed: the connection broke off: "},
                               .write = {"Update download failed: cannot write the download: "},
                               .checksum = {"Update download failed: "}}));
  }
  // Finished means that the bytes have arrived, not that they were accepted: verification follows.
  // A failed download returns before this and sends no Finished.
  progress.finished();

  if (auto verified = verify_file(*key, *signature, archive); !verified) {
    remove_folder(*folder);
    return fail(verified.error());
  }
  std::lock_guard lock(state_mutex_);
  // At most one archive is kept, so the older folder goes once its successor has been verified.
  if (kept_) remove_folder(kept_->folder);
  kept_ = Kept{*folder, archive, std::move(*signature)};
  return true;
}

// The caller must hold work_mutex_. Since kept_ is written only under that mutex, the copy taken
// here still matches it at the end, although state_mutex_ is released during the slow work.
Result<bool> SelfUpdater::install_locked() {
  std::optional<Kept> kept;
  {
    std::lock_guard lock(state_mutex_);
    kept = kept_;
  }
  if (!kept) return false;
  // Checked again right before it counts: the archive has sat on the disk
  // since it was downloaded.
  Result<void> installed = [&]() -> Result<void> {
    auto key = parse_public_key(settings_.public_key);
    if (!key) return fail(key.error());
    if (auto verified = verify_file(*key, kept->signature, kept->archive); !verified) return verified;
    return install_from_archive(kept->archive, settings_.executable, settings_.archive_member);
  }();
  // Installed or not, the archive has served its purpose: a retry starts
  // from a fresh check and download rather than from a file that failed.
  std::lock_guard lock(state_mutex_);
  remove_folder(kept->folder);
  kept_.reset();
  if (!installed) return fail(installed.error());
  // Cleared on success alone: after a failed install, download() can still fetch the same release
  // again.
  found_.reset();
  return true;
}

}  // namespace emberwick::update
