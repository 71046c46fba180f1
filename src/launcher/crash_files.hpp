#pragma once
// The files that explain a game's end: its crash report, chosen only from
// the instance's own crash-reports folder, and the end of its log. Also the
// one change the launcher makes after a crash: a damaged library is removed
// so that the next launch downloads it again.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.hpp"

namespace emberwick::launcher {

// More of a report than this is never read: the part that explains a crash
// is at its start.
inline constexpr std::size_t kMostCrashReportBytes = 1 << 20;

struct CrashReport {
  std::filesystem::path path;
  // At most kMostCrashReportBytes of it.
  std::string text;
  std::filesystem::file_time_type written;
};

// The report at `path` (relative paths are taken from the instance folder,
// where the game runs), when it is a regular file directly inside
// `instance`/crash-reports once every link is followed.
Result<CrashReport> read_crash_report(const std::filesystem::path& instance, std::string_view path);

// The newest report directly inside `instance`/crash-reports, counting only
// those written at or after `since` when it is given.
std::optional<CrashReport> newest_crash_report(const std::filesystem::path& instance,
                                               std::optional<std::filesystem::file_time_type> since = std::nullopt);

// The last `count` lines of the log at `path`, from at most its last few
// megabytes; none when it cannot be read.
std::vector<std::string> read_log_tail(const std::filesystem::path& path, std::size_t count);

// When the log was last written, if it exists.
std::optional<std::filesystem::file_time_type> written_at(const std::filesystem::path& path);

// Removes `file` when it is a regular file inside `libraries` once every link
// is followed, and was last written no later than `evidence` (when what
// showed it damaged was written): a library downloaded again since then is
// whole and stays. True when it was removed.
bool remove_damaged_library(const std::filesystem::path& libraries, const std::filesystem::path& file,
                            std::filesystem::file_time_type evidence);

}  // namespace emberwick::launcher
