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
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  if (text && *text) return text;
  const int err = archive_errno(a);
  return err > 0 ? describe_errno(err) : "unknown archive error";
}

}  // namespace

bool is_native_entry(std::string_view name) {
  if (name.ends_with('/') || name.starts_with("META-INF")) return false;
  const std::size_t dot = name.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
  return extension == "so" || extension == "dll" || extension == "dylib" || extension == "jnilib";
}

Result<void> extract_natives(const std::filesystem::path& jar, const std::filesystem::path& natives_folder) {
  UniqueFd fd(::open(jar.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail("Failed to open native jar " + path_text(jar) + ": " + describe_errno(errno));

  std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
  if (!reader) return fail("Failed to read native jar: out of memory");
  archive_read_support_format_zip(reader.get());
  archive_read_support_filter_none(reader.get());
  if (archive_read_open_fd(reader.get(), fd.get(), 65536) != ARCHIVE_OK)
    return fail("Failed to read native jar: " + archive_text(reader.get()));

  std::string content;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return fail("Zip entry error: " + archive_text(reader.get()));

    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    // A folder entry may also be marked only by its type.
    if (archive_entry_filetype(entry) == AE_IFDIR || !is_native_entry(name)) continue;
    const std::size_t slash = name.rfind('/');
    const std::string file_name = slash == std::string::npos ? name : name.substr(slash + 1);
    if (!is_plain_name(file_name)) continue;
    const auto destination = natives_folder / file_name;
    std::error_code ignored;
    std::filesystem::create_directories(natives_folder, ignored);

    content.clear();
    // An entry that says it holds nothing is not decompressed: the LZMA
    // reader of this libarchive fails on the empty stream of such an entry.
    const bool empty = archive_entry_size_is_set(entry) && archive_entry_size(entry) == 0;
    char buffer[65536];
    while (!empty) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer, sizeof buffer);
      if (got < 0) return fail("Read entry error: " + archive_text(reader.get()));
      if (got == 0) break;
      content.append(buffer, static_cast<std::size_t>(got));
    }
    if (auto written = write_file_atomic(destination, content); !written)
      return fail("Write native error: " + written.error());
  }
  return {};
}

}  // namespace emberwick::launcher
