/*
 * Unpacks the native libraries of a jar with libarchive in a single forward pass. Each header is
 * filtered by type and name, cut down to its bare file name, and its data copied in chunks into an
 * AtomicFile that is committed once the entry has been read to its end. One byte count runs per
 * entry and another across the whole jar. The first failure ends the pass, and libraries committed
 * before it stay in the folder.
 */
#include "launcher/natives.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/archive_reader.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

// "256 MiB": a limit as messages show it.
std::string byte_text(std::uint64_t bytes) {
  // Only whole multiples are shortened: 1073741824 reads "1024 MiB", while 1572864 stays "1572864
  // bytes".
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The test is case-sensitive and looks only at what follows the last dot, so "libfoo.so.1" has the
// extension "1" and is passed over.
bool is_native_entry(std::string_view name) {
  if (name.ends_with('/') || name.starts_with("META-INF")) return false;
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return extension == "so" || extension == "dll" || extension == "dylib" || extension == "jnilib";
}

Result<void> extract_natives(const std::filesystem::path& jar, const std::filesystem::path& natives_folder,
                             const NativeLimits& limits) {
  UniqueFd fd(::open(jar.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("Failed to open native jar " + path_text(jar) + ": " + describe_errno(errno));

  // Declared after the descriptor, so it is destroyed first; libarchive reads from the descriptor
  // but does not close it.
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail("Failed to read native jar: out of memory");
  archive_read_support_format_zip(reader.get());
  archive_read_support_filter_none(reader.get());
  if (archive_read_open_fd(reader.get(), fd.get(), 65536) != ARCHIVE_OK)
    return fail("Failed to read native jar: " + archive_error_text(reader.get()));

  std::uint64_t written_total = 0;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Statuses fall as they get worse: an entry that only raised a warning is still unpacked, a
    // failed or fatal one ends the extraction.
    if (status < ARCHIVE_WARN) return fail("Zip entry error: " + archive_error_text(reader.get()));

    const char* raw_name = archive_entry_pathname(entry);
    // A missing name becomes empty text, which has no native extension and is skipped below.
    const std::string name = raw_name ? raw_name : "";
    // A folder entry may also be marked only by its type.
    if (archive_entry_filetype(entry) == AE_IFDIR || !is_native_entry(name)) continue;
    const std::size_t slash = name.rfind('/');
    const std::string file_name = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!is_plain_name(file_name)) continue;
    const auto destination = natives_folder / file_name;
    std::error_code ignored;
    // Made only once a library turns up, so a jar without any leaves no new folder.
    std::filesystem::create_directories(natives_folder, ignored);

    auto file = AtomicFile::create(destination);
    if (!file) return fail("Write native error: " + file.error());
    // An entry that says it holds nothing is not decompressed: the LZMA
    // reader of this libarchive fails on the empty stream of such an entry.
    const bool empty = archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0;
    std::uint64_t entry_size = 0;
    char buffer[65536];
    while (!empty) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (got < 0) return fail("Read entry error: " + archive_error_text(reader.get()));
      if (got == 0) break;
      entry_size += static_cast<std::uint64_t>(got);
      written_total += static_cast<std::uint64_t>(got);
      // The sizes an entry declares can lie; only the bytes that come out count.
      if (entry_size > limits.per_entry)
        return fail("Native library " + emberwick::quoted(file_name) + " in " + path_text(jar) +
                    " expands beyond " + byte_text(limits.per_entry));
      // Both limits are checked before the chunk is written; reaching one exactly is allowed, one
      // byte more fails.
      if (written_total > limits.total)
        return fail("Native jar " + path_text(jar) + " expands beyond " + byte_text(limits.total));
      if (auto written = file->write(std::string_view(buffer, static_cast<std::size_t>(got))); !written)
        return fail("Write native error: " + written.error());
    }
    if (auto committed = file->commit(); !committed) return fail("Write native error: " + committed.error());
  }
  return {};
}

}  // namespace emberwick::launcher
