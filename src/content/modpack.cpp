/*
 * Turns a Modrinth pack archive into files in an instance folder. The archive is downloaded to a
 * temporary file and its index is read. Index files with no file at their target path are then
 * downloaded, and the override folders are extracted over the result. Two records follow: the
 * dependencies the index asked for, and the digest of each file counted as the pack's. A failed
 * index download leaves that file out, while a failed index read, override extraction or record
 * write ends the install with an error and undoes nothing here. The dependency record is read back
 * later to find the loader version.
 */
#include "content/modpack.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "content/mrpack.hpp"
#include "content/pack_files.hpp"
#include "content/pack_transfer.hpp"
#include "minecraft/paths.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"
#include "support/zip_member.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;

// The index is read whole into memory and parsed there; a real one is a
// few hundred kilobytes.
constexpr std::size_t kMaxIndexSize = 64u << 20;

}  // namespace

Result<PackFile> fetch_pack(const std::string& url, const std::optional<std::string>& sha1) {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return fail("Mrpack write failed: " + describe(ec));
  // mkostemp replaces the six X's inside this string, so it has to be writable and holds the real
  // path only after the call.
  std::string name = (folder / "emberwick-pack-XXXXXX").native();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("Mrpack write failed: " + describe_errno(errno));
  ::close(fd);
  PackFile pack{fs::path(name)};
  auto done = net::download_file({url, pack.path(), sha1});
  if (!done)
    return fail(net::describe(done.error(), {.folder = {"Mrpack write failed: "},
                                             .transport = {"Mrpack download failed: "},
                                             .status = {"Mrpack HTTP "},
                                             .read = {"Mrpack read failed: "},
                                             .write = {"Mrpack write failed: "},
                                             .checksum = {"Mrpack download failed: "}}));
  return pack;
}

namespace {

// The checks run from cheap to costly: size while unpacking, then UTF-8, then nesting depth, and
// only then the parse that builds the tree.
Result<nlohmann::json> read_index_document(const fs::path& pack) {
  auto text = read_zip_member(pack, "modrinth.index.json", kMaxIndexSize);
  if (!text) {
    switch (text.error().kind) {
      case ZipMemberError::Kind::Open: return fail("Zip open failed: " + text.error().text);
      case ZipMemberError::Kind::Missing: return fail("modrinth.index.json not found in mrpack");
      // The figure in this message repeats kMaxIndexSize (64 << 20 = 67,108,864 bytes), so change
      // both together.
      case ZipMemberError::Kind::TooLarge: return fail("Index read failed: the index is larger than 64 MiB");
      // A plain read error leaves the switch and takes the return below it.
      case ZipMemberError::Kind::Read: break;
    }
    return fail("Index read failed: " + text.error().text);
  }
  if (!is_utf8(*text)) return fail("Index read failed: the index is not valid UTF-8 text");
  if (auto deep = json_read::nesting_error(*text)) return fail("Index parse failed: " + *deep);
  try {
    return nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Index parse failed: ") + e.what());
  }
}

}  // namespace

Result<mrpack::Index> read_pack_index(const fs::path& pack) {
  auto document = read_index_document(pack);
  if (!document) return fail(document.error());
  return mrpack::read_index(*document);
}

namespace {

// Compares the whole first component, so a folder whose name merely starts the same way does not
// match. The empty test comes first because an empty path has no first component to dereference.
bool in_kept_folder(const fs::path& relative) {
  return !relative.empty() && *relative.begin() == mrpack::kKeptFolder;
}

// The record of what the pack asked for, replacing any earlier one.
Result<void> write_pack_record(const fs::path& instance, const mrpack::Index& index) {
  nlohmann::ordered_json dependencies = nlohmann::ordered_json::object();
  for (const auto& [name, value] : index.dependencies) dependencies[name] = value;
  nlohmann::ordered_json record;
  record["dependencies"] = std::move(dependencies);
  if (auto written = write_file_atomic(instance / library::kOldPackRecord, record.dump(2) + "\n"); !written)
    return fail("Pack record write failed: " + written.error());
  return {};
}

}  // namespace

// Strips every trailing ".jar": "a.jar.jar" becomes "a", while "a.jar.disabled" stays as it is.
std::string mod_display_name(std::string file_name) {
  while (file_name.ends_with(".jar")) file_name.resize(file_name.size() - 4);
  return file_name;
}

nlohmann::ordered_json ModpackMod::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["file_name"] = file_name;
  return out;
}

// The id is checked before a path is built from it. `pack` stays in scope until the install
// returns, because the archive is opened again for the overrides after its index was read.
Result<std::vector<ModpackMod>> install_modpack(const std::string& instance_id, const std::string& mrpack_url,
                                                const PlatformProfile& platform, const ModpackOptions& options) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const fs::path instance = minecraft::get_instance_path(instance_id, platform);
  const PackProgress progress(options.events, instance_id);
  progress.send("preparing", "Downloading modpack...", 0, 0);
  auto pack = fetch_pack(mrpack_url);
  if (!pack) return fail(pack.error());
  auto installed = install_pack_file(instance, pack->path(), instance_id, options);
  if (!installed) return fail(installed.error());
  return std::move(installed->mods);
}

Result<PackInstall> install_pack_file(const fs::path& instance, const fs::path& pack, const std::string& instance_id,
                                      const ModpackOptions& options) {
  const fs::path mods = instance / "mods";
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));

  const PackProgress progress(options.events, instance_id);
  auto index = read_pack_index(pack);
  if (!index) return fail(index.error());
  // Where each file goes; files meant for servers only, and files the index
  // would put outside the instance, have no place.
  std::vector<std::optional<mrpack::Placement>> places;
  std::vector<PackDownload> downloads;
  // Index files that were there before, by position: they count as the
  // pack's only if they hold exactly the bytes the index names.
  std::vector<std::size_t> present;
  // `places` gets one entry for each index file, even an empty one, so a position in it is also a
  // position in `index->files`.
  for (const auto& file : index->files) {
    auto placed = file.server_only ? std::nullopt : mrpack::place(file.path);
    if (!file.server_only && !placed) report_skipped(file.path, "(its path leaves the instance folder)");
    if (placed) {
      const fs::path target = instance / placed->relative;
      if (path_exists(target)) {
        // Taken before the push below, so the size is this file's own position: for the third file
        // it is 2.
        present.push_back(places.size());
      } else {
        // Points into `index->files`, which must not be moved or resized until the digests have
        // been collected.
        downloads.push_back({.file = &file, .target = target});
      }
    }
    places.push_back(std::move(placed));
  }
  // Files without a place are not counted: of 10 index files with 2 for servers and 3 already
  // there, progress starts at 3 of 8.
  const std::size_t total = present.size() + downloads.size();
  progress.files(present.size(), total);

  if (!downloads.empty()) {
    auto staging = StagingFolder::create(instance);
    if (!staging) return fail(staging.error());
    download_pack_files(downloads, staging->path(), options.max_in_flight, progress, present.size(), total);
  }

  progress.send("preparing", "Extracting overrides...", static_cast<std::uint32_t>(total),
                static_cast<std::uint32_t>(total));
  OverrideState overrides;
  // The player's worlds are never replaced; a world the pack brings is
  // written only where there is none, and a later override folder may
  // still replace what this install wrote.
  const OverrideFilter wanted = [&](const fs::path& relative) {
    // `overrides` is captured by reference, so the test sees what earlier override folders wrote.
    return !in_kept_folder(relative) || overrides.written.contains(relative) || !path_exists(instance / relative);
  };
  for (const std::string_view folder : mrpack::kOverrideFolders)
    if (auto done = extract_overrides(pack, folder, instance, overrides, wanted); !done) return fail(done.error());
  if (auto recorded = write_pack_record(instance, *index); !recorded) return fail(recorded.error());

  PackFiles placed_files;
  for (const auto& download : downloads) {
    if (!download.done) continue;
    // The pointer's distance from the start of the list gives the file's position. The place is
    // set, since only placed files were queued.
    const auto& relative = places[static_cast<std::size_t>(download.file - index->files.data())]->relative;
    // The transfer checked the index's SHA-1 when it gives one.
    auto digest = download.file->sha1 ? Result<std::string>(*download.file->sha1) : sha1_file_hex(download.target);
    // A file that cannot be hashed is left out of the record without failing the install.
    if (digest) placed_files[relative.generic_string()] = *digest;
  }
  for (const std::size_t i : present) {
    const mrpack::IndexFile& file = index->files[i];
    const fs::path relative = places[i]->relative;
    auto digest = sha1_file_hex(instance / relative);
    // Without a digest in the index nothing shows that a file already there is the pack's, so it
    // is not recorded here.
    if (file.sha1 && digest && *digest == *file.sha1) placed_files[relative.generic_string()] = *digest;
  }
  // Goes last so that an override's digest replaces the one noted for an index file at the same
  // path.
  for (const auto& [relative, digest] : overrides.written) placed_files[relative.generic_string()] = digest;
  if (auto written = write_file_atomic(instance / kPackFilesRecord, pack_files_text(placed_files)); !written)
    return fail("Pack record write failed: " + written.error());

  // The disk is asked again, so a mod whose download failed is not listed, while one that was
  // there before is. Jars that come only from override folders have no place in the index and are
  // not listed either.
  PackInstall installed;
  for (const auto& placed : places)
    if (placed && placed->mod && path_exists(instance / placed->relative))
      installed.mods.push_back({mod_display_name(placed->file_name), placed->file_name});
  // Moved out only now, as the loops above still read the index.
  installed.index = std::move(*index);
  return installed;
}

// Every failure, from a missing record to an unusable version, gives the same empty answer, so
// callers cannot tell them apart.
std::optional<std::string> stored_loader_version(const fs::path& instance_folder, launcher::Loader loader) {
  const auto key = launcher::pack_dependency_key(loader);
  if (!key) return std::nullopt;
  auto text = read_whole_file(instance_folder / library::kOldPackRecord);
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value, which the object test
  // below rejects.
  const auto record = nlohmann::json::parse(*text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto dependencies = record.find("dependencies");
  if (dependencies == record.end() || !dependencies->is_object()) return std::nullopt;
  const auto found = dependencies->find(std::string(*key));
  if (found == dependencies->end() || !found->is_string()) return std::nullopt;
  const std::string& version = found->get_ref<const std::string&>();
  // The record came from a downloaded index: a version that could not name
  // a loader build is as good as none.
  if (!library::usable_loader_version(version)) return std::nullopt;
  return version;
}

}  // namespace emberwick::content
