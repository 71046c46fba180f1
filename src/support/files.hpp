#pragma once
// Writing downloaded or imported content so that a reader never sees half a
// file: bytes go to a uniquely named temporary file beside the target, which
// is renamed into place only when complete. A failure removes the temporary
// file and leaves whatever was at the target untouched.
//
// A process killed in the middle of a write cannot remove its temporary
// file. Each one's name carries its owner's process id, and the next write
// into the same folder removes those whose owner is gone.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "support/result.hpp"

namespace emberwick {

struct CommitOptions {
  // The finished file's permissions; those of a plain new file (0666 less
  // the umask) when unset.
  std::optional<std::filesystem::perms> permissions;
  // Flushes the content, and then the rename, to the disk, so that a crash
  // can never leave the target naming a file whose bytes were not written.
  // Costly: only for files whose loss matters more than speed.
  bool sync = false;
};

class AtomicFile {
 public:
  // Creates the temporary file in the target's folder, which must exist.
  static Result<AtomicFile> create(const std::filesystem::path& target);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&& other) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Result<void> write(std::string_view bytes);
  // Closes the file and renames it over the target.
  Result<void> commit(const CommitOptions& options = {});
  // Removes the temporary file; the target is untouched. Also done on destruction.
  void discard();

  const std::filesystem::path& temp_path() const { return temp_; }
  const std::filesystem::path& target() const { return target_; }

 private:
  AtomicFile(std::filesystem::path target, std::filesystem::path temp, int fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(fd) {}
  std::filesystem::path target_;
  std::filesystem::path temp_;
  int fd_ = -1;
};

// The process id in a temporary file's name (".NAME.part-PID-XXXXXX"), or
// none for any other name.
std::optional<long> temporary_file_owner(std::string_view file_name);

// Writes `bytes` to `target` through an AtomicFile. The error is the system's
// description of what failed.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// The system's description of an error, as the messages show it.
std::string describe(const std::error_code& ec);
std::string describe_errno(int err);

// The whole content of a file; the error is the system's text.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// A path "exists" when its attributes can be read through symbolic links.
bool path_exists(const std::filesystem::path& path);

}  // namespace emberwick
