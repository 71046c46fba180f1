/*
 * Finds an installed Java of the needed major version, or downloads the runtime that provides it.
 * ensure_java settles a path setting first, then hands the search places and the download source
 * to ensure_java_from, which searches, takes a process-wide lock, searches again and only then
 * installs. An install reads the runtime list and the file list it points to, fills a staging
 * folder, adds links and executable bits last, and renames the finished tree into place. Paths
 * from the file list are joined to the staging folder as they stand, so parse_runtime_files has to
 * accept them before anything is written.
 */
#include "launcher/java_runtime.hpp"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>

#include "minecraft/paths.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/sha1.hpp"
#include "support/archive_reader.hpp"
#include "support/text.hpp"
#include "support/work_pool.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;
using json_read::Node;

// Files a runtime's "release" may reasonably hold; anything longer is not one.
constexpr std::uint64_t kMaxReleaseSize = 64 * 1024;
// How many links one path may pass through before it counts as a loop.
constexpr int kMaxLinkHops = 40;
// Progress is reported after every this many files.
constexpr std::uint32_t kProgressEvery = 50;

// ---------------------------------------------------------------------------
// Reading the lists.

RuntimeDownload read_download(const Node& node) {
  return RuntimeDownload{node.at("url").string(), node.at("sha1").string(), node.at("size").u64()};
}

// Empty parts are kept: "a//b" gives "a", "" and "b", "a/" ends with an empty part, and an empty
// path gives one empty part. plain_relative_path relies on this to refuse such paths, while
// resolve_link steps over them.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Rebuilds the form in which the list writes its paths, so the result can be looked up among the
// link paths.
std::string join_path(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

// A leading slash shows up as an empty first part, so absolute paths are refused here too. A NUL
// is refused because system calls would end the name there and act on a shorter path than the one
// checked.
bool plain_relative_path(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  for (const auto& part : split_path(path))
    if (part.empty() || part == "." || part == "..") return false;
  return true;
}

// Where `target` leads from the folder `at`, following the list's own links
// the way the file system will once they exist; none when any step goes
// above the runtime folder, names an absolute path or loops.
std::optional<std::vector<std::string>> resolve_link(std::vector<std::string> at, std::string_view target,
                                                     const std::map<std::string, std::string>& links) {
  if (target.empty() || target.front() == '/' || target.find('\0') != std::string_view::npos) return std::nullopt;
  // Steps still to take, while `at` is the folder reached so far. From "bin" with target "a/x",
  // where "bin/a" links to "../lib", the steps become "..", "lib", "x" and the result is "lib/x".
  std::deque<std::string> pending;
  for (auto& part : split_path(target)) pending.push_back(std::move(part));
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    const auto link = links.find(join_path(at));
    if (link == links.end()) continue;
    // Each link followed counts once, so the 41st ends the walk. A link that leads back to itself
    // would otherwise refill `pending` forever.
    if (++hops > kMaxLinkHops) return std::nullopt;
    // A link's target is relative to the folder holding the link, so the link's own name is
    // dropped. Its steps then go in front of the remaining ones, which continue from wherever the
    // link leads.
    at.pop_back();
    const std::string& next = link->second;
    if (next.empty() || next.front() == '/') return std::nullopt;
    auto parts = split_path(next);
    pending.insert(pending.begin(), parts.begin(), parts.end());
  }
  return at;
}

std::vector<RuntimeEntry> read_runtime_files(const Node& root) {
  std::vector<RuntimeEntry> entries;
  // Only the shape of each entry is read here. Paths, digests and links are judged in
  // parse_runtime_files once the list is complete, because a link may be listed after an entry
  // whose path runs through it.
  root.at("files").members([&](const std::string& path, const Node& node) {
    RuntimeEntry entry;
    entry.path = path;
    const std::string type = node.at("type").string();
    if (type == "file") {
      entry.type = RuntimeEntry::Type::File;
      const Node downloads = node.at("downloads");
      entry.raw = read_download(downloads.at("raw"));
      if (auto lzma = downloads.optional("lzma")) entry.lzma = read_download(*lzma);
      if (auto executable = node.optional("executable")) entry.executable = executable->boolean();
    } else if (type == "directory") {
      entry.type = RuntimeEntry::Type::Directory;
    } else if (type == "link") {
      entry.type = RuntimeEntry::Type::Link;
      entry.target = node.at("target").string();
    } else {
      node.at("type").wrong_type("\"file\", \"directory\" or \"link\"");
    }
    entries.push_back(std::move(entry));
  });
  return entries;
}

// ---------------------------------------------------------------------------
// Finding installed Java.

std::optional<std::uint32_t> release_major(const fs::path& home) {
  const fs::path release = home / "release";
  struct stat st;
  // Type and size are checked before reading, so a pipe cannot block the search and a huge file is
  // not loaded into memory.
  if (::stat(release.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) > kMaxReleaseSize)
    return std::nullopt;
  auto text = read_whole_file(release);
  if (!text) return std::nullopt;
  return java_major_from_release(*text);
}

bool is_program(const fs::path& path) {
  struct stat st;
  // The regular file test matters because a folder can pass the X_OK test as well. stat follows
  // links, so a linked program counts.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void add_home(std::vector<InstalledJava>& found, JavaSource source, const fs::path& home,
              const PlatformProfile& platform) {
  const fs::path program = home / platform.java_executable;
  // A home without a startable program or a readable version is passed over silently, as the
  // search has other places to try.
  if (!is_program(program)) return;
  if (auto major = release_major(home)) found.push_back(InstalledJava{source, home, program, *major});
}

// A "java" in a PATH folder is usually a chain of links into its home
// (/usr/bin/java to /etc/alternatives to the JDK); the home is two levels
// above the program the chain ends at, or one more for the JRE inside an
// old JDK.
void add_path_program(std::vector<InstalledJava>& found, const fs::path& folder, const PlatformProfile& platform) {
  // The profile gives the program's path inside a Java home; a PATH folder holds just its last
  // part.
  const fs::path candidate = folder / fs::path(platform.java_executable).filename();
  if (!is_program(candidate)) return;
  std::error_code ec;
  // Links must be resolved before going up: two levels above /usr/bin/java is /usr, which is not a
  // Java home.
  const fs::path program = fs::canonical(candidate, ec);
  if (ec) return;
  fs::path home = program.parent_path().parent_path();
  auto major = release_major(home);
  // For /opt/jdk8/jre/bin/java the first try is /opt/jdk8/jre, and without a usable "release"
  // there the second is /opt/jdk8.
  if (!major) {
    home = home.parent_path();
    major = release_major(home);
  }
  if (major) found.push_back(InstalledJava{JavaSource::Path, home, program, *major});
}

}  // namespace

// Reads the version from the "release" file near the program instead of running it. The result is
// empty when the path cannot be resolved or neither candidate folder states a version.
std::optional<std::uint32_t> java_major_of_program(const fs::path& program) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(program, ec);
  if (ec) return std::nullopt;
  // bin/java in a Java home, or jre/bin/java inside an old JDK.
  const fs::path home = resolved.parent_path().parent_path();
  if (auto major = release_major(home)) return major;
  return release_major(home.parent_path());
}

namespace {

// ---------------------------------------------------------------------------
// Installing a runtime.

std::string runtime_error(const std::string& component, const std::string& what) {
  // install_java_runtime recognises messages that already carry this opening by its exact text, so
  // the two must change together.
  return "Java runtime " + component + ": " + what;
}

std::string file_error(const std::string& component, const std::string& path, const std::string& what) {
  return runtime_error(component, path + ": " + what);
}

std::string download_error_text(const net::DownloadError& error, const std::string& url) {
  return net::describe(error, {.folder = {"mkdir failed: "},
                               .transport = {"Download failed " + url + ": "},
                               .status = {"HTTP ", " for " + url},
                               .checksum = {"Download failed " + url + ": "}});
}

// A document of the runtime list, fetched whole and, when its digest is
// known, checked.
Result<std::string> fetch_document(const std::string& url, const std::optional<std::string>& sha1) {
  auto answer = net::Client().get(url);
  if (!answer)
    return fail(net::describe(answer.error(), net::document_wording("Download failed " + url + ": ",
                                                                    "Read failed " + url + ": ", url)));
  // The status is judged before the digest, so a refused request is reported as one and not as a
  // checksum mismatch of its error page.
  if (auto refused = net::refused_status(*answer, url)) return fail(*refused);
  if (sha1 && sha1_hex(answer->body) != *sha1)
    return fail("Download failed " + url + ": SHA-1 mismatch (expected " + *sha1 + ", got " +
                sha1_hex(answer->body) + ")");
  return std::move(answer->body);
}

// Unpacks the LZMA file `packed` into `target`, which is renamed into place
// only when its bytes have the raw download's digest. The output is bounded
// by the raw size, so a packed file can never fill the disk.
Result<void> unpack_lzma(const fs::path& packed, const fs::path& target, const RuntimeDownload& raw,
                         const CommitOptions& commit) {
  ArchiveReader reader(archive_read_new());
  if (!reader) return fail("cannot start the LZMA reader");
  archive_read_support_filter_lzma(reader.get());
  archive_read_support_filter_xz(reader.get());
  // The raw format treats the unpacked stream as a single entry, since these files are compressed
  // but are not archives. libarchive still wants that entry's header read before its data.
  archive_read_support_format_raw(reader.get());
  auto reader_error = [&] {
    return archive_error_text(reader.get(), "unreadable LZMA data");
  };
  if (archive_read_open_filename(reader.get(), packed.c_str(), 64 * 1024) != ARCHIVE_OK)
    return fail("unpacking failed: " + reader_error());
  struct archive_entry* entry = nullptr;
  if (archive_read_next_header(reader.get(), &entry) != ARCHIVE_OK) return fail("unpacking failed: " + reader_error());
  // A file that was never packed reads as itself through the raw format;
  // it is refused here rather than checked as if it were the content.
  if (archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_LZMA &&
      archive_filter_code(reader.get(), 0) != ARCHIVE_FILTER_XZ)
    return fail("unpacking failed: not LZMA data");

  auto out = AtomicFile::create(target);
  if (!out) return fail("Write failed: " + out.error());
  Sha1 digest;
  std::uint64_t written = 0;
  char buffer[64 * 1024];
  while (true) {
    const la_ssize_t n = archive_read_data(reader.get(), buffer, sizeof buffer);
    if (n < 0) return fail("unpacking failed: " + reader_error());
    if (n == 0) break;
    written += static_cast<std::uint64_t>(n);
    // The total is checked before the piece is written. With an announced size of 100000, reads of
    // 65536 and 40000 bytes add up to 105536, and the second piece never reaches the disk.
    if (written > raw.size)
      return fail("unpacking failed: more than the " + std::to_string(raw.size) + " bytes the list announces");
    const std::string_view piece(buffer, static_cast<std::size_t>(n));
    digest.update(piece);
    if (auto wrote = out->write(piece); !wrote) return fail("Write failed: " + wrote.error());
  }
  const std::string actual = digest.hex_digest();
  // This catches output that is too short as well. The comparison is of plain text, which is why
  // parse_runtime_files puts the expected digest in lower case.
  if (actual != raw.sha1)
    return fail("SHA-1 mismatch after unpacking its LZMA download (expected " + raw.sha1 + ", got " + actual + ")");
  if (auto committed = out->commit(commit); !committed) return fail("Write failed: " + committed.error());
  return {};
}

// Removes the temporary folders of installs whose process is gone (killed
// in the middle of a download, say).
void remove_stale_staging(const fs::path& runtimes) {
  std::error_code ec;
  for (fs::directory_iterator it(runtimes, ec), end; !ec && it != end; it.increment(ec)) {
    const auto owner = temporary_file_owner(it->path().filename().native());
    // The owner's process id is read from the folder's name. Entries without one, such as
    // installed runtimes, are left alone, and so are this process's own folders.
    if (!owner || *owner == ::getpid()) continue;
    // Signal 0 delivers nothing and just tests whether the process exists. Failure with anything
    // but ESRCH, such as EPERM for another user's process, does not show that it is gone, so the
    // folder stays.
    if (::kill(static_cast<pid_t>(*owner), 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    // A folder that cannot be removed costs disk space but does not stop the install.
    fs::remove_all(it->path(), ignored);
  }
}

// A uniquely named folder beside the runtime's place, removed with its
// contents unless it is released.
class StagingFolder {
 public:
  static Result<StagingFolder> create(const fs::path& runtimes, const std::string& component) {
    // The process id in the name lets remove_stale_staging tell whether the owner still runs.
    // Lying in the runtimes folder keeps the staging folder beside the final place, which the
    // closing renames depend on.
    const std::string pattern =
        (runtimes / ("." + component + ".part-" + std::to_string(::getpid()) + "-XXXXXX")).native();
    // mkdtemp overwrites the six X's in the buffer it is given, so it needs a writable copy that
    // ends in a NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) return fail("Write failed: " + describe_errno(errno));
    return StagingFolder(fs::path(buffer.data()));
  }
  // The moved-from object is left with an empty path, which its destructor takes as nothing to
  // remove. Otherwise the folder would be deleted while the new owner still uses it.
  StagingFolder(StagingFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  StagingFolder& operator=(StagingFolder&&) = delete;
  ~StagingFolder() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Installs of one runtime in this process wait for each other, so that the
// second finds the first's runtime instead of fetching it again.
std::mutex& install_mutex() {
  // There is one mutex for all components, so installs of different runtimes wait for each other
  // too. As a local static it is made on first use, which C++ guarantees to happen once even
  // between threads.
  static std::mutex mutex;
  return mutex;
}

// Expects a component name that install_java_runtime has already found to be a plain folder name,
// because it becomes part of paths here. Most errors are returned without the component's name,
// which the caller puts in front.
Result<fs::path> download_runtime(const std::string& component, const RuntimeSource& source,
                                  const RuntimeFilesProgress& on_files) {
  if (source.platform_key.empty()) return fail("the publisher has no Java runtimes for this system");

  auto list_text = fetch_document(source.list_url, std::nullopt);
  if (!list_text) return fail(list_text.error());
  // The first document merely says where the file list for this platform and component lies and
  // what digest it has; the second names the files themselves.
  auto manifest = parse_runtime_list(*list_text, source.platform_key, component);
  if (!manifest) return fail(manifest.error());
  const auto manifest_sha1 = usable_sha1(manifest->sha1);
  auto files_text = fetch_document(manifest->url, manifest_sha1);
  if (!files_text) return fail(files_text.error());
  auto entries = parse_runtime_files(*files_text);
  if (!entries) return fail("its file list: " + entries.error());

  std::error_code ec;
  fs::create_directories(source.runtimes_folder, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));
  remove_stale_staging(source.runtimes_folder);
  auto staging = StagingFolder::create(source.runtimes_folder, component);
  if (!staging) return fail(staging.error());
  // Packed downloads stay outside the tree, because the tree is later renamed as a whole and
  // anything left in it would become part of the runtime.
  const fs::path tree = staging->path() / "runtime";
  const fs::path packed = staging->path() / "packed";
  for (const auto& folder : {tree, packed}) {
    fs::create_directory(folder, ec);
    if (ec) return fail("mkdir failed: " + describe(ec));
  }

  // Both vectors grow together, so an index names the same file in each, and it also names the
  // packed file: the third item, if packed, is stored as "packed/2". The pointers lead into
  // `entries`, which must not change until the install is over.
  std::vector<net::DownloadItem> items;
  std::vector<const RuntimeEntry*> item_entries;
  for (const RuntimeEntry& entry : *entries) {
    const fs::path local = tree / entry.path;
    switch (entry.type) {
      case RuntimeEntry::Type::Directory:
        fs::create_directories(local, ec);
        if (ec) return fail(file_error(component, entry.path, "mkdir failed: " + describe(ec)));
        break;
      case RuntimeEntry::Type::File:
        // The packed form is fetched beside the tree and unpacked into it.
        if (entry.lzma)
          items.push_back({entry.lzma->url, packed / std::to_string(items.size()), entry.lzma->sha1});
        else
          items.push_back({entry.raw.url, local, entry.raw.sha1});
        item_entries.push_back(&entry);
        break;
      // Links wait until the files are there, so nothing is written through one while the tree is
      // being filled.
      case RuntimeEntry::Type::Link: break;
    }
  }

  // Folders and links are not counted; progress is about files to fetch.
  const auto total = static_cast<std::uint32_t>(items.size());
  if (on_files) on_files(0, total);
  std::mutex mutex;
  // Under `mutex`: the files in place so far and the failures. The first
  // failure in list order is the one reported, whatever order the
  // transfers finished in.
  std::uint32_t done = 0;
  std::map<std::size_t, std::string> failures;
  auto failed = [&](std::size_t index, std::string message) {
    std::lock_guard lock(mutex);
    failures.emplace(index, file_error(component, item_entries[index]->path, message));
  };
  // Progress is reported while the mutex is held, so reports come one at a time with a rising
  // count. For 120 files they follow at 50, 100 and 120. A failed file is not counted, so after a
  // failure the total is never reported.
  auto in_place = [&] {
    std::lock_guard lock(mutex);
    ++done;
    if (on_files && (done % kProgressEvery == 0 || done == total)) on_files(done, total);
  };
  // Unpacking runs on threads of its own, beside the transfers and beside
  // each other: decompressing is what takes longest. Made after what its
  // jobs use, so it is gone (its jobs run) before any of that is.
  WorkPool unpacker(WorkPool::threads_for_cores(4));
  // A file fetched raw is in place as soon as its transfer ends, whereas a packed one counts only
  // after it has been unpacked and checked.
  auto on_done = [&](std::size_t index, const net::DownloadResult& result) {
    const RuntimeEntry& entry = *item_entries[index];
    if (!result) return failed(index, download_error_text(result.error(), items[index].url));
    if (!entry.lzma) return in_place();
    // The index is copied because the job may run after this callback has returned. For the same
    // reason the job must not touch `result`, while the captured locals of download_runtime
    // outlive it.
    unpacker.add([&, index] {
      const RuntimeEntry& packed_entry = *item_entries[index];
      const fs::path local = tree / packed_entry.path;
      std::error_code mkdir_error;
      // The error is not looked at here: if the folder is missing, creating the file in
      // unpack_lzma fails and reports it.
      fs::create_directories(local.parent_path(), mkdir_error);
      auto unpacked = unpack_lzma(items[index].destination, local, packed_entry.raw, {});
      std::error_code ignored;
      // The packed file goes at once, whether or not unpacking worked, so that packed files do not
      // pile up beside their contents.
      fs::remove(items[index].destination, ignored);
      if (!unpacked) return failed(index, unpacked.error());
      in_place();
    });
  };
  if (source.batch) {
    // The caller's batch must have delivered its results through on_done before it returns. The
    // callback refers to locals of this function, and the wait below covers only jobs that were
    // already added.
    source.batch(items, on_done);
  } else {
    // The transfers' results are handed to this thread, so checking them
    // never holds a transfer up.
    net::BatchOptions options;
    options.max_in_flight = 50;
    // A raw file goes straight into the tree, and its folder may have no directory entry of its
    // own in the list.
    options.download.create_folders = true;
    options.retry = source.retry;
    net::download_batch_beside(items, options, on_done);
  }
  // Once the jobs are done, no unpacking thread touches the tree or the failures, so the code
  // below reads them without the mutex.
  unpacker.wait();
  // The map is ordered by index, so with failures at 7 and 3 the message for 3 is returned.
  if (!failures.empty()) return fail(failures.begin()->second);

  for (const RuntimeEntry& entry : *entries) {
    const fs::path local = tree / entry.path;
    if (entry.type == RuntimeEntry::Type::Link) {
      fs::create_directories(local.parent_path(), ec);
      // The target is stored as the list writes it. Being relative, it still leads to the same
      // file after the tree has been renamed.
      if (!ec) fs::create_symlink(entry.target, local, ec);
      if (ec) return fail(file_error(component, entry.path, "cannot make the link: " + describe(ec)));
    } else if (entry.type == RuntimeEntry::Type::File && entry.executable) {
      // The bits are added to the file's existing permissions; replacing them would take away
      // reading and writing.
      fs::permissions(local, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
      if (ec) return fail(file_error(component, entry.path, "cannot make it executable: " + describe(ec)));
    }
  }

  // Whatever stood in the runtime's place goes aside first: a directory
  // cannot be renamed over one that has contents.
  const fs::path place = source.runtimes_folder / component;
  // symlink_status looks at the entry itself, so even a link that leads nowhere is noticed and
  // moved aside. What is moved lands in the staging folder and is deleted along with it.
  if (fs::symlink_status(place, ec).type() != fs::file_type::not_found) {
    const fs::path aside = staging->path() / "replaced";
    fs::rename(place, aside, ec);
    if (ec) return fail(runtime_error(component, "cannot replace the runtime there: " + describe(ec)));
  }
  // The runtime appears under its final name in one step, so a search never finds it half filled
  // there.
  fs::rename(tree, place, ec);
  if (ec) return fail(runtime_error(component, "cannot move the runtime into place: " + describe(ec)));
  // This is the component's folder, not necessarily the Java home, which may lie deeper;
  // ensure_java_from adds the rest.
  return place;
}

}  // namespace

Result<RuntimeDownload> parse_runtime_list(std::string_view text, const std::string& platform_key,
                                           const std::string& component) {
  auto parsed = json_read::parse_text(text);
  if (!parsed) return fail("the runtime list is not readable: " + parsed.error());
  const nlohmann::json& list = *parsed;
  const auto platform = list.find(platform_key);
  // On anything but an object, find returns end(), so a list of another shape ends in this message
  // too.
  if (!list.is_object() || platform == list.end() || !platform->is_object())
    return fail("the publisher lists no Java runtimes for " + platform_key);
  const auto entries = platform->find(component);
  // An empty array is treated like a missing component: there is no build to take for this
  // platform.
  if (entries == platform->end() || !entries->is_array() || entries->empty())
    return fail("the publisher has no Java runtime " + component + " for " + platform_key);
  try {
    // Of several builds the first is taken. Reading through Node throws when a field is missing or
    // of the wrong type, and the catch turns that into an ordinary error.
    const Node first((*entries)[0]);
    return read_download(first.at("manifest"));
  } catch (const json_read::Unreadable& e) {
    return fail("the runtime list is not readable: " + std::string(e.what()));
  }
}

Result<std::vector<RuntimeEntry>> parse_runtime_files(std::string_view text) {
  auto entries = json_read::read_document(text, read_runtime_files);
  if (!entries) return fail(entries.error());

  // Links are gathered in a pass of their own, so that the checks below also know those listed
  // later than the entry being checked.
  std::map<std::string, std::string> links;
  for (const RuntimeEntry& entry : *entries)
    if (entry.type == RuntimeEntry::Type::Link) links.emplace(entry.path, entry.target);

  for (RuntimeEntry& entry : *entries) {
    if (!plain_relative_path(entry.path)) return fail(entry.path + ": the path leaves the runtime folder");
    // Through a link the list made, a path would land wherever that link
    // points, which its own text cannot show.
    const auto parts = split_path(entry.path);
    // For "a/b/c" the prefixes tested are "a" and "a/b". The full path is left out, as a link's
    // own path is naturally among the links.
    for (std::size_t n = 1; n < parts.size(); ++n) {
      const std::vector<std::string> prefix(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(n));
      if (links.contains(join_path(prefix))) return fail(entry.path + ": the path lies below a link");
    }
    switch (entry.type) {
      case RuntimeEntry::Type::File:
        if (!usable_sha1(entry.raw.sha1)) return fail(entry.path + ": no SHA-1 to check the file against");
        // Digests are compared as text later on, so letter case must not make equal ones differ.
        entry.raw.sha1 = ascii_lower(entry.raw.sha1);
        // A packed form that cannot be checked is not worth fetching.
        if (entry.lzma && !usable_sha1(entry.lzma->sha1)) entry.lzma.reset();
        if (entry.lzma) entry.lzma->sha1 = ascii_lower(entry.lzma->sha1);
        break;
      case RuntimeEntry::Type::Link: {
        const std::vector<std::string> folder(parts.begin(), parts.end() - 1);
        // The walk starts in the folder holding the link: "lib/a/x" starts from "lib/a". The test
        // is whether the target stays inside the runtime, not whether anything exists there.
        if (!resolve_link(folder, entry.target, links))
          return fail("link " + entry.path + " points outside the runtime folder (" + entry.target + ")");
        break;
      }
      case RuntimeEntry::Type::Directory: break;
    }
  }
  return entries;
}

JavaPlaces java_places_from_environment(const JavaNeed& need, const PlatformProfile& platform,
                                        const fs::path& runtimes_folder) {
  JavaPlaces places;
  // The component name can come from the version document. A name that could not be a single
  // folder leaves this place unset, and the search goes on with the others.
  if (is_plain_name(need.component)) {
    fs::path home = runtimes_folder / need.component;
    // Appending an empty path would leave a trailing slash on the home.
    if (!platform.java_runtime_home.empty()) home /= platform.java_runtime_home;
    places.runtime_home = std::move(home);
  }
  if (const char* java_home = std::getenv("JAVA_HOME"); java_home && *java_home) places.java_home = java_home;
  for (const auto& pattern : platform.java_home_patterns)
    for (auto& home : expand_java_home_pattern(pattern)) places.system_homes.push_back(std::move(home));
  if (const char* path = std::getenv("PATH"); path) {
    std::string_view rest(path);
    while (true) {
      const auto colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      // Empty PATH parts are skipped, so "/usr/bin::/opt/bin" gives two folders. By Unix custom an
      // empty part means the current folder, which is not searched.
      if (!folder.empty()) places.path_folders.emplace_back(folder);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return places;
}

// Turns one pattern into the folders that exist for it. The text before the star is opened as a
// folder, so the star has to stand for a whole name; a pattern without a star yields itself or
// nothing.
std::vector<fs::path> expand_java_home_pattern(std::string_view pattern) {
  const auto star = pattern.find('*');
  if (star == std::string_view::npos) {
    std::error_code ec;
    if (fs::is_directory(fs::path(pattern), ec)) return {fs::path(pattern)};
    return {};
  }
  const fs::path folder(pattern.substr(0, star));
  const std::string_view after = pattern.substr(star + 1);
  std::vector<fs::path> homes;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path home = it->path();
    if (!after.empty()) home += fs::path(after);
    std::error_code ignored;
    if (fs::is_directory(home, ignored)) homes.push_back(std::move(home));
  }
  // Directory order is unspecified. Sorting makes the choice between two homes of the same version
  // the same on each run.
  std::sort(homes.begin(), homes.end());
  return homes;
}

// The order of the calls is the order of preference, since choose_java takes the first match. One
// Java may be listed twice, for example through JAVA_HOME and PATH, without changing which one
// wins.
std::vector<InstalledJava> find_installed_java(const JavaPlaces& places, const PlatformProfile& platform) {
  std::vector<InstalledJava> found;
  if (places.runtime_home) add_home(found, JavaSource::Runtimes, *places.runtime_home, platform);
  if (places.java_home) add_home(found, JavaSource::JavaHome, *places.java_home, platform);
  for (const auto& home : places.system_homes) add_home(found, JavaSource::System, home, platform);
  for (const auto& folder : places.path_folders) add_path_program(found, folder, platform);
  return found;
}

Result<fs::path> install_java_runtime(const std::string& component, const RuntimeSource& source,
                                      const RuntimeFilesProgress& on_files) {
  if (!is_plain_name(component))
    return fail(runtime_error(emberwick::quoted(component), "the name is not a plain folder name"));
  auto installed = download_runtime(component, source, on_files);
  // file_error and runtime_error have already named the component in some messages; the test keeps
  // it from being named twice.
  if (!installed && !installed.error().starts_with("Java runtime "))
    return fail(runtime_error(component, installed.error()));
  return installed;
}

Result<fs::path> ensure_java_from(const JavaNeed& need, const JavaPlaces& places, const RuntimeSource& source,
                                  const PlatformProfile& platform, const RuntimeFilesProgress& on_files) {
  // This first search takes no lock, so a launch whose Java is already installed does not wait for
  // another launch's download.
  if (auto chosen = choose_java(need, std::nullopt, find_installed_java(places, platform)); chosen.program)
    return *chosen.program;

  // Held until the function returns, and so through the whole download.
  const std::lock_guard lock(install_mutex());
  // Another launch may have fetched the runtime while this one waited.
  const std::vector<InstalledJava> found = find_installed_java(places, platform);
  if (auto chosen = choose_java(need, std::nullopt, found); chosen.program) return *chosen.program;

  auto installed = install_java_runtime(need.component, source, on_files);
  // The fallback chooses from the search made under the lock, which is recent enough to include
  // what other launches in this process installed.
  if (!installed) return fall_back_java(need, found, installed.error());
  fs::path program = *installed;
  if (!platform.java_runtime_home.empty()) program /= platform.java_runtime_home;
  program /= platform.java_executable;
  // A runtime that was installed but lacks the program is treated like a failed download, so a
  // newer Java can still start the game.
  if (!is_program(program))
    return fall_back_java(need, found, runtime_error(need.component, "it has no program " + platform.java_executable));
  return program;
}

Result<fs::path> ensure_java(const JavaNeed& need, const std::optional<std::string>& java_path_setting,
                             const Endpoints& endpoints, const PlatformProfile& platform,
                             const RuntimeFilesProgress& on_files, RuntimeBatch batch) {
  // With an empty list of installations, the path setting is the one thing that can give a program
  // here, so a set path skips both the search and the download.
  if (auto chosen = choose_java(need, java_path_setting, {}); chosen.program) return *chosen.program;
  RuntimeSource source;
  source.batch = std::move(batch);
  source.list_url = endpoints.java_runtimes + std::string(kJavaRuntimeListPath);
  source.platform_key = platform.java_runtime_platform;
  // The same folder serves as a search place and as the install target, which is how a later
  // launch finds a runtime fetched now.
  source.runtimes_folder = minecraft::get_data_directory(platform) / "runtimes";
  const JavaPlaces places = java_places_from_environment(need, platform, source.runtimes_folder);
  return ensure_java_from(need, places, source, platform, on_files);
}

}  // namespace emberwick::launcher
