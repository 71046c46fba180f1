/*
 * Game files are fetched here one at a time or as a batch, and progress goes to the event sink as
 * JSON records. Both paths skip files that are already present and turn network errors into text
 * through the same wording. They differ on failure: a single download hands the error back to its
 * caller, while the batch logs it and carries on. Step-based progress maps a launch step to a
 * stage name and a fraction, then goes through the general emitter.
 */
#include "launcher/download.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "net/download.hpp"
#include "support/files.hpp"

namespace emberwick::launcher {

// A size that cannot be read counts as absent, so the download gets its
// chance to say what is wrong.
bool present(const std::filesystem::path& path) {
  struct stat st;
  // stat follows links, so a link whose target is gone counts as absent.
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

std::string download_failure(const net::DownloadError& error, const std::string& url) {
  // The URL goes into every wording except the folder one.
  return net::describe(error, {.folder = {"mkdir failed: "},
                               .transport = {"Download failed " + url + ": "},
                               .status = {"HTTP ", " for " + url},
                               .checksum = {"Download failed " + url + ": "}});
}

nlohmann::ordered_json DownloadProgress::to_json() const {
  nlohmann::ordered_json out;
  out["stage"] = stage;
  out["message"] = message;
  out["current"] = current;
  out["total"] = total;
  out["progress"] = progress;
  return out;
}

DownloadProgress make_progress(std::string stage, std::string message, std::uint32_t current,
                               std::uint32_t total) {
  // The casts keep the fraction, which integer division would drop: step 6 of 10 gives 0.6, not 0.
  const double progress = total == 0 ? 0.0 : static_cast<double>(current) / static_cast<double>(total);
  return DownloadProgress{std::move(stage), std::move(message), current, total, progress};
}

void emit_progress(EventSink& events, std::string stage, std::string message, std::uint32_t current,
                   std::uint32_t total) {
  const DownloadProgress record = make_progress(std::move(stage), std::move(message), current, total);
  try {
    events.emit("download-progress", record.to_json());
  } catch (...) {
    // Progress is a courtesy to the page; a listener that cannot take it
    // must not end an installation.
  }
}

std::string_view launch_stage(LaunchStep step) {
  switch (step) {
    case LaunchStep::VersionManifest:
    case LaunchStep::VersionInfo:
    // This step is numbered 7, after the downloads, so the stage goes from "downloading" back to
    // "preparing" while the number still rises.
    case LaunchStep::LoaderSetup:
    case LaunchStep::Configuration: return "preparing";
    case LaunchStep::ClientJar:
    case LaunchStep::Libraries:
    case LaunchStep::Loader:
    case LaunchStep::AssetIndex:
    case LaunchStep::Assets: return "downloading";
    case LaunchStep::Starting: return "launching";
    case LaunchStep::Running: return "running";
  }
  // Reached only by a value that matches no enumerator.
  return "preparing";
}

void emit_progress(EventSink& events, LaunchStep step, std::string message) {
  // The step's number is the current count, so the fraction stays at 0.6 through the whole asset
  // batch and only the message moves.
  emit_progress(events, std::string(launch_stage(step)), std::move(message), static_cast<std::uint32_t>(step),
                kLaunchSteps);
}

Result<void> download_file(const std::string& url, const std::filesystem::path& destination,
                           const std::optional<std::string>& sha1) {
  if (present(destination)) return {};
  // A bare file name has an empty parent, and there is no folder to create.
  if (const auto parent = destination.parent_path(); !parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return fail("mkdir failed: " + describe(ec));
  }
  auto done = net::download_file(net::DownloadItem{url, destination, sha1});
  if (!done) return fail(download_failure(done.error(), url));
  return {};
}

void report_asset_error(const std::string& message) {
  // One write per line, so lines from concurrent launches never interleave.
  const std::string line = "Asset download error: " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void download_asset_batch(EventSink& events, const std::vector<DownloadItem>& items) {
  const auto total = static_cast<std::uint32_t>(items.size());
  std::atomic<std::uint32_t> finished{0};
  auto on_finished = [&] {
    // fetch_add returns the count before the addition, so each finished item gets its own k even
    // if callbacks overlap, and exactly one of them sees k == total.
    const std::uint32_t k = finished.fetch_add(1) + 1;
    // With 250 items this reports at 100, 200 and 250; an empty batch reports nothing.
    if (k % 100 == 0 || k == total)
      emit_progress(events, LaunchStep::Assets, "Assets: " + std::to_string(k) + "/" + std::to_string(total));
  };

  // Items already present finish at once; the rest go to the wire together
  // so that the transfers can share connections.
  std::vector<net::DownloadItem> wanted;
  // Runs parallel to wanted, and both must grow together. The callback's index counts wanted, not
  // items: if the first of three items is present, index 0 means the second item. The pointers
  // stay valid because items is not changed during the call.
  std::vector<const DownloadItem*> sources;
  for (const DownloadItem& item : items) {
    if (present(item.destination)) {
      on_finished();
      continue;
    }
    // The net item takes the URL first, the launcher's own struct the destination.
    wanted.push_back(net::DownloadItem{item.url, item.destination, item.sha1});
    sources.push_back(&item);
  }

  net::BatchOptions options;
  options.max_in_flight = kAssetDownloadsInFlight;
  options.download.create_folders = true;
  net::download_batch(wanted, options, [&](std::size_t index, const net::DownloadResult& result) {
    // A failure is logged before it is counted, so the final count still reaches the total.
    if (!result) report_asset_error(download_failure(result.error(), sources[index]->url));
    on_finished();
  });
}

}  // namespace emberwick::launcher
