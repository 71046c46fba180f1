/*
 * Writes a ZIP into memory with libarchive: make_zip opens a writer whose callback appends every
 * block to a local string, adds each entry as a header followed by its data, and closes the writer
 * to finish the archive.
 */
#include "support/zip_builder.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

namespace emberwick::testing {
namespace {

// Reporting the full length tells libarchive that the whole block was taken.
la_ssize_t append_to_string(struct archive*, void* out, const void* data, size_t length) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(data), length);
  return static_cast<la_ssize_t>(length);
}

}  // namespace

std::string make_zip(const std::vector<ZipEntry>& entries) {
  std::string out;
  struct archive* zip = archive_write_new();
  archive_write_set_format_zip(zip);
  // No padding after the central directory.
  archive_write_set_bytes_in_last_block(zip, 1);
  if (archive_write_open(zip, &out, nullptr, append_to_string, nullptr) != ARCHIVE_OK) {
    archive_write_free(zip);
    throw std::runtime_error("could not start a zip archive");
  }
  for (const ZipEntry& item : entries) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.name.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
    archive_entry_set_mtime(entry, 1700000000, 0);  // fixed, so archives are reproducible
    archive_write_header(zip, entry);
    archive_write_data(zip, item.data.data(), item.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the central directory through the callback, so out is a complete archive only
  // after this call.
  archive_write_close(zip);
  archive_write_free(zip);
  return out;
}

}  // namespace emberwick::testing
