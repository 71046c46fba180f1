/*
 * Replaces the program file with the one packed in a gzip-compressed tar archive.
 * install_from_archive first checks that the folder is writable, then opens an AtomicFile for the
 * executable, streams the archive's single entry into it block by block, and commits only once the
 * whole archive has been read. Every earlier failure returns before the commit, with an error that
 * starts with kCannot.
 */
#include "update/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>

#include "support/files.hpp"

namespace emberwick::update {
namespace {

constexpr std::string_view kCannot = "Cannot install the update: ";

struct ArchiveReader {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string archive_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unreadable archive";
}

// Tar archives packed from the current folder often store names as "./name". The prefix is removed
// as often as it occurs, so "././app" compares as "app".
std::string_view without_dot_slash(std::string_view name) {
  while (name.starts_with("./")) name.remove_prefix(2);
  return name;
}

}  // namespace

Result<void> install_from_archive(const std::filesystem::path& archive_path,
                                  const std::filesystem::path& executable, std::string_view member) {
  std::filesystem::path folder = executable.parent_path();
  // A bare file name has no parent path. access() on an empty path fails with ENOENT, which the
  // check below does not look for, so the current folder is named outright.
  if (folder.empty()) folder = ".";
  // A package-managed install sits in a folder only the system may change;
  // say so plainly rather than with the system's bare "permission denied".
  if (::access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EPERM || errno == EROFS))
    return fail(std::string(kCannot) + "the folder " + folder.string() +
                " is not writable (is the launcher installed by a package manager?); nothing was changed");
  // A failure of access() with another errno, such as ENOENT, is not reported above; whether the
  // file can be created decides.
  auto out = AtomicFile::create(executable);
  if (!out) return fail(std::string(kCannot) + "cannot write beside " + executable.string() + ": " + out.error());

  std::unique_ptr<archive, ArchiveReader> reader(archive_read_new());
  if (!reader) return fail(std::string(kCannot) + "cannot read archives");
  // Only gzip and tar are enabled, so libarchive does not accept a ZIP file here, for one.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
    return fail(std::string(kCannot) + "the update archive cannot be opened: " + archive_text(reader.get()));

  bool found = false;
  while (true) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    // Even ARCHIVE_WARN ends the install, since a program file must not come from a header that
    // was read only in part.
    if (status != ARCHIVE_OK)
      return fail(std::string(kCannot) + "the update archive is damaged: " + archive_text(reader.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string_view name = without_dot_slash(raw_name ? raw_name : "");
    // The archive must hold exactly the program: anything else means it
    // was not packed for this launcher.
    if (found || name != member || archive_entry_filetype(entry) != AE_IFREG)
      return fail(std::string(kCannot) + "the update archive must hold only the file " + std::string(member) +
                  ", but it holds " + std::string(raw_name ? raw_name : "an unnamed entry"));
    // The outer loop goes on after the wanted entry, so a second one, even of the same name, is
    // met and refused before the commit.
    found = true;
    while (true) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      // The block lies in memory the reader owns and may reuse at the next read, so it is written
      // out before the loop comes round.
      const int read = archive_read_data_block(reader.get(), &block, &size, &offset);
      if (read == ARCHIVE_EOF) break;
      if (read != ARCHIVE_OK)
        return fail(std::string(kCannot) + "the update archive is damaged: " + archive_text(reader.get()));
      if (auto written = out->write(std::string_view(static_cast<const char*>(block), size)); !written)
        return fail(std::string(kCannot) + "writing the new program failed: " + written.error());
    }
  }
  // Reached only by an archive without entries, as an entry that does not fit has already ended
  // the install above.
  if (!found) return fail(std::string(kCannot) + "the update archive does not hold " + std::string(member));

  using std::filesystem::perms;
  // These bits are mode 0755: the owner may also write, and everyone may read and run the program.
  const CommitOptions commit{perms::owner_all | perms::group_read | perms::group_exec | perms::others_read |
                                 perms::others_exec,
                             true};
  if (auto committed = out->commit(commit); !committed)
    return fail(std::string(kCannot) + "putting the new program in place failed: " + committed.error());
  return {};
}

}  // namespace emberwick::update
