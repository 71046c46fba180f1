/*
 * Installs a mod loader that comes as an installer jar and describes how the game is launched with
 * it. `files` comes first: it either finds the record of an earlier installation and asks for no
 * files, or gets the installer jar, reads its two documents and plans the libraries to fetch.
 * `finish` comes second, once those libraries are there: without a record it runs the installer's
 * processors under a lock, then writes the record, and in both cases it builds the launch from the
 * version document. The two calls share their findings through the members of one object, and the
 * record on disk is what carries over to later launches.
 */
#include "launcher/loaders/installer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include "launcher/download.hpp"
#include "launcher/loaders/maven.hpp"
#include "launcher/version.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"
#include "support/zip_member.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;

// Bounds on what is read out of an installer into memory.
constexpr std::size_t kMaxDocument = 8u << 20;
// 256 MiB, since this one bounds whole library jars under "maven/" and the data files processors
// read, while the two documents get 8 MiB each.
constexpr std::size_t kMaxCarriedFile = 256u << 20;
constexpr std::size_t kMaxManifest = 1u << 20;
// How much of a failing processor's output the player is shown.
constexpr std::size_t kFailureLines = 20;

// None when the file cannot be opened or a read breaks off, so comparing the result with an
// expected digest also fails for a missing file.
std::optional<std::string> file_sha1(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha1 sha1;
  char buffer[65536];
  // The last block is usually short, which makes `read` report failure although bytes arrived, so
  // `gcount` decides. A file of 100000 bytes gives 65536, then 34464 with a failed read, then 0,
  // which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    sha1.update(std::string_view(buffer, static_cast<std::size_t>(in.gcount())));
  if (in.bad()) return std::nullopt;
  return sha1.hex_digest();
}

// The reasons are worded to follow "cannot be read: " in the messages of `installer_entry` and
// `take_carried`.
std::string zip_problem(const ZipMemberError& error) {
  switch (error.kind) {
    case ZipMemberError::Kind::Open: return "it is not a jar (" + error.text + ")";
    case ZipMemberError::Kind::Missing: return "it has no such entry";
    case ZipMemberError::Kind::Read: return "it could not be read (" + error.text + ")";
    case ZipMemberError::Kind::TooLarge: return "the entry is too large";
  }
  return error.text;
}

// Holds an exclusive lock on a file for as long as it lives, so that two
// launches never run the same installation's processors side by side.
class FolderLock {
 public:
  // Waits without a time limit until the lock is free. The file is created when absent and left in
  // place afterwards, as the lock sits on the open file and not on its existence.
  static Result<FolderLock> take(const fs::path& file) {
    // `O_CLOEXEC` matters here: a flock belongs to the open file description, so a processor that
    // inherited the descriptor could keep the lock held after this launch let go of it.
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) return fail("cannot open " + path_text(file) + ": " + describe_errno(errno));
    // A signal can interrupt the wait with EINTR, which is no failure, so the call is made again.
    while (::flock(fd.get(), LOCK_EX) != 0)
      if (errno != EINTR) return fail("cannot lock " + path_text(file) + ": " + describe_errno(errno));
    return FolderLock(std::move(fd));
  }

 private:
  explicit FolderLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A folder of its own for one installation's extracted files, gone with it.
class WorkFolder {
 public:
  // `mkdtemp` writes the name it chose over the six X's, so the pattern has to be a writable
  // string, and the same string is the folder's path afterwards.
  static Result<WorkFolder> create(const fs::path& parent) {
    std::string pattern = path_text(parent / "work-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr)
      return fail("cannot make a work folder in " + path_text(parent) + ": " + describe_errno(errno));
    return WorkFolder(pattern);
  }
  // The source is left with an empty path, which its destructor skips. Otherwise the temporary
  // moved out of `create` would delete the folder while the new owner still uses it.
  WorkFolder(WorkFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  WorkFolder(const WorkFolder&) = delete;
  ~WorkFolder() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit WorkFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// Its state is settled by `files`: with `installed_` set, `document_` comes from the record and
// the installer members stay empty; without it, the installer, profile, document and document text
// are all filled in for `finish`.
class InstallerInstall final : public LoaderInstall {
 public:
  InstallerInstall(const LoaderTarget& target, const Endpoints& endpoints)
      : target_(target),
        name_(loader_display_name(target.loader)),
        repository_(target.loader == Loader::Forge ? endpoints.forge_maven : endpoints.neoforge_maven),
        coordinate_(installer_coordinate(target.loader, target.game_version, target.version)) {
    // The repository's build name: the coordinate's third piece.
    const std::size_t first = coordinate_.find(':');
    // For "net.minecraftforge:forge:1.20.1-47.1.0:installer" the piece between the second and the
    // last colon is "1.20.1-47.1.0", and the record folder's name is the loader's key, a dash and
    // that build.
    const std::size_t second = coordinate_.find(':', first + 1);
    build_ = coordinate_.substr(second + 1, coordinate_.rfind(':') - second - 1);
    record_folder_ = target.versions / (std::string(loader_key(target.loader)) + "-" + build_);
  }

  std::string starting_message() const override { return "Downloading " + label() + "..."; }

  Result<std::vector<LoaderFile>> files() override {
    // The version is part of a folder name below, so its shape is checked before anything is read
    // or written there.
    if (!is_plain_name(record_folder_.filename().string()))
      return failed("its version " + emberwick::quoted(target_.version) + " is not a plain name");
    if (auto recorded = read_record()) {
      document_ = std::move(*recorded);
      installed_ = true;
      // An empty list means nothing to fetch; `installed_` is what tells `finish` to skip the
      // processors.
      return std::vector<LoaderFile>{};
    }
    auto installer = fetch_installer();
    if (!installer) return fail(installer.error());
    installer_ = *installer;
    // Must come before `plan_libraries`, which walks the libraries of the `document_` and
    // `profile_` that this call fills.
    if (auto read = read_installer(); !read) return fail(read.error());
    return plan_libraries();
  }

  Result<LoaderLaunch> finish(const GameParts& game, EventSink& events) override {
    // With a record found by `files` there is no installer path and no profile to work from, so
    // `install` is not entered.
    if (!installed_) {
      if (auto done = install(game, events); !done) return fail(done.error());
    }
    return launch_of(game);
  }

 private:
  std::string label() const { return std::string(name_) + " " + build_; }

  // Puts the loader's label in front of a bare reason. Errors that already carry a full message
  // are passed on with `fail` instead, so that the prefix does not appear twice.
  std::unexpected<std::string> failed(const std::string& why) const {
    return fail("Installing " + label() + " failed: " + why);
  }
  fs::path record_file() const { return record_folder_ / "version.json"; }

  // The local place of a library the version document or installer lists.
  std::optional<fs::path> local_of(const InstallerLibrary& library) const {
    // A path given by the document wins over the one derived from the Maven name. Both go through
    // `path_inside`, and none is returned when the place falls outside the libraries folder or the
    // name is no coordinate.
    if (library.path) return path_inside(target_.libraries, *library.path);
    const auto relative = maven_to_path(library.name);
    return relative ? path_inside(target_.libraries, *relative) : std::nullopt;
  }

  // The version document of an earlier installation that finished, when
  // every library it names is still there: a launch then needs nothing
  // more, not even a request.
  std::optional<LoaderVersionDocument> read_record() const {
    // A record that is absent, does not parse or names a library that is gone counts as no record
    // at all, which leads to a new installation and not to an error.
    auto text = read_whole_file(record_file());
    if (!text) return std::nullopt;
    auto document = parse_loader_version_document(*text);
    if (!document) return std::nullopt;
    for (const auto& library : document->libraries) {
      const auto local = local_of(library);
      if (!local || !present(*local)) return std::nullopt;
    }
    return std::move(*document);
  }

  // The jar is kept in the libraries folder under its Maven path, so a retried installation finds
  // it there and needs neither the digest nor the jar from the repository.
  Result<fs::path> fetch_installer() const {
    const auto relative = maven_to_path(coordinate_);
    const auto local = relative ? path_inside(target_.libraries, *relative) : std::nullopt;
    if (!local) return failed("its version " + emberwick::quoted(target_.version) + " names no installer");
    if (present(*local)) return *local;
    const std::string url = join_url(repository_, *relative);
    // The installer's digest comes from its repository: an installer that
    // does not match it is never opened.
    auto sha1 = fetch_maven_sha1(url);
    if (!sha1) return fail(sha1.error());
    if (auto fetched = download_file(url, *local, *sha1); !fetched) return fail(fetched.error());
    return *local;
  }

  // `installer_` must be set before this is called. The bound is the caller's, because documents
  // and data files differ widely in size.
  Result<std::string> installer_entry(std::string_view name, std::size_t bound) const {
    auto bytes = read_zip_member(installer_, name, bound);
    if (!bytes) return failed("the installer's " + std::string(name) + " cannot be read: " + zip_problem(bytes.error()));
    return std::move(*bytes);
  }

  // Both documents are read into locals and moved into the members at the very end, so a failure
  // at any step leaves the members as they were.
  Result<void> read_installer() {
    auto profile_text = installer_entry("install_profile.json", kMaxDocument);
    if (!profile_text) return fail(profile_text.error());
    auto profile = parse_install_profile(*profile_text);
    if (!profile) {
      if (profile.error().kind == ProfileProblem::Kind::OldFormat)
        return fail("Forge for Minecraft " + target_.game_version + " is not supported yet");
      return failed("its install_profile.json cannot be read: " + profile.error().text);
    }
    // Processors patch the jar of one particular game version, so a profile made for another is
    // turned down before its steps are looked at.
    if (profile->minecraft != target_.game_version)
      return failed("it is made for Minecraft " + profile->minecraft + ", not " + target_.game_version);
    // The profile writes the entry as "/version.json", while the names inside a zip have no
    // leading slash, so it is looked up as "version.json".
    const std::string entry = profile->json.starts_with('/') ? profile->json.substr(1) : profile->json;
    auto document_text = installer_entry(entry, kMaxDocument);
    if (!document_text) return fail(document_text.error());
    auto document = parse_loader_version_document(*document_text);
    if (!document) return failed("its " + entry + " cannot be read: " + document.error());
    // The id later becomes a file name in `client_jar_alias`, so it has to be a plain one.
    if (!is_plain_name(document->id + ".jar"))
      return failed("its version id " + emberwick::quoted(document->id) + " is not a plain name");
    profile_ = std::move(*profile);
    document_ = std::move(*document);
    // The text is kept as it was read because `install` writes it out unchanged as the record,
    // which `read_record` then parses again.
    document_text_ = std::move(*document_text);
    return {};
  }

  // Every library of the version document and the installer: fetched when
  // they have an address, taken out of the installer when it carries them,
  // and otherwise left for a processor to make.
  Result<std::vector<LoaderFile>> plan_libraries() const {
    std::vector<LoaderFile> files;
    std::set<fs::path> seen;
    std::vector<const InstallerLibrary*> all;
    // The version document's libraries go first: when both lists name the same file, `seen` keeps
    // the first entry, so the version document's address and digest are the ones used. The
    // pointers stay valid because neither list changes during this call.
    for (const auto& library : document_.libraries) all.push_back(&library);
    for (const auto& library : profile_.libraries) all.push_back(&library);
    for (const InstallerLibrary* library : all) {
      const auto local = local_of(*library);
      if (!local)
        return failed("its library " + emberwick::quoted(library->name) + " leaves the libraries folder");
      // Duplicates are told by their local path and not by name, since two entries written to one
      // path would be fetched twice.
      if (!seen.insert(*local).second) continue;
      if (present(*local)) {
        files.push_back(LoaderFile{*local, true, {}, {}, {}});
        continue;
      }
      // A library with a path has its file named outright. One with a name alone has its address
      // worked out from its own repository, or from the loader's when it gives none.
      if (library->path) {
        if (library->url && !library->url->empty()) {
          files.push_back(LoaderFile{*local, false, *library->url, library->sha1, {}});
        } else if (auto carried = take_carried(*library, *local); !carried) {
          return fail(carried.error());
        }
        // A carried library is already written by now, and one left to a processor cannot be
        // fetched, so neither is put on the list.
        continue;
      }
      auto file = plan_maven_file(library->name, library->repository.value_or(repository_), library->sha1,
                                  target_.libraries, name_ + " library");
      if (!file) return fail(file.error());
      files.push_back(std::move(*file));
    }
    return files;
  }

  // A library without an address is one the installer carries under
  // "maven/", or else one a processor makes.
  Result<void> take_carried(const InstallerLibrary& library, const fs::path& local) const {
    // `library.path` must be set, which `plan_libraries` checks before it calls this.
    auto bytes = read_zip_member(installer_, "maven/" + *library.path, kMaxCarriedFile);
    if (!bytes) {
      // Not an error yet: a processor is expected to make the file, and `install` looks for it
      // once all steps have run.
      if (bytes.error().kind == ZipMemberError::Kind::Missing) return {};
      return failed("its copy of " + library.name + " cannot be read: " + zip_problem(bytes.error()));
    }
    // Compared before anything is written, because a file in the libraries folder counts as
    // present from then on.
    if (library.sha1 && sha1_hex(*bytes) != *library.sha1)
      return failed("its copy of " + library.name + " does not match its SHA-1");
    std::error_code ignored;
    // The result can be ignored, since a folder that could not be made shows up as a failed write
    // just below.
    fs::create_directories(local.parent_path(), ignored);
    if (auto written = write_file_atomic(local, *bytes); !written) return failed(written.error());
    return {};
  }

  // The order matters: the folder has to exist for its lock file, the lock is held before the
  // record is looked at again, and the record is written last. A launch that stops halfway leaves
  // no record, so the next one starts over.
  Result<void> install(const GameParts& game, EventSink& events) {
    std::error_code ignored;
    fs::create_directories(record_folder_, ignored);
    auto lock = FolderLock::take(record_folder_ / ".install.lock");
    if (!lock) return failed(lock.error());
    // Another launch may have finished the same installation while this
    // one waited for the lock.
    if (auto recorded = read_record()) {
      document_ = std::move(*recorded);
      return {};
    }
    // Declared after the lock and so destroyed before it: the extracted files are gone by the time
    // another launch can enter.
    auto work = WorkFolder::create(record_folder_);
    if (!work) return failed(work.error());
    auto values = processor_values(game, work->path());
    if (!values) return fail(values.error());

    std::vector<const Processor*> steps;
    // Filtered beforehand so that the progress counts the steps that apply. With six processors of
    // which four run on the client, the player sees 1/4 to 4/4.
    for (const auto& processor : profile_.processors)
      if (runs_on_client(processor)) steps.push_back(&processor);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      if (game.progress)
        game.progress("Installing " + label() + " (" + std::to_string(i + 1) + "/" + std::to_string(steps.size()) +
                      ")...");
      if (auto ran = run_processor(*steps[i], *values, game, work->path(), events); !ran) return fail(ran.error());
    }
    // Catches a library that had no address, was not carried by the installer and was not made by
    // any processor either.
    for (const auto& library : document_.libraries) {
      const auto local = local_of(library);
      if (!local || !present(*local)) return failed("no step made " + library.name);
    }
    // Only now is the installation trusted by later launches.
    if (auto recorded = write_file_atomic(record_file(), document_text_); !recorded) return failed(recorded.error());
    return {};
  }

  Result<ProcessorValues> processor_values(const GameParts& game, const fs::path& work) const {
    ProcessorValues values{
        {"SIDE", "client"},
        {"MINECRAFT_JAR", path_text(game.client_jar)},
        {"MINECRAFT_VERSION", target_.game_version},
        {"ROOT", path_text(target_.data)},
        {"INSTALLER", path_text(installer_)},
        {"LIBRARY_DIR", path_text(target_.libraries)},
    };
    // The installer's data is added after the built-in values, so a data key with the same name as
    // one of them replaces it.
    for (const auto& [key, value] : profile_.data) {
      if (value.starts_with('/'))
        if (auto extracted = extract_data_file(value, work); !extracted) return fail(extracted.error());
      // For a value such as "/data/client.lzma" this works out the same path in the work folder
      // that `extract_data_file` has just written to, as both drop the slash and join the rest.
      auto resolved = resolve_data_value(value, target_.libraries, work);
      if (!resolved) return failed("its value " + key + ": " + resolved.error());
      values[key] = std::move(*resolved);
    }
    return values;
  }

  // The entry's subfolders are kept below the work folder, so entries with the same file name in
  // different folders do not overwrite each other.
  Result<void> extract_data_file(const std::string& entry, const fs::path& work) const {
    const auto local = path_inside(work, std::string_view(entry).substr(1));
    if (!local) return failed("the installer entry " + emberwick::quoted(entry) + " leaves the work folder");
    auto bytes = installer_entry(entry.substr(1), kMaxCarriedFile);
    if (!bytes) return fail(bytes.error());
    std::error_code ignored;
    fs::create_directories(local->parent_path(), ignored);
    if (auto written = write_file_atomic(*local, *bytes); !written) return failed(written.error());
    return {};
  }

  // The processor's outputs, placeholders replaced: file → SHA-1.
  Result<std::vector<std::pair<fs::path, std::string>>> outputs_of(const Processor& processor,
                                                                   const ProcessorValues& values) const {
    std::vector<std::pair<fs::path, std::string>> outputs;
    for (const auto& [file, digest] : processor.outputs) {
      auto path = substitute_argument(file, values, target_.libraries);
      auto sha1 = substitute_argument(digest, values, target_.libraries);
      if (!path || !sha1) return failed(processor_label(processor) + ": " + (!path ? path.error() : sha1.error()));
      // A digest may be a placeholder, whose quotes `resolve_data_value` has removed already, or a
      // literal that still stands in single quotes; both end up as bare digits.
      std::string expected = *sha1;
      if (expected.size() >= 2 && expected.front() == '\'' && expected.back() == '\'')
        expected = expected.substr(1, expected.size() - 2);
      if (!usable_sha1(expected))
        return failed(processor_label(processor) + " gives no SHA-1 for " + *path);
      // Lower-cased because the digests are later compared as plain strings.
      outputs.emplace_back(fs::path(*path), ascii_lower(expected));
    }
    return outputs;
  }

  // A processor that declares no outputs gives nothing to check, so it counts as not done and is
  // run every time an installation gets to it.
  static bool outputs_in_place(const std::vector<std::pair<fs::path, std::string>>& outputs) {
    if (outputs.empty()) return false;
    for (const auto& [file, sha1] : outputs)
      if (file_sha1(file) != sha1) return false;
    return true;
  }

  // Builds the arguments for the game's Java: "-cp", the class path, the main class, then the
  // processor's own arguments. Java ignores "-cp" when started with "-jar", which is why the main
  // class is looked up here and named.
  Result<std::vector<std::string>> processor_command(const Processor& processor, const ProcessorValues& values) const {
    const std::string who = processor_label(processor);
    std::string class_path;
    std::string main_class;
    std::vector<std::string> jars{processor.jar};
    jars.insert(jars.end(), processor.classpath.begin(), processor.classpath.end());
    // Index 0 is the processor's own jar: it leads the class path, and its manifest is the one
    // that names the main class.
    for (std::size_t i = 0; i < jars.size(); ++i) {
      const auto relative = maven_to_path(jars[i]);
      const auto local = relative ? path_inside(target_.libraries, *relative) : std::nullopt;
      if (!local || !present(*local)) return failed(who + " needs " + jars[i] + ", which is missing");
      if (i > 0) class_path += ':';
      class_path += path_text(*local);
      if (i == 0) {
        auto manifest = read_zip_member(*local, "META-INF/MANIFEST.MF", kMaxManifest);
        auto main = manifest ? manifest_main_class(*manifest) : std::nullopt;
        if (!main) return failed(who + " names no main class in its manifest");
        main_class = *main;
      }
    }
    std::vector<std::string> args{"-cp", class_path, main_class};
    for (const auto& argument : processor.args) {
      auto substituted = substitute_argument(argument, values, target_.libraries);
      if (!substituted) return failed(who + ": " + substituted.error());
      args.push_back(std::move(*substituted));
    }
    return args;
  }

  // Success takes more than a clean exit: each declared output must also exist with its digest. A
  // processor whose outputs match beforehand is skipped, so a retried installation does not repeat
  // the steps that got through.
  Result<void> run_processor(const Processor& processor, const ProcessorValues& values, const GameParts& game,
                             const fs::path& work, EventSink& events) const {
    const std::string who = processor_label(processor);
    auto outputs = outputs_of(processor, values);
    if (!outputs) return fail(outputs.error());
    if (outputs_in_place(*outputs)) return {};
    auto args = processor_command(processor, values);
    if (!args) return fail(args.error());
    SpawnOptions options;
    options.program = path_text(game.java);
    options.args = std::move(*args);
    // Whatever a processor writes under a relative path lands in the work folder and goes away
    // with it.
    options.working_directory = work;
    auto run = run_and_capture(std::move(options), kFailureLines);
    if (!run) return failed(who + " could not be started: " + run.error());
    if (run->status.code != 0) {
      // Sent as game log lines before the error is returned, so the player can see the reason
      // behind it. The output may hold any bytes, and JSON text has to be valid UTF-8, hence the
      // conversion.
      for (const auto& line : run->last_lines) {
        nlohmann::ordered_json entry;
        entry["level"] = "error";
        entry["line"] = lossy_utf8(line);
        events.emit("game-log", entry);
      }
      const std::string how = run->status.signal != 0 ? "was ended by signal " + std::to_string(run->status.signal)
                                                      : "exited with " + std::to_string(run->status.code);
      return failed(who + " " + how);
    }
    for (const auto& [file, sha1] : *outputs) {
      const auto actual = file_sha1(file);
      if (!actual) return failed(who + " did not write " + path_text(file));
      if (*actual != sha1) return failed(who + " wrote " + path_text(file) + " with another SHA-1 than it names");
    }
    return {};
  }

  // The game's client jar under the merged version's name, beside the
  // record: loaders leave a jar of that name off their module path.
  Result<fs::path> client_jar_alias(const fs::path& client_jar) const {
    const fs::path alias = record_folder_ / (document_.id + ".jar");
    if (present(alias)) return alias;
    std::error_code ec;
    fs::create_directories(record_folder_, ec);
    // A hard link takes no extra space but cannot cross file systems, so a copy is made when
    // linking fails. The outcome of that copy alone then decides whether this is an error.
    fs::create_hard_link(client_jar, alias, ec);
    if (ec) {
      ec.clear();
      fs::copy_file(client_jar, alias, fs::copy_options::overwrite_existing, ec);
    }
    if (ec) return failed("cannot place the game's jar at " + path_text(alias) + ": " + describe(ec));
    return alias;
  }

  // Needs `document_` in its final state, so it runs after `install` or on a record that was
  // found.
  Result<LoaderLaunch> launch_of(const GameParts& game) const {
    LoaderLaunch launch;
    launch.main_class = document_.mainClass;
    for (const auto& library : document_.libraries) {
      const auto local = local_of(library);
      // Both `read_record` and `install` have already turned down a document with such a library,
      // so nothing is expected to be dropped here.
      if (!local) continue;
      launch.class_path_first.push_back(path_text(*local));
      launch.replaces.push_back(library_key(library.name));
    }
    launch.jvm_args = document_.jvmArguments;
    launch.game_args = document_.gameArguments;
    launch.version_name = document_.id;
    auto alias = client_jar_alias(game.client_jar);
    if (!alias) return fail(alias.error());
    launch.client_jar = *alias;
    return launch;
  }

  // A copy, so the object does not depend on the caller's target staying alive between `files` and
  // `finish`.
  LoaderTarget target_;
  std::string name_;
  std::string repository_;
  std::string coordinate_;
  std::string build_;
  fs::path record_folder_;

  // Read by `files`, used by `finish`.
  bool installed_ = false;
  fs::path installer_;
  InstallProfile profile_;
  LoaderVersionDocument document_;
  // Stays empty when `files` found a record, as there is then nothing to write.
  std::string document_text_;
};

}  // namespace

// Turns down older Forge versions by number, before any request is made. `read_installer` still
// checks the profile's own format, which settles the cases the number does not show.
Result<std::unique_ptr<LoaderInstall>> make_installer_install(const LoaderTarget& target, const Endpoints& endpoints) {
  if (target.loader == Loader::Forge && !forge_installs_with_processors(target.game_version))
    return fail("Forge for Minecraft " + target.game_version + " is not supported yet");
  return std::unique_ptr<LoaderInstall>(std::make_unique<InstallerInstall>(target, endpoints));
}

}  // namespace emberwick::launcher
