#pragma once
// Moving a modpack's files into an instance folder: the batch download of
// its index files, tried address by address and checked against the
// index's digests, and the one-pass extraction of its override folders.
// Installing a pack and updating one both go through here; they differ only
// in where the checked files are put.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/mrpack.hpp"
#include "core/event_sink.hpp"
#include "support/result.hpp"

namespace emberwick::content {

// A folder inside the instance where downloads wait for their checks before
// they are moved into place; it goes, with whatever is left in it, when
// this does. Being inside the instance folder, a move out of it is a rename
// on the same file system.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const std::filesystem::path& instance);
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StagingFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Sends how far a pack's install or update has got as "modpack-progress",
// naming the instance so that each card of the page hears only its own.
class PackProgress {
 public:
  PackProgress(EventSink* events, std::string instance_id)
      : events_(events), instance_id_(std::move(instance_id)) {}

  void send(std::string stage, std::string message, std::uint32_t current, std::uint32_t total) const;
  void files(std::size_t done, std::size_t total) const;

 private:
  EventSink* events_;
  std::string instance_id_;
};

// One line on the launcher's standard error for a part of a pack that was
// left out for being unsafe; the player sees the rest of the pack in place.
void report_skipped(const std::string& what, const std::string& why);

// One index file to fetch.
struct PackDownload {
  const mrpack::IndexFile* file = nullptr;
  // Where the checked file is moved; its folder is made when missing.
  std::filesystem::path target;
  // Set once the file is at `target`.
  bool done = false;
  // The next of the file's addresses to try.
  std::size_t next_address = 0;
};

// Downloads every file, up to `max_in_flight` at once, each from its first
// address; the files that failed (transfer, SHA-1 or SHA-512) go again from
// their next address, round after round, until each is at its target or
// out of addresses. Reports every file that is settled either way, counting
// on from `settled` of `total`.
void download_pack_files(std::vector<PackDownload>& downloads, const std::filesystem::path& staging,
                         std::size_t max_in_flight, const PackProgress& progress, std::size_t settled,
                         std::size_t total);

struct OverrideState {
  // Every file written so far, relative to the instance folder, with the
  // SHA-1 of the bytes written: a later override folder may replace them.
  std::map<std::filesystem::path, std::string> written;
  std::uint64_t bytes = 0;
  std::size_t files = 0;
};

// Whether a member of an override folder is written, given its path
// relative to the instance folder.
using OverrideFilter = std::function<bool(const std::filesystem::path& relative)>;

// Copies the files under `folder` (one of mrpack::kOverrideFolders) in the
// pack archive to `root` (the instance folder, or a staging folder that
// stands in for it), front to back in one pass, leaving out members the
// filter refuses, members that would leave the folder and anything that is
// not a plain file. Fails beyond 8 GiB or 100 000 files.
Result<void> extract_overrides(const std::filesystem::path& pack, std::string_view folder,
                               const std::filesystem::path& root, OverrideState& state,
                               const OverrideFilter& wanted);

}  // namespace emberwick::content
