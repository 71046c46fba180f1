#pragma once
// The launcher's self-updater: asks the release server for its manifest,
// downloads a newer release for this system into a private temporary
// folder, checks its minisign signature against the build's public key, and
// only then replaces the installed program.
//
// The operations block on the network and the disk: call them from a
// worker, never from the main thread. They may be called from several
// workers; downloads and installs run one at a time.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "support/result.hpp"
#include "update/manifest.hpp"
#include "update/signature.hpp"

namespace emberwick::update {

struct UpdaterSettings {
  // Addresses of the release manifest, tried in order until one answers.
  // "{{current_version}}", "{{target}}" (operating system), "{{arch}}" and
  // "{{bundle_type}}" (empty: this build is no installer bundle) are filled in.
  std::vector<std::string> endpoints;
  // The running program's version.
  std::string current_version;
  // The publisher's minisign public key (the base64 line of its .pub file).
  std::string public_key;
  // This system's key in the manifest's "platforms" ("linux-x86_64").
  std::string platform_key;
  // The installed program, replaced by an install. Taken once at start-up:
  // after a replacement, the running process's own link names a deleted file.
  std::filesystem::path executable;
  // The name of the program inside the update archive.
  std::string archive_member = "emberwick-launcher";
  // Where the private download folder is made; the system's temporary
  // folder when empty.
  std::filesystem::path temp_root;
  long max_redirects = 5;
  std::chrono::milliseconds check_timeout{30000};
  // Progress events are held back and added up for at least this long, so a
  // fast download does not flood the page.
  std::chrono::milliseconds progress_interval{50};
};

// A newer release found by a check.
struct FoundUpdate {
  std::string version;
  std::string current_version;
  std::string notes;
  // The manifest's pub_date as written; empty when it gave none.
  std::string date;
  Artifact artifact;
};

// The page's form: {"version", "current_version", "body", "date"}.
nlohmann::ordered_json update_json(const FoundUpdate& update);

// The event that carries download progress to the page:
// {"event":"Started","data":{"contentLength":N}} (no contentLength when the
// server announced none), {"event":"Progress","data":{"chunkLength":n}},
// {"event":"Finished"}.
inline constexpr const char* kDownloadEvent = "updater-download";

class SelfUpdater {
 public:
  SelfUpdater(UpdaterSettings settings, EventSink& events);
  // Removes a downloaded archive that was never installed.
  ~SelfUpdater();
  SelfUpdater(const SelfUpdater&) = delete;
  SelfUpdater& operator=(const SelfUpdater&) = delete;

  // Asks the release server. A release newer than the running version that
  // has an archive for this system is returned and remembered for the next
  // download; otherwise nothing is (and nothing stays remembered).
  Result<std::optional<FoundUpdate>> check();
  // Downloads the remembered update, verifies its signature and keeps the
  // verified archive for install(). False when no update was found.
  Result<bool> download();
  // Puts the kept archive's program in place of the installed one. False
  // when nothing was downloaded.
  Result<bool> install();
  // Both; false when no update was found.
  Result<bool> download_and_install();

 private:
  struct Kept {
    std::filesystem::path folder;
    std::filesystem::path archive;
    Signature signature;
  };
  Result<std::optional<FoundUpdate>> check_one(const std::string& url, const Version& running);
  Result<bool> download_locked();
  Result<bool> install_locked();

  UpdaterSettings settings_;
  EventSink& events_;
  // Serialises downloads and installs.
  std::mutex work_mutex_;
  // Guards found_ and kept_.
  std::mutex state_mutex_;
  std::optional<FoundUpdate> found_;
  std::optional<Kept> kept_;
};

}  // namespace emberwick::update
