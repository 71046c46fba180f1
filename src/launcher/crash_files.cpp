#include "launcher/crash_files.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;

// A log tail is read from at most this many bytes before the end; two
// thousand lines of a game's log rarely take a tenth of it.
constexpr std::uintmax_t kMostLogTailBytes = 4u << 20;

// Up to `limit` bytes of `path` from `offset`; none when it cannot be read.
std::optional<std::string> read_part(const fs::path& path, std::uintmax_t offset, std::size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(limit, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(limit));
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

bool inside(const fs::path& folder, const fs::path& path) {
  auto [f, p] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return f == folder.end() && p != path.end();
}

std::optional<CrashReport> read_report_file(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  auto text = read_part(path, 0, kMostCrashReportBytes);
  if (!text) return std::nullopt;
  return CrashReport{path, std::move(*text), written};
}

}  // namespace

Result<CrashReport> read_crash_report(const fs::path& instance, std::string_view path) {
  fs::path given{std::string(path)};
  if (given.is_relative()) given = instance / given;
  const std::string shown = emberwick::quoted(path);
  std::error_code ec;
  const fs::path folder = fs::canonical(instance / "crash-reports", ec);
  if (ec) return fail("This instance has no crash reports");
  const fs::path real = fs::canonical(given, ec);
  if (ec) return fail("No crash report at " + shown);
  // A report is read only from the instance's own folder: the path may come
  // from the game's output or the page, and a link must not lead elsewhere.
  if (real.parent_path() != folder) return fail("The crash report " + shown + " is not in this instance's crash-reports folder");
  if (!fs::is_regular_file(real, ec)) return fail("No crash report at " + shown);
  auto report = read_report_file(real);
  if (!report) return fail("Could not read the crash report " + shown);
  return std::move(*report);
}

std::optional<CrashReport> newest_crash_report(const fs::path& instance, std::optional<fs::file_time_type> since) {
  const fs::path folder = instance / "crash-reports";
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    // Links are passed over: whatever they lead to is not this instance's.
    if (it->symlink_status(entry_ec).type() != fs::file_type::regular) continue;
    if (it->path().extension() != ".txt") continue;
    const auto written = it->last_write_time(entry_ec);
    if (entry_ec || (since && written < *since)) continue;
    if (!newest || written > newest_time) {
      newest = it->path();
      newest_time = written;
    }
  }
  if (!newest) return std::nullopt;
  // Named the way read_crash_report names a report, whichever way it was found.
  const fs::path real = fs::canonical(*newest, ec);
  return read_report_file(ec ? *newest : real);
}

std::vector<std::string> read_log_tail(const fs::path& path, std::size_t count) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return {};
  const std::uintmax_t offset = size > kMostLogTailBytes ? size - kMostLogTailBytes : 0;
  auto bytes = read_part(path, offset, static_cast<std::size_t>(size - offset));
  if (!bytes) return {};
  std::string_view text = *bytes;
  // Reading from the middle of the file starts in the middle of a line.
  if (offset > 0) {
    const auto first = text.find('\n');
    text = first == std::string_view::npos ? std::string_view{} : text.substr(first + 1);
  }
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(count));
  return lines;
}

std::optional<fs::file_time_type> written_at(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return written;
}

bool remove_damaged_library(const fs::path& libraries, const fs::path& file, fs::file_time_type evidence) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular || ec) return false;
  const fs::path folder = fs::canonical(libraries, ec);
  if (ec) return false;
  const fs::path real = fs::canonical(file, ec);
  if (ec || !inside(folder, real)) return false;
  const auto written = fs::last_write_time(real, ec);
  if (ec || written > evidence) return false;
  return fs::remove(real, ec) && !ec;
}

}  // namespace emberwick::launcher
