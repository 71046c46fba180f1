#include "content/instance_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "content/catalogue.hpp"
#include "content/mod_updates.hpp"
#include "content/modpack.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;
using library::Json;

// Dependency keys of a pack index, and component uids of a Prism or
// MultiMC instance, that name a loader, with the loader they name.
constexpr std::pair<std::string_view, std::string_view> kPackLoaders[] = {
    {"fabric-loader", "fabric"}, {"quilt-loader", "quilt"}, {"forge", "forge"}, {"neoforge", "neoforge"}};
constexpr std::pair<std::string_view, std::string_view> kComponentLoaders[] = {
    {"net.fabricmc.fabric-loader", "fabric"},
    {"org.quiltmc.quilt-loader", "quilt"},
    {"net.minecraftforge", "forge"},
    {"net.neoforged", "neoforge"}};
// Components that come along with the game or a loader and need nothing
// of their own here: the launch fetches what they stand for.
constexpr std::string_view kTagAlongComponents[] = {"net.fabricmc.intermediary", "org.lwjgl", "org.lwjgl3",
                                                    "org.quiltmc.hashed"};
constexpr std::string_view kGameComponent = "net.minecraft";

// What is taken from the other launcher's game folder; everything else
// there (logs, caches, its own screenshots and downloads) stays behind.
constexpr std::string_view kCopiedEntries[] = {"mods",          "config",      "saves",      "resourcepacks",
                                               "shaderpacks",   "options.txt", "servers.dat"};

// The instance files read whole; real ones are a few kilobytes.
constexpr std::size_t kMaxInstanceFile = 1u << 20;
constexpr std::size_t kChunk = 65536;

template <std::size_t N>
std::optional<std::string_view> lookup(const std::pair<std::string_view, std::string_view> (&table)[N],
                                       std::string_view key) {
  for (const auto& [from, to] : table)
    if (from == key) return to;
  return std::nullopt;
}

// A loader version from another program's file, when it can name a build.
std::optional<std::string> usable_version(const std::string& version) {
  if (!library::usable_loader_version(version)) return std::nullopt;
  return version;
}

// A folder under the instances folder that this import made and that goes
// again, with everything in it, unless the import keeps it.
class NewFolder {
 public:
  static Result<NewFolder> reserve(library::Library& library) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      const std::string id = library::new_instance_id();
      const fs::path folder = library.instance_folder(id);
      std::error_code ec;
      fs::create_directories(folder.parent_path(), ec);
      if (ec) return fail("Import failed: cannot create the instances folder: " + describe(ec));
      // create_directory answers false when the folder already exists, so
      // two imports never share one.
      if (fs::create_directory(folder, ec)) return NewFolder(id, folder);
      if (ec) return fail("Import failed: cannot create the instance folder: " + describe(ec));
    }
    return fail("Import failed: cannot find a free instance folder");
  }
  NewFolder(NewFolder&& other) noexcept
      : id_(std::move(other.id_)), path_(std::exchange(other.path_, {})) {}
  NewFolder(const NewFolder&) = delete;
  NewFolder& operator=(const NewFolder&) = delete;
  NewFolder& operator=(NewFolder&&) = delete;
  ~NewFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& id() const { return id_; }
  const fs::path& path() const { return path_; }
  void keep() { path_.clear(); }

 private:
  NewFolder(std::string id, fs::path path) : id_(std::move(id)), path_(std::move(path)) {}
  std::string id_;
  fs::path path_;
};

// Opens a regular file without following a link in its last component.
Result<UniqueFd> open_plain_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno == ELOOP ? std::string("it is a link") : describe_errno(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return fail("it is not a plain file");
  return fd;
}

// A small instance file read whole; none when it is absent.
Result<std::optional<std::string>> read_instance_file(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec))) return std::optional<std::string>{};
  auto fd = open_plain_file(path);
  if (!fd) return fail(fd.error());
  std::string text;
  char buffer[kChunk];
  for (;;) {
    const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(describe_errno(errno));
    if (got == 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > kMaxInstanceFile) return fail("it is larger than 1 MiB");
  }
  return std::optional<std::string>(std::move(text));
}

// Copies one regular file into the new instance through a temporary file.
Result<void> copy_plain_file(const fs::path& source, const fs::path& target) {
  auto fd = open_plain_file(source);
  if (!fd) return fail(fd.error());
  auto file = AtomicFile::create(target);
  if (!file) return fail(file.error());
  char buffer[kChunk];
  for (;;) {
    const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(describe_errno(errno));
    if (got == 0) break;
    if (auto written = file->write(std::string_view(buffer, static_cast<std::size_t>(got))); !written)
      return fail(written.error());
  }
  return file->commit();
}

// A relative path made by walking a folder stays inside it; checked all the
// same, since it decides where a write lands.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || relative.is_absolute()) return false;
  for (const auto& part : relative)
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Copies `name` (a file or folder of the game folder) into the instance.
// Links are skipped, never followed, at every depth.
Result<void> copy_entry(const fs::path& game, const fs::path& instance, std::string_view name) {
  const fs::path root = game / name;
  std::error_code ec;
  const auto status = fs::symlink_status(root, ec);
  if (ec || !fs::exists(status) || fs::is_symlink(status)) return {};
  auto copy = [&](const fs::path& source, const fs::path& relative) -> Result<void> {
    if (!stays_inside(relative)) return {};
    const fs::path target = instance / relative;
    std::error_code mkdir_ec;
    fs::create_directories(target.parent_path(), mkdir_ec);
    if (mkdir_ec) return fail("Import failed: " + path_text(relative) + ": " + describe(mkdir_ec));
    if (auto copied = copy_plain_file(source, target); !copied)
      return fail("Import failed: " + path_text(relative) + ": " + copied.error());
    return {};
  };
  if (fs::is_regular_file(status)) return copy(root, fs::path(name));
  if (!fs::is_directory(status)) return {};
  fs::create_directories(instance / name, ec);
  if (ec) return fail("Import failed: " + std::string(name) + ": " + describe(ec));
  for (fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code entry_ec;
    const auto entry = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    const fs::path relative = fs::path(name) / it->path().lexically_relative(root);
    if (fs::is_directory(entry)) {
      if (!stays_inside(relative)) continue;
      fs::create_directories(instance / relative, entry_ec);
      if (entry_ec) return fail("Import failed: " + path_text(relative) + ": " + describe(entry_ec));
    } else if (fs::is_regular_file(entry)) {
      if (auto copied = copy(it->path(), relative); !copied) return copied;
    }
  }
  if (ec) return fail("Import failed: cannot read " + std::string(name) + ": " + describe(ec));
  return {};
}

// The regular mod files directly inside `mods`, by name.
std::vector<std::string> mod_files_in(const fs::path& mods) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = path_text(it->path().filename());
    std::error_code status_ec;
    if (is_mod_file_name(name) && fs::is_regular_file(it->symlink_status(status_ec)) && !status_ec)
      names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A mod record as the page lists it, for a file by the name it has on disk.
Json mod_record(const std::string& id_prefix, const std::string& version, const std::string& source,
                const std::string& file_on_disk) {
  const std::string file_name = enabled_name(file_on_disk);
  Json record;
  record["id"] = id_prefix + file_name;
  record["name"] = mod_display_name(file_name);
  record["version"] = version;
  record["fileName"] = file_name;
  record["source"] = source;
  record["enabled"] = !is_disabled_name(file_on_disk);
  return record;
}

std::string sha1_of_file(const fs::path& path) {
  auto fd = open_plain_file(path);
  if (!fd) return {};
  auto digest = sha1_fd_hex(fd->get());
  return digest ? *digest : std::string();
}

// The catalogue's pack this archive is a release of, when it knows the
// archive's digest. A catalogue that cannot be asked leaves the instance
// without one: the import itself needs nothing from it.
Json catalogue_pack(const Endpoints& endpoints, const fs::path& pack, const std::string& name) {
  const std::string digest = sha1_of_file(pack);
  if (digest.empty()) return nullptr;
  auto known = Catalogue(endpoints).versions_by_hash({digest}, "sha1");
  if (!known) return nullptr;
  const auto found = known->find(digest);
  if (found == known->end() || found->second.project_id.empty() || found->second.id.empty()) return nullptr;
  Json reference;
  reference["projectId"] = found->second.project_id;
  reference["versionId"] = found->second.id;
  reference["name"] = name;
  return reference;
}

}  // namespace

Result<ImportTarget> pack_import_target(const mrpack::Index& index) {
  ImportTarget target;
  bool has_game = false;
  bool has_loader = false;
  for (const auto& [key, value] : index.dependencies) {
    if (key == "minecraft") {
      target.version = std::string(trim(value));
      has_game = !target.version.empty();
      continue;
    }
    const auto loader = lookup(kPackLoaders, key);
    if (!loader)
      return fail("Cannot import: the pack needs " + emberwick::quoted(key) + ", which Emberwick does not support");
    if (has_loader) return fail("Cannot import: the pack names more than one mod loader");
    has_loader = true;
    target.loader = std::string(*loader);
    target.loader_version = usable_version(value);
  }
  if (!has_game) return fail("Cannot import: the pack does not say which Minecraft version it is for");
  return target;
}

std::optional<std::string> instance_cfg_name(std::string_view text) {
  std::string_view section;
  std::optional<std::string> name;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with('[') && line.ends_with(']')) {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // Keys of other sections are other settings that happen to be called
    // "name".
    if (!section.empty() && section != "General") continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)) != "name") continue;
    std::string_view value = trim(line.substr(equals + 1));
    // Values with commas or leading spaces are written in quotes.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (!trim(value).empty()) name = std::string(value);
  }
  return name;
}

Result<ImportTarget> mmc_pack_target(const nlohmann::json& document) {
  const auto components = document.is_object() ? document.find("components") : document.end();
  if (!document.is_object() || components == document.end() || !components->is_array())
    return fail("Cannot import: mmc-pack.json does not list the instance's components");
  ImportTarget target;
  bool has_game = false;
  bool has_loader = false;
  for (const auto& component : *components) {
    if (!component.is_object()) continue;
    auto text = [&](const char* key) -> std::string {
      const auto found = component.find(key);
      return found != component.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    const std::string uid = text("uid");
    std::string version = text("version");
    if (version.empty()) version = text("cachedVersion");
    if (uid == kGameComponent) {
      target.version = std::string(trim(version));
      has_game = !target.version.empty();
      continue;
    }
    if (std::find(std::begin(kTagAlongComponents), std::end(kTagAlongComponents), uid) !=
        std::end(kTagAlongComponents))
      continue;
    if (const auto loader = lookup(kComponentLoaders, uid)) {
      if (has_loader) return fail("Cannot import: this instance names more than one mod loader");
      has_loader = true;
      target.loader = std::string(*loader);
      target.loader_version = usable_version(version);
      continue;
    }
    const std::string name = text("cachedName");
    const std::string what = name.empty() ? "the component " + emberwick::quoted(uid) : name + " (" + uid + ")";
    return fail("Cannot import: this instance uses " + what + ", which Emberwick does not support");
  }
  if (!has_game) return fail("Cannot import: mmc-pack.json does not say which Minecraft version the instance runs");
  return target;
}

Result<library::InstanceRecord> import_mrpack(library::Library& library, const Endpoints& endpoints,
                                              const fs::path& pack, const ImportOptions& options) {
  auto index = read_pack_index(pack);
  if (!index) return fail("Cannot import: " + index.error());
  auto target = pack_import_target(*index);
  if (!target) return fail(target.error());
  std::string name(trim(index->name));
  if (name.empty()) name = path_text(pack.stem());

  auto folder = NewFolder::reserve(library);
  if (!folder) return fail(folder.error());
  auto installed = install_pack_file(folder->path(), pack, folder->id(), {.events = options.events});
  if (!installed) return fail("Import failed: " + installed.error());

  library::NewInstance fields{name, target->version, target->loader, target->loader_version, folder->id()};
  std::set<std::string> listed;
  for (const auto& mod : installed->mods) {
    fields.mods.push_back(mod_record("mrpack-", "mrpack", "modpack", mod.file_name));
    listed.insert(mod.file_name);
  }
  // Mods the pack carried among its overrides are the instance's too.
  for (const auto& file : mod_files_in(folder->path() / "mods"))
    if (!listed.contains(file) && !listed.contains(enabled_name(file)))
      fields.mods.push_back(mod_record("mrpack-", "mrpack", "modpack", file));
  fields.pack = catalogue_pack(endpoints, pack, name);

  auto record = library.create_instance(std::move(fields));
  if (!record) return fail("Import failed: " + record.error());
  folder->keep();
  return record;
}

Result<library::InstanceRecord> import_instance(library::Library& library, const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return fail("Cannot import: " + path_text(folder) + " is not a folder");
  auto pack_text = read_instance_file(folder / "mmc-pack.json");
  if (!pack_text) return fail("Cannot import: mmc-pack.json cannot be read: " + pack_text.error());
  if (!*pack_text)
    return fail("Cannot import: the folder has no mmc-pack.json. Choose the folder of a Prism Launcher or "
                "MultiMC instance.");
  const auto document = nlohmann::json::parse(**pack_text, nullptr, false);
  if (document.is_discarded()) return fail("Cannot import: mmc-pack.json is not valid JSON");
  auto target = mmc_pack_target(document);
  if (!target) return fail(target.error());

  std::optional<std::string> name;
  if (auto cfg = read_instance_file(folder / "instance.cfg"); cfg && *cfg) name = instance_cfg_name(**cfg);
  if (!name) name = path_text(folder.filename().empty() ? folder.parent_path().filename() : folder.filename());

  // The game folder is ".minecraft" in newer instances and "minecraft" in
  // older ones; one that is a link is not the instance's own.
  std::optional<fs::path> game;
  for (const char* candidate : {".minecraft", "minecraft"}) {
    const auto status = fs::symlink_status(folder / candidate, ec);
    if (!ec && fs::is_directory(status)) {
      game = folder / candidate;
      break;
    }
  }

  auto made = NewFolder::reserve(library);
  if (!made) return fail(made.error());
  if (game)
    for (const std::string_view entry : kCopiedEntries)
      if (auto copied = copy_entry(*game, made->path(), entry); !copied) return fail(copied.error());

  library::NewInstance fields{*name, target->version, target->loader, target->loader_version, made->id()};
  for (const auto& file : mod_files_in(made->path() / "mods"))
    fields.mods.push_back(mod_record("local-", "local", "local", file));
  auto record = library.create_instance(std::move(fields));
  if (!record) return fail("Import failed: " + record.error());
  made->keep();
  return record;
}

}  // namespace emberwick::content
