/*
 * Pulls one regular file out of a ZIP archive into a string with libarchive. read_zip_member walks
 * the headers in archive order until one matches, then reads data from the entry the reader stands
 * on, so no header may be read in between. Failures come back as a ZipMemberError, and the deleter
 * closes the archive on every return.
 */
#include "support/zip_member.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

namespace emberwick {
namespace {

struct ArchiveDeleter {
  void operator()(struct archive* a) const { archive_read_free(a); }
};

// The text belongs to the archive object, so it is copied into a string before the reader is
// freed.
std::string error_text(struct archive* a, const char* fallback) {
  const char* text = archive_error_string(a);
  return text && *text ? std::string(text) : std::string(fallback);
}

std::unexpected<ZipMemberError> failure(ZipMemberError::Kind kind, std::string text) {
  return std::unexpected(ZipMemberError{kind, std::move(text)});
}

}  // namespace

std::expected<std::string, ZipMemberError> read_zip_member(const std::filesystem::path& archive,
                                                           std::string_view name, std::size_t max_size) {
  std::unique_ptr<struct archive, ArchiveDeleter> reader(archive_read_new());
  if (!reader) return failure(ZipMemberError::Kind::Open, "could not start the archive reader");
  // Only ZIP: a tar or a compressed stream must not pass for a modpack.
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK)
    return failure(ZipMemberError::Kind::Open, error_text(reader.get(), "not a ZIP archive"));

  struct archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return failure(ZipMemberError::Kind::Missing, "no such member");
    // A damaged header ends the search: nothing after it can be trusted to
    // be found.
    if (status < ARCHIVE_WARN) return failure(ZipMemberError::Kind::Missing, error_text(reader.get(), "bad header"));
    // The UTF-8 form is null when the stored name cannot be converted; the name as stored is
    // compared instead.
    const char* entry_name = archive_entry_pathname_utf8(entry);
    if (!entry_name) entry_name = archive_entry_pathname(entry);
    // A folder or link of the same name does not match, and the search goes on past it.
    if (entry_name && name == entry_name && archive_entry_filetype(entry) == AE_IFREG) break;
  }

  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) return failure(ZipMemberError::Kind::Read, error_text(reader.get(), "could not read the member"));
    // Checked before appending, so content never grows beyond the bound; a member of exactly
    // max_size bytes still passes.
    if (content.size() + static_cast<std::size_t>(n) > max_size)
      return failure(ZipMemberError::Kind::TooLarge, "larger than " + std::to_string(max_size) + " bytes");
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

}  // namespace emberwick
