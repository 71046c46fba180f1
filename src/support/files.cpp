#include "support/files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace emberwick {
namespace {

// The permissions a plain new file gets, as open(2) with 0666 would give it.
// mkstemp creates files private to the user, which downloaded content is not.
// The mask is read without changing it, since other threads may be creating
// files at the same moment.
mode_t new_file_mode() {
  static const mode_t mode = [] {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
      std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Removes the temporary files in `folder` whose owner has ended. A process
// that cannot be signalled for lack of permission still runs; only "no such
// process" counts as gone. Failures are ignored: the sweep is housekeeping.
void remove_orphaned_parts(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temporary_file_owner(it->path().filename().native());
    if (!owner || *owner == ::getpid()) continue;
    if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
    ::unlink(it->path().c_str());
  }
}

}  // namespace

std::optional<long> temporary_file_owner(std::string_view name) {
  constexpr std::string_view kMark = ".part-";
  constexpr std::size_t kUnique = 6;  // mkostemp's XXXXXX
  if (!name.starts_with('.')) return std::nullopt;
  const auto mark = name.rfind(kMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  const std::string_view rest = name.substr(mark + kMark.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 9 || rest.size() != dash + 1 + kUnique)
    return std::nullopt;
  long pid = 0;
  for (const char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0) return std::nullopt;
  return pid;
}

std::string describe_errno(int err) { return std::generic_category().message(err); }

std::string describe(const std::error_code& ec) { return ec.message(); }

bool path_exists(const std::filesystem::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& target) {
  // Keep the temporary name within the file-name limit however long the target's is.
  std::string base = target.filename().native();
  if (base.size() > 200) base.resize(200);
  remove_orphaned_parts(target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path());
  std::filesystem::path pattern =
      target.parent_path() / ("." + base + ".part-" + std::to_string(::getpid()) + "-XXXXXX");
  std::vector<char> buffer(pattern.native().begin(), pattern.native().end());
  buffer.push_back('\0');
  const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return fail(describe_errno(errno));
  return AtomicFile(target, std::filesystem::path(buffer.data()), fd);
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : target_(std::move(other.target_)), temp_(std::move(other.temp_)), fd_(other.fd_) {
  other.fd_ = -1;
  other.temp_.clear();
}

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
  if (this != &other) {
    discard();
    target_ = std::move(other.target_);
    temp_ = std::move(other.temp_);
    fd_ = other.fd_;
    other.fd_ = -1;
    other.temp_.clear();
  }
  return *this;
}

AtomicFile::~AtomicFile() { discard(); }

Result<void> AtomicFile::write(std::string_view bytes) {
  if (fd_ < 0) return fail("the file is already closed");
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describe_errno(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> AtomicFile::commit(const CommitOptions& options) {
  if (fd_ < 0) return fail("the file is already closed");
  const mode_t mode = options.permissions ? static_cast<mode_t>(*options.permissions) : new_file_mode();
  if (::fchmod(fd_, mode) != 0 || (options.sync && ::fsync(fd_) != 0)) {
    const int err = errno;
    discard();
    return fail(describe_errno(err));
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    discard();
    return fail(describe_errno(err));
  }
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    discard();
    return fail(describe_errno(err));
  }
  temp_.clear();
  if (options.sync) {
    // The rename is only durable once the folder's entry is on the disk.
    // The file is in place either way, so a failure here is not reported.
    std::filesystem::path folder = target_.parent_path();
    if (folder.empty()) folder = ".";
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return {};
}

void AtomicFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  auto file = AtomicFile::create(target);
  if (!file) return fail(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

Result<std::string> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(describe_errno(errno));
  std::string text;
  char buffer[65536];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      return fail(describe_errno(err));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

}  // namespace emberwick
