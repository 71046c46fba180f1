#pragma once
// The game's logs and crash reports in an instance: the running log
// (logs/latest.log), the older logs the game packed (logs/*.log.gz), other
// plain logs (logs/*.log) and crash reports (crash-reports/*.txt). Only
// these files can be read through here, and only the end of a long one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace emberwick::instance {

// The most text read_log answers: the end of a longer log, which is where
// the game's last words are.
inline constexpr std::size_t kMaxLogText = 8 * 1024 * 1024;
// The most a packed log may unpack to. The game packs logs of a few
// megabytes; a file that unpacks to more is not one of them, and unpacking
// it to the end would only keep the player waiting.
inline constexpr std::uint64_t kMaxUnpackedLog = 512ull * 1024 * 1024;

enum class LogKind { Latest, Log, Crash };

// "latest", "log" or "crash", as the page reads them.
std::string_view log_kind_text(LogKind kind);

struct LogEntry {
  // The path relative to the instance: "logs/latest.log",
  // "crash-reports/crash-2024-05-01_10.00.00-client.txt".
  std::string name;
  LogKind kind = LogKind::Log;
  std::int64_t modified_at = 0;
  std::uint64_t size_bytes = 0;

  // {name, kind, modifiedAt, sizeBytes}
  nlohmann::ordered_json to_json() const;
};

struct LogText {
  std::string name;
  // Valid UTF-8: ill-formed bytes are replaced.
  std::string text;
  // True when the log was longer than the text, which then starts at the
  // beginning of a line.
  bool truncated = false;

  // {name, text, truncated}
  nlohmann::ordered_json to_json() const;
};

// What a relative name stands for, when it is one the listing can show:
// "logs/" and a plain name ending in ".log" or ".log.gz", or
// "crash-reports/" and a plain name ending in ".txt". None for any other
// name, so that no other path can be read.
std::optional<LogKind> log_kind_of(std::string_view name);

// The end of `text` that read_log keeps: all of it when it is at most
// `limit` bytes, else the longest end of at most `limit` bytes that starts
// at a line's start (the last `limit` bytes when one line is longer).
std::string_view line_start_tail(std::string_view text, std::size_t limit);

// The logs and crash reports of `instance`, newest first (by name where two
// were changed at the same moment). Links and folders are left out.
std::vector<LogEntry> list_logs(const std::filesystem::path& instance);

struct ReadLogOptions {
  std::size_t max_text = kMaxLogText;
  std::uint64_t max_unpacked = kMaxUnpackedLog;
};

// The text of one listed log, unpacked when it is packed, at most
// `max_text` bytes of its end. Fails with "Could not read NAME: REASON",
// also for every name the listing would not show.
Result<LogText> read_log(const std::filesystem::path& instance, std::string_view name,
                         const ReadLogOptions& options = {});

}  // namespace emberwick::instance
