/*
 * Keeps one instance's resource packs as plain files in its resourcepacks folder: lists them,
 * brings new ones in and removes them. The folder is the only state, so each call works out its
 * path afresh and a listing reads the disk again. Each operation on an instance checks the id
 * before a path is built from it. An import ends either in a copy from another path or in a write
 * of bytes already in memory, and both answer with a record of the same shape as a listing's.
 */
#include "content/resource_packs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "minecraft/paths.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;

fs::path packs_folder(const std::string& instance_id, const PlatformProfile& platform) {
  return minecraft::get_instance_path(instance_id, platform) / "resourcepacks";
}

// The suffix must not be empty: every string ends with the empty one, so the loop would never
// finish. A name made only of suffixes comes out empty, as ".zip.zip" does.
std::string strip_all(std::string name, std::string_view suffix) {
  while (name.ends_with(suffix)) name.resize(name.size() - suffix.size());
  return name;
}

// Copies the regular file at `source` to `target` through a temporary file,
// so the target is replaced only by a complete copy. Reading the source to
// the end before the rename also makes a copy of a file onto itself harmless.
Result<void> copy_file_atomic(const fs::path& source, const fs::path& target) {
  // Non-blocking, so that a named pipe given as the source cannot hold the
  // window; it is refused below anyway.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) return fail(describe_errno(errno));
  // The checks ask the open descriptor, not the path, so they describe the very file that is read
  // below even if the path is given to another file meanwhile.
  struct stat st;
  if (::fstat(in.get(), &st) != 0) return fail(describe_errno(errno));
  // Opening a folder for reading succeeds, so it has to be refused here; EISDIR gives the system's
  // own wording for it.
  if (S_ISDIR(st.st_mode)) return fail(describe_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("the source is not a regular file");
  // The non-blocking flag was wanted only for the open; the other status flags are kept as they
  // were.
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

  auto out = AtomicFile::create(target);
  if (!out) return fail(out.error());
  char buffer[256 * 1024];
  for (;;) {
    // A read may return less than the buffer holds, so only the n bytes received are passed on; 0
    // is the end of the file, and a read interrupted by a signal is tried again.
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describe_errno(errno));
    }
    if (auto written = out->write(std::string_view(buffer, static_cast<std::size_t>(n))); !written) return written;
  }
  // The commit comes before the chmod because the chmod goes by the target's path, which until
  // then names the old file or nothing.
  if (auto committed = out->commit(); !committed) return committed;
  // The writer gives new files the usual permissions; the copy keeps the source's.
  if (::chmod(target.c_str(), st.st_mode & 07777) != 0) return fail(describe_errno(errno));
  return {};
}

}  // namespace

nlohmann::ordered_json TexturePack::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["file_name"] = file_name;
  out["size_bytes"] = size_bytes;
  return out;
}

// The order of the two passes shows in mixed names: "a.jar.zip" becomes "a", but "a.zip.jar"
// becomes "a.zip", since ".zip" is not looked for again once ".jar" is gone.
std::string texture_pack_display_name(std::string file_name) {
  return strip_all(strip_all(std::move(file_name), ".zip"), ".jar");
}

bool is_texture_pack_name(std::string_view name) { return name.ends_with(".zip") || name.ends_with(".jar"); }

std::optional<std::string> last_component(std::string_view source_path) {
  std::string_view last;
  std::size_t start = 0;
  // The bound includes the size itself, where substr still gives an empty part. "packs/a.zip/./"
  // yields "packs", "a.zip", "." and two empty parts, of which "a.zip" is the last one kept.
  while (start <= source_path.size()) {
    std::size_t end = source_path.find('/', start);
    if (end == std::string_view::npos) end = source_path.size();
    const std::string_view part = source_path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  // ".." is remembered like a name rather than resolved, so "packs/.." gives none instead of the
  // parent's name, and so does "packs/../.".
  if (last.empty() || last == "..") return std::nullopt;
  return std::string(last);
}

Result<std::vector<TexturePack>> list_texture_packs(const std::string& instance_id, const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const fs::path folder = packs_folder(instance_id, platform);
  std::error_code ec;
  // A failure here is not reported: the iterator below sets the same error code anew, and a folder
  // that cannot be opened gives an empty list.
  fs::create_directories(folder, ec);

  std::vector<TexturePack> packs;
  fs::directory_iterator it(folder, ec);
  if (ec) return packs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // An error part way through ends the listing with the packs found so far.
    if (ec) break;
    const std::string name = path_text(it->path().filename());
    if (!is_texture_pack_name(name)) continue;
    struct stat st;
    // A symbolic link is measured as the link itself, not what it points to. An entry that cannot
    // be examined is still listed, with size 0.
    const std::uint64_t size = ::lstat(it->path().c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    packs.push_back({texture_pack_display_name(name), name, size});
  }
  return packs;
}

Result<TexturePack> import_texture_pack(const std::string& instance_id, const std::string& source_path,
                                        const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const fs::path folder = packs_folder(instance_id, platform);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));

  // Only the last component of the source decides the name in the folder; a pack already there
  // under that name is replaced.
  const auto component = last_component(source_path);
  if (!component) return fail("Invalid path");
  // The converted name is used both for the file on disk and in the record, so the two agree.
  const std::string name = lossy_utf8(*component);
  const fs::path target = folder / name;
  if (auto copied = copy_file_atomic(source_path, target); !copied) return fail("Copy failed: " + copied.error());

  struct stat st;
  // The copy is already in place, so failing to read its size does not fail the import; the record
  // then says 0.
  const std::uint64_t size = ::stat(target.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return TexturePack{texture_pack_display_name(name), name, size};
}

Result<TexturePack> import_texture_pack_bytes(const std::string& instance_id, const std::string& file_name,
                                              std::span<const std::uint8_t> data, const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  // The name comes straight from the caller, not from last_component, so it is checked before it
  // is joined to the folder.
  if (auto ok = check_file_name(file_name); !ok) return fail(ok.error());
  const fs::path folder = packs_folder(instance_id, platform);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));

  // A view of the caller's bytes, without a copy; the explicit length keeps zero bytes inside the
  // archive from ending it early.
  const std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (auto written = write_file_atomic(folder / file_name, bytes); !written)
    return fail("Write failed: " + written.error());
  return TexturePack{texture_pack_display_name(file_name), file_name, data.size()};
}

// Deleting a pack that is not there succeeds, so a repeated call does no harm.
Result<void> delete_texture_pack(const std::string& instance_id, const std::string& file_name,
                                 const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  if (auto ok = check_file_name(file_name); !ok) return fail(ok.error());
  const fs::path target = packs_folder(instance_id, platform) / file_name;
  // Removed as a file: a folder under the pack's name is refused, not emptied.
  if (path_exists(target) && ::unlink(target.c_str()) != 0) return fail("Delete failed: " + describe_errno(errno));
  return {};
}

}  // namespace emberwick::content
