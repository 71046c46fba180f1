/*
 * Lists an instance's logs and crash reports and reads the end of a chosen one. Listing and
 * reading pass through the same gate, log_kind_of, so a name the listing drops is also refused
 * before anything is opened. read_log then either seeks near the end of a plain file or unpacks a
 * packed one from its start through a sliding window. Both ways hand line_start_tail at least one
 * byte more than the limit when the log is longer, so it can cut at a line's start. Helpers fail
 * with a bare reason, and read_log puts the log's name in front.
 */
#include "instance/logs.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>

#include "instance/folder_files.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::instance {
namespace {

constexpr std::string_view kLogsFolder = "logs";
constexpr std::string_view kCrashFolder = "crash-reports";

// Both parts are views into the name given to split, so that name must outlive them.
struct SplitName {
  std::string_view folder;
  std::string_view file;
};

// Cuts at the first slash only: "logs/a/b.log" gives the file "a/b.log", which the plain-name
// check then refuses. Without a slash both parts are empty and match no folder.
SplitName split(std::string_view name) {
  const std::size_t slash = name.find('/');
  if (slash == std::string_view::npos) return {};
  return {name.substr(0, slash), name.substr(slash + 1)};
}

// The name must be longer than the suffix, so a file called just ".log" does not count as a log.
bool has_suffix(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() && name.ends_with(suffix);
}

std::string mib_text(std::uint64_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

// Reads from `offset` to the end of the file, at most `limit` bytes. The
// game may still be writing the log; what it adds after the read began is
// left for the next read.
Result<std::string> read_from(int fd, std::uint64_t offset, std::size_t limit) {
  std::string bytes;
  char chunk[256 * 1024];
  while (bytes.size() < limit) {
    const std::size_t want = std::min(sizeof chunk, limit - bytes.size());
    // pread takes its own offset, so a short read simply continues after the bytes already
    // gathered.
    const ssize_t n = ::pread(fd, chunk, want, static_cast<off_t>(offset + bytes.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describe_errno(errno));
    }
    // The file may have become shorter since its size was taken; what was read so far is then the
    // result.
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  return bytes;
}

struct Tail {
  std::string text;
  bool truncated = false;
};

Result<Tail> plain_tail(int fd, const ReadLogOptions& options) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return fail(describe_errno(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // One byte more than is kept, to tell whether the kept text starts a line.
  const std::uint64_t offset = size > options.max_text ? size - options.max_text - 1 : 0;
  auto bytes = read_from(fd, offset, options.max_text + 1);
  if (!bytes) return fail(bytes.error());
  // The second test covers a log exactly one byte over the limit, where the offset is still 0, and
  // one that grew after fstat.
  const bool truncated = offset > 0 || bytes->size() > options.max_text;
  return Tail{std::string(line_start_tail(*bytes, options.max_text)), truncated};
}

// Unpacks a gzip file (one member or several in a row), keeping only the
// last max_text + 1 bytes of what it holds.
Result<Tail> packed_tail(int fd, const ReadLogOptions& options) {
  z_stream stream{};
  // 16 + the largest window: gzip framing rather than a bare zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("the log could not be unpacked");
  // Declared only after inflateInit2 succeeded, so every return below frees the stream's memory
  // exactly once.
  struct End {
    z_stream* stream;
    ~End() { inflateEnd(stream); }
  } end{&stream};

  const std::string not_gzip = "the file is not a valid gzip file";
  std::string window;
  std::uint64_t total = 0;
  std::vector<unsigned char> in(64 * 1024);
  std::vector<unsigned char> out(256 * 1024);
  bool member_ended = false;
  for (;;) {
    if (stream.avail_in == 0) {
      const ssize_t n = ::read(fd, in.data(), in.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(describe_errno(errno));
      }
      if (n == 0) {
        // The end of the file is only acceptable right after a complete member; an empty file also
        // fails here.
        if (!member_ended) return fail(total == 0 ? not_gzip : "the packed log ends early");
        break;
      }
      stream.next_in = in.data();
      stream.avail_in = static_cast<uInt>(n);
    }
    if (member_ended) {
      // Another member follows the one that ended.
      if (inflateReset(&stream) != Z_OK) return fail(not_gzip);
      member_ended = false;
    }
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    // Z_BUF_ERROR only means that no progress was possible this time; the loop goes on with more
    // input or a fresh output buffer.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return fail(not_gzip);
    const std::size_t produced = out.size() - stream.avail_out;
    total += produced;
    // Checked after each output buffer, so a small file that unpacks enormously is stopped early.
    if (total > options.max_unpacked) return fail("it unpacks to more than " + mib_text(options.max_unpacked));
    window.append(reinterpret_cast<const char*>(out.data()), produced);
    // Trimming only past twice the kept size avoids moving the text on every round: with max_text
    // 10, a window over 22 bytes is cut to its last 11.
    if (window.size() > 2 * (options.max_text + 1)) window.erase(0, window.size() - (options.max_text + 1));
    if (status == Z_STREAM_END) member_ended = true;
  }
  // `total` decides here because the window has forgotten what was trimmed.
  return Tail{std::string(line_start_tail(window, options.max_text)), total > options.max_text};
}

}  // namespace

std::string_view log_kind_text(LogKind kind) {
  switch (kind) {
    case LogKind::Latest: return "latest";
    case LogKind::Crash: return "crash";
    case LogKind::Log: break;
  }
  return "log";
}

nlohmann::ordered_json LogEntry::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["kind"] = log_kind_text(kind);
  out["modifiedAt"] = modified_at;
  out["sizeBytes"] = size_bytes;
  return out;
}

nlohmann::ordered_json LogText::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["text"] = text;
  out["truncated"] = truncated;
  return out;
}

std::optional<LogKind> log_kind_of(std::string_view name) {
  const auto [folder, file] = split(name);
  // The name ends up in JSON, whose strings must be UTF-8.
  if (!is_plain_name(file) || !is_utf8(file)) return std::nullopt;
  if (folder == kLogsFolder) {
    if (file == "latest.log") return LogKind::Latest;
    if (has_suffix(file, ".log") || has_suffix(file, ".log.gz")) return LogKind::Log;
  } else if (folder == kCrashFolder && has_suffix(file, ".txt")) {
    return LogKind::Crash;
  }
  return std::nullopt;
}

// For "ab\ncdef\ngh", a limit of 7 starts right after a line break and gives "cdef\ngh"; a limit
// of 5 lands inside "cdef" and moves on to "gh". The result is a view into `text`.
std::string_view line_start_tail(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  const std::size_t start = text.size() - limit;
  if (start == 0 || text[start - 1] == '\n') return text.substr(start);
  const std::size_t newline = text.find('\n', start);
  // Only a final line break, or none: the last line alone is longer than
  // the limit, and its end is better than nothing.
  if (newline == std::string_view::npos || newline + 1 == text.size()) return text.substr(start);
  return text.substr(newline + 1);
}

std::vector<LogEntry> list_logs(const std::filesystem::path& instance) {
  std::vector<LogEntry> entries;
  for (const std::string_view folder : {kLogsFolder, kCrashFolder})
    for (const FolderFile& file : regular_files(instance, folder)) {
      std::string name = std::string(folder) + "/" + file.name;
      const auto kind = log_kind_of(name);
      if (!kind) continue;
      entries.push_back({std::move(name), *kind, file.modified_ms, file.size_bytes});
    }
  std::sort(entries.begin(), entries.end(), [](const LogEntry& a, const LogEntry& b) {
    if (a.modified_at != b.modified_at) return a.modified_at > b.modified_at;
    // Names are unique within the list, so this makes the order independent of how the folders are
    // read.
    return a.name < b.name;
  });
  return entries;
}

Result<LogText> read_log(const std::filesystem::path& instance, std::string_view name,
                         const ReadLogOptions& options) {
  // The name may be ill-formed, as it has not been checked yet, so the message carries a cleaned
  // copy.
  const std::string refused = "Could not read " + lossy_utf8(name) + ": ";
  if (!log_kind_of(name)) return fail(refused + "it is not one of this instance's logs");
  const auto [folder, file] = split(name);
  auto fd = open_regular_file(instance, folder, file);
  if (!fd) return fail(refused + fd.error());
  auto tail = file.ends_with(".gz") ? packed_tail(fd->get(), options) : plain_tail(fd->get(), options);
  if (!tail) return fail(refused + tail.error());
  // Cleaning comes after the cut, so a character split by a cut inside an overlong line is
  // replaced too.
  return LogText{std::string(name), lossy_utf8(tail->text), tail->truncated};
}

}  // namespace emberwick::instance
