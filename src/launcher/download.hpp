#pragma once
// Fetching game files and telling the page how far an installation has got.
//
// A file counts as present as soon as it exists and is not empty: present
// files are never fetched or hashed again. A fresh download goes through a
// temporary file that is renamed into place only when the whole body
// arrived (and matched its digest, when one is known), so an interrupted
// launch never leaves a half file that every later launch would trust.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "net/download.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

struct DownloadProgress {
  std::string stage;
  std::string message;
  std::uint32_t current = 0;
  std::uint32_t total = 0;
  double progress = 0;

  nlohmann::ordered_json to_json() const;
};

// The record `emit_progress` sends: `progress` is current / total, 0 when
// `total` is 0.
DownloadProgress make_progress(std::string stage, std::string message, std::uint32_t current,
                               std::uint32_t total);

// Sends one "download-progress" event.
void emit_progress(EventSink& events, std::string stage, std::string message, std::uint32_t current,
                   std::uint32_t total);

// The steps of a launch as the page's progress counts them, out of
// kLaunchSteps. The asset batch reports under step 6 until it is done;
// step 7 is a loader's own installation, once every file is there.
enum class LaunchStep : std::uint32_t {
  VersionManifest = 0,
  VersionInfo = 1,
  ClientJar = 2,
  Libraries = 3,
  Loader = 4,
  AssetIndex = 5,
  Assets = 6,
  LoaderSetup = 7,
  Configuration = 8,
  Starting = 9,
  Running = 10,
};
inline constexpr std::uint32_t kLaunchSteps = 10;

// "preparing", "downloading", "launching" or "running": the stage the page
// shows for a step.
std::string_view launch_stage(LaunchStep step);

// Sends the progress of one launch step.
void emit_progress(EventSink& events, LaunchStep step, std::string message);

// The message a launch gives for a file it could not fetch from `url`.
std::string download_failure(const net::DownloadError& error, const std::string& url);

// Whether a game file counts as there: it exists and is not empty.
bool present(const std::filesystem::path& path);

// Fetches `url` to `destination` unless a non-empty file is already there.
// `sha1`, when given, is the digest the fresh body must have.
Result<void> download_file(const std::string& url, const std::filesystem::path& destination,
                           const std::optional<std::string>& sha1 = std::nullopt);

struct DownloadItem {
  std::filesystem::path destination;
  std::string url;
  std::optional<std::string> sha1;
};

// The batch's limit of downloads in flight.
inline constexpr std::size_t kAssetDownloadsInFlight = 50;

// Runs download_file for every item, 50 at a time, and reports "Assets: k/M"
// after every hundredth finished item and after the last. A failed item is
// written to standard error ("Asset download error: " + message) and counts
// as finished; the batch itself never fails.
void download_asset_batch(EventSink& events, const std::vector<DownloadItem>& items);

// One line on the launcher's standard error for an asset that could not be
// fetched (or was refused before any request).
void report_asset_error(const std::string& message);

}  // namespace emberwick::launcher
