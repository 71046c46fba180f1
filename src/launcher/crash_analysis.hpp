#pragma once
// Why a game ended badly, told in words a player can act on. The analysis is
// one table of known signatures read over the crash report and the game's
// last output lines; it touches no file. Finding the report, reading the
// log and removing a damaged file are the caller's (crash_files.hpp).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace emberwick::launcher {

// How many of a game's last output lines are kept to explain its end.
inline constexpr std::size_t kCrashLogLines = 2000;

// What is known about the game besides what it wrote.
struct CrashFacts {
  // The memory the game was given; 0 when unknown.
  std::uint32_t ram_mb = 0;
  // The Java the game was started with, when known.
  std::optional<std::uint32_t> java_major;
  // How the process ended; none when a report is read on demand.
  std::optional<int> exit_code;
  // The folders a damaged file may be named in, exactly as the game was told
  // them: the launcher's libraries folder and the instance's mods folder.
  std::filesystem::path libraries_folder;
  std::filesystem::path mods_folder;
};

struct CrashInput {
  // The crash report's text; empty when there is none.
  std::string_view report;
  // The game's last output lines, oldest first.
  std::span<const std::string> log_lines;
  CrashFacts facts;
};

struct CrashAnalysis {
  // A stable key for the page: "wrong_java", "out_of_memory",
  // "missing_dependency", "duplicate_mods", "incompatible_mods",
  // "mod_failed", "graphics_driver", "broken_file" or "unknown".
  std::string cause;
  std::string title;
  // One or more sentences, one per line.
  std::string detail;
  // A damaged library jar inside the libraries folder. The caller removes it
  // so that the next launch downloads it again, which the detail promises.
  std::optional<std::filesystem::path> damaged_library;
};

// The first signature of the table that the report or the lines show, else
// the unknown cause with the report's first lines (or the log's last) as
// its detail. Title and detail are always valid UTF-8.
CrashAnalysis analyze_crash(const CrashInput& input);

// The crash report a game says it saved, from a line such as
// "#@!@# Game crashed! Crash report saved to: #@!@# /path/crash.txt"; none
// when the line says no such thing. The path is as the game wrote it and
// has not been checked.
std::optional<std::string> crash_report_named_in(std::string_view line);

// The last crash report named in `lines`.
std::optional<std::string> crash_report_named_in(std::span<const std::string> lines);

// A version range as mod loaders write them ("[1.2,)", "[1,2)") in words:
// "1.2 or later", "1.0 or later, below 2". Empty for any version; a range
// of another shape comes back as it was.
std::string readable_version_range(std::string_view range);

}  // namespace emberwick::launcher
