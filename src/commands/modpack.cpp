/*
 * Installs the mods of a Modrinth pack into an instance's mods folder. install_modpack has the
 * pack downloaded to a temporary file, reads modrinth.index.json out of it, and then walks the
 * index's "files" array, fetching each usable entry under "mods/" from the addresses it lists.
 * Trouble with the folder, the pack or the index ends the install with an error, whereas a single
 * entry that is malformed or cannot be downloaded is passed over. The answer therefore names the
 * mods that are present, not everything the index asked for.
 */
#include "commands/modpack.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "commands/modrinth.hpp"
#include "minecraft/paths.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"
#include "support/zip_member.hpp"

namespace emberwick::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModsPrefix = "mods/";

// The index is read whole into memory and parsed there; a real one is a
// few hundred kilobytes.
constexpr std::size_t kMaxIndexSize = 64u << 20;

// A downloaded pack, in a file of its own that goes when this does. Packs
// run to gigabytes, so they are never held in memory.
class PackFile {
 public:
  explicit PackFile(fs::path path) : path_(std::move(path)) {}
  // The exchange leaves the source with an empty path, which its destructor skips. A plain move
  // would leave the old path unspecified, and the source might then delete the file the new owner
  // still needs.
  PackFile(PackFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  // Exactly one object may own the file: with a copy, whichever died first would remove it from
  // under the other. Assignment is ruled out too, so a PackFile keeps its file until it dies or is
  // moved from.
  PackFile(const PackFile&) = delete;
  PackFile& operator=(const PackFile&) = delete;
  PackFile& operator=(PackFile&&) = delete;
  ~PackFile() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Answers a PackFile that owns the finished download. No digest is passed for the pack itself, so
// none is compared; digests come in later, per index entry.
Result<PackFile> fetch_pack(const std::string& url) {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec);
  if (ec) return fail("Mrpack write failed: " + describe(ec));
  std::string name = (folder / "emberwick-pack-XXXXXX").native();
  // mkostemp overwrites the six X's in `name` with a unique ending and creates the file, so `name`
  // must be writable and holds the real path only afterwards. O_CLOEXEC keeps the descriptor out
  // of any program started meanwhile. Only the name is needed from here on, as the download is
  // given a path.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail("Mrpack write failed: " + describe_errno(errno));
  ::close(fd);
  // Ownership is taken before the download starts, so a failed download also removes the temporary
  // file on return.
  PackFile pack{fs::path(name)};
  auto done = net::download_file({url, pack.path(), std::nullopt});
  if (!done)
    return fail(net::describe(done.error(), {.folder = {"Mrpack write failed: "},
                                             .transport = {"Mrpack download failed: "},
                                             .status = {"Mrpack HTTP "},
                                             .read = {"Mrpack read failed: "},
                                             .write = {"Mrpack write failed: "},
                                             .checksum = {"Mrpack download failed: "}}));
  return pack;
}

// The checks run from cheap to costly: the size cap while unpacking, then UTF-8, then nesting
// depth, and only then the parse. Each failure has its own message, and the parser's exception is
// caught here so that callers see only a Result.
Result<nlohmann::json> read_index(const fs::path& pack) {
  auto text = read_zip_member(pack, "modrinth.index.json", kMaxIndexSize);
  if (!text) {
    switch (text.error().kind) {
      case ZipMemberError::Kind::Open: return fail("Zip open failed: " + text.error().text);
      case ZipMemberError::Kind::Missing: return fail("modrinth.index.json not found in mrpack");
      case ZipMemberError::Kind::TooLarge: return fail("Index read failed: the index is larger than 64 MiB");
      // Leaves the switch for the general message below, which carries the reader's own text.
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

// The text after the last "/" of an index path, when it can name a file in
// the mods folder. An empty, "." or ".." component would name the folder
// itself or its parent, so such an entry is not installed.
std::optional<std::string> mod_file_name(const std::string& path) {
  // Without a "/" rfind gives npos, and npos + 1 wraps to 0, so the whole path is taken. Folders
  // below "mods/" are dropped: "mods/extra/a.jar" becomes "a.jar", and "mods/" becomes an empty
  // name, which is refused.
  std::string name = path.substr(path.rfind('/') + 1);
  if (!is_plain_name(name)) return std::nullopt;
  return name;
}

// Tries the entry's addresses in order until one delivers the whole file
// (with the index's SHA-1, when it gives one) to `target`.
bool download_entry(const nlohmann::json& entry, const fs::path& target) {
  const auto downloads = entry.find("downloads");
  if (downloads == entry.end() || !downloads->is_array()) return false;
  // Read once, as the same digest applies to every address of the entry. Without one,
  // download_file is given no checksum to compare.
  const auto sha1 = modrinth::sha1_of(entry);
  for (const auto& address : *downloads) {
    if (!address.is_string()) continue;
    if (net::download_file({address.get<std::string>(), target, sha1})) return true;
  }
  return false;
}

}  // namespace

// The loop matters for doubled endings: "a.jar.jar" becomes "a". The comparison is case-sensitive,
// so "a.JAR" stays as it is.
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

Result<std::vector<ModpackMod>> install_modpack(const std::string& instance_id, const std::string& mrpack_url,
                                                const PlatformProfile& platform) {
  // The identifier is checked before it becomes part of a path, and before any folder is created.
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const fs::path mods = minecraft::get_instance_path(instance_id, platform) / "mods";
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));

  // The lambda bounds the pack's lifetime: its temporary file is deleted as soon as the index has
  // been read, before the first mod download begins, so a large pack does not take up disk space
  // throughout the install.
  auto index = [&]() -> Result<nlohmann::json> {
    auto pack = fetch_pack(mrpack_url);
    if (!pack) return fail(pack.error());
    return read_index(pack->path());
  }();
  if (!index) return fail(index.error());

  // For an index that is not an object, `files` is set to end(), and the test below stops before
  // dereferencing it.
  const auto files = index->is_object() ? index->find("files") : index->end();
  if (!index->is_object() || files == index->end() || !files->is_array()) return fail("No files in index");

  std::vector<ModpackMod> installed;
  for (const auto& entry : *files) {
    if (!entry.is_object()) continue;
    const auto path_member = entry.find("path");
    if (path_member == entry.end() || !path_member->is_string()) continue;
    // A reference into `index`, which is not changed and outlives the loop.
    const std::string& path = path_member->get_ref<const std::string&>();
    if (!path.starts_with(kModsPrefix)) continue;
    const auto file_name = mod_file_name(path);
    if (!file_name) continue;
    const fs::path target = mods / *file_name;
    // A file already present counts as installed and is neither fetched nor compared with the
    // index's digest, so repeating an install downloads only what is still absent. If two entries
    // end in the same file name, the second finds the first one's file and is listed as well.
    if (path_exists(target) || download_entry(entry, target))
      installed.push_back({mod_display_name(*file_name), *file_name});
  }
  return installed;
}

void register_modpack_commands(CommandTable& table) {
  table.add({.name = "install_modpack",
             .kind = Kind::Async,
             .args = {{"instanceId", ArgType::String}, {"mrpackUrl", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto done = install_modpack(a.str("instanceId"), a.str("mrpackUrl"), s.platform);
               if (!done) return fail(done.error());
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& mod : *done) out.push_back(mod.to_json());
               return out;
             }});
}

}  // namespace emberwick::commands
