// Checking and updating an instance's mods against the loopback catalogue:
// real files in a temporary home, the real library, real downloads.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "content/mod_updates.hpp"
#include "content_support.hpp"
#include "fake_catalogue.hpp"
#include "run_program.hpp"
#include "support/sha1.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using content::ModUpdateOutcome;
using library::Json;
using testing::read_text;
using testing::write_text;

// Collects progress payloads as JSON text so that tests can compare them as strings. The mutex
// lets events arrive from several threads while a test reads the list.
class RecordingSink : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    // Events with other names are dropped, so counting the entries counts progress events alone.
    if (name == content::kModUpdateProgressEvent) progress_.push_back(payload.dump());
  }
  // Returns a copy made under the lock; a reference would be read after the lock was released.
  std::vector<std::string> progress() const {
    std::lock_guard lock(mutex_);
    return progress_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> progress_;
};

// Builds the text that a recorded event must equal. The match is on strings, so the keys have to
// stay in the order instanceId, fileName, done.
std::string progress(const std::string& instance, const std::string& file, bool done) {
  return nlohmann::ordered_json{{"instanceId", instance}, {"fileName", file}, {"done", done}}.dump();
}

// A project made without an icon is what the tests use for a mod whose record ends up with a null
// iconUrl.
testing::FakeCatalogueProject project(std::string id, std::string title, std::optional<std::string> icon = {}) {
  testing::FakeCatalogueProject p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.icon_url = std::move(icon);
  return p;
}

testing::FakeCatalogueVersion version(std::string id, std::string project, std::string number,
                                      std::vector<testing::FakeCatalogueFile> files = {}) {
  testing::FakeCatalogueVersion v;
  v.id = std::move(id);
  v.project_id = std::move(project);
  v.version_number = std::move(number);
  v.files = std::move(files);
  return v;
}

testing::FakeCatalogueFile file_named(std::string name, std::string body) {
  testing::FakeCatalogueFile f;
  f.filename = std::move(name);
  f.body = std::move(body);
  return f;
}

// The version and loader match the defaults of ModUpdates::add(), so a version added without
// further arguments suits this instance.
library::NewInstance fabric_instance(std::string name) {
  library::NewInstance fields;
  fields.name = std::move(name);
  fields.version = "1.20.1";
  fields.loader = "fabric";
  return fields;
}

// Joins a real library in a temporary home to a fake catalogue. A test adds versions to the
// catalogue, installs some of their files, then checks or updates and compares the folder, the
// records and the requests made. The catalogue, library and memory last for the whole test, so a
// later step sees what an earlier one left behind.
class ModUpdates : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakeCatalogue catalogue;
  library::Library library{home.data_dir()};
  RecordingSink events;
  // Shared by all contexts of one test, which is what lets an update reuse the results of the
  // check before it.
  content::ModUpdateMemory memory;
  Endpoints endpoints = built_in_endpoints();
  std::string id;
  fs::path mods;

  void SetUp() override {
    endpoints.modrinth_api = catalogue.base_url();
    auto made = library.create_instance(fabric_instance("Updates"));
    // A fatal failure in SetUp makes gtest skip the test body, so tests can take id and mods as
    // set.
    ASSERT_TRUE(made) << made.error();
    id = made->id;
    mods = library.instance_folder(id) / "mods";
    fs::create_directories(mods);
    catalogue.add_project(project("AAAA", "Alpha", "https://icons.example/a.png"));
    catalogue.add_project(project("BBBB", "Beta"));
    catalogue.add_project(project("CCCC", "Gamma"));
  }

  // Builds a new context for each call, but one that points at the fixture's own members, so a
  // change to them holds for later calls too.
  content::ModUpdateContext context() { return {.library = library, .endpoints = endpoints, .events = &events,
                                                .memory = &memory}; }

  // The defaults suit the fabric 1.20.1 instance. Tests pass other loaders or game versions to
  // make a version that this instance must not be offered.
  void add(const std::string& version_id, const std::string& project, const std::string& number,
           std::vector<std::string> loaders = {"fabric"}, std::vector<std::string> game_versions = {"1.20.1"}) {
    auto v = version(version_id, project, number);
    v.game_versions = std::move(game_versions);
    v.loaders = std::move(loaders);
    catalogue.add_version(std::move(v));
  }
  // Puts a version's file into the mods folder, switched off when asked.
  std::string install(const std::string& version_id, bool disabled = false) {
    const auto file = catalogue.file(version_id);
    write_text(mods / (file.filename + (disabled ? ".disabled" : "")), file.body);
    // Returns the name without ".disabled", as records and outcomes use it: install("b1", true)
    // writes bbbb-1.0.0.jar.disabled and returns bbbb-1.0.0.jar.
    return file.filename;
  }
  // Appends the record as given, so a test can start from an incomplete one. A failed ASSERT here
  // leaves this helper but not the test that called it.
  void record(Json mod) {
    ASSERT_TRUE(library.change_instance(id, [&](library::InstanceRecord& r) -> Result<void> {
      r.mods.push_back(mod);
      return {};
    }));
  }
  // Reads the instance again on each call, so the result is a snapshot that later updates do not
  // change.
  Json records() { return library.instance(id)->mods; }
  // The reference points into the list passed in and must not outlive it. A missing record throws,
  // which fails the test with the id in the message.
  const Json& record_of(const Json& all, const std::string& mod_id) {
    for (const auto& mod : all)
      if (mod.at("id") == mod_id) return mod;
    throw std::runtime_error("no record " + mod_id);
  }
  // Counts since the last reset() of the server, or since the start of the test if there was none.
  std::size_t requests(const std::string& path) { return catalogue.server().requests_for(path).size(); }

  // Leaving out names asks for all updates, while a list restricts the work to those files. If the
  // whole call fails, the failure is recorded and an empty list comes back, so callers should
  // check the size before indexing.
  std::vector<ModUpdateOutcome> update(std::optional<std::vector<std::string>> names = std::nullopt) {
    auto done = content::update_mods(context(), id, names);
    EXPECT_TRUE(done) << done.error();
    return done ? *done : std::vector<ModUpdateOutcome>{};
  }
};

// Turns the outcomes into one array, so a single comparison covers their order, their number and
// which optional keys are present.
nlohmann::ordered_json outcomes_json(const std::vector<ModUpdateOutcome>& outcomes) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& outcome : outcomes) out.push_back(outcome.to_json());
  return out;
}

TEST_F(ModUpdates, ACheckListsOnlyNewerVersionsAndUnknownFilesByTheirOwnNames) {
  // Each project covers one case for a fabric 1.20.1 instance. Alpha has a newer fitting version.
  // Beta's newer version is for Quilt alone. Gamma's fitting version, c1, is older than the
  // installed c2, so offering it would be a downgrade.
  add("a1", "AAAA", "1.0.0");
  add("a2", "AAAA", "2.0.0");
  add("b1", "BBBB", "1.0.0", {"fabric", "quilt"});
  add("b2", "BBBB", "2.0.0", {"quilt"});
  add("c1", "CCCC", "1.0.0");
  // The player's Gamma is a later build made for another game version.
  add("c2", "CCCC", "2.0.0", {"fabric"}, {"1.20.2"});
  install("a1");
  install("b1", true);
  install("c2");
  // Named as the catalogue names Alpha's newest file, but not its bytes.
  write_text(mods / "aaaa-2.0.0.jar", "a build of the player's own");
  // A file without a mod's extension must appear neither among the updates nor among the unknown
  // files.
  write_text(mods / "notes.txt", "not a mod");

  auto check = content::check_mod_updates(context(), id);
  ASSERT_TRUE(check) << check.error();
  // Beta and Gamma are in neither list: the catalogue knows their files but has nothing newer that
  // fits. The player's own build stays unknown despite its familiar name, since files are matched
  // by digest.
  EXPECT_EQ(check->to_json(), nlohmann::ordered_json::parse(R"({
    "updates": [{"fileName": "aaaa-1.0.0.jar", "projectId": "AAAA", "name": "Alpha", "currentVersion": "1.0.0",
                 "newVersionId": "a2", "newVersion": "2.0.0", "enabled": true}],
    "unknown": ["aaaa-2.0.0.jar"]})"));

  const auto lookups = catalogue.server().requests_for("/v2/version_files/update");
  // Four files are looked up with one request of each kind, so the number of requests does not
  // grow with the number of mods.
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(requests("/v2/version_files"), 1u);
  const auto body = nlohmann::json::parse(lookups[0].body);
  // The disabled b1 is included, as switched-off mods are checked too, and so is the unknown file,
  // since its digest has to be sent to learn that it is unknown.
  std::vector<std::string> hashes{catalogue.file_sha1("a1"), catalogue.file_sha1("b1"), catalogue.file_sha1("c2"),
                                  sha1_hex("a build of the player's own")};
  // JSON arrays compare by position and the request lists its digests in sorted order, so the
  // expected ones are sorted as well.
  std::sort(hashes.begin(), hashes.end());
  EXPECT_EQ(body, nlohmann::json({{"hashes", hashes},
                                  {"algorithm", "sha1"},
                                  {"loaders", {"fabric"}},
                                  {"game_versions", {"1.20.1"}}}));

  // A Quilt instance also takes Fabric's builds, and Beta's Quilt build is newer.
  ASSERT_TRUE(library.change_instance(id, [](library::InstanceRecord& r) -> Result<void> {
    // No file changes here, yet the earlier answer no longer holds, because the loader is part of
    // what the catalogue is asked.
    r.loader = "quilt";
    return {};
  }));
  check = content::check_mod_updates(context(), id);
  ASSERT_TRUE(check) << check.error();
  // Alpha is still offered although its versions are for Fabric; Beta's b2 now joins it. The list
  // follows the file names, which puts Beta at index 1.
  ASSERT_EQ(check->updates.size(), 2u);
  EXPECT_EQ(check->updates[1].file_name, "bbbb-1.0.0.jar");
  EXPECT_FALSE(check->updates[1].enabled);
  EXPECT_EQ(check->updates[1].new_version_id, "b2");
  // back() is the request of the second check. The instance's own loader comes first, followed by
  // the one it also accepts.
  EXPECT_EQ(nlohmann::json::parse(catalogue.server().requests_for("/v2/version_files/update").back().body)["loaders"],
            nlohmann::json({"quilt", "fabric"}));
}

TEST_F(ModUpdates, FilesFromPacksOrByHandAreKnownByDigestAndTheirRecordsCompleted) {
  add("a1", "AAAA", "1.0.0");
  add("c1", "CCCC", "1.0.0");
  install("a1");
  install("c1");
  // As a pack's install records its files.
  record({{"id", "mrpack-aaaa-1.0.0.jar"}, {"name", "aaaa-1.0.0"}, {"version", "mrpack"},
          {"fileName", "aaaa-1.0.0.jar"}, {"source", "modrinth"}, {"enabled", true}});

  // A check also writes: it fills the gaps in existing records and adds records for recognised
  // files that have none.
  ASSERT_TRUE(content::check_mod_updates(context(), id));
  // The pack's record keeps its id and its version "mrpack" but takes the project's title, icon
  // and sourceId. Gamma's file had no record and gets a complete one, with a null icon.
  EXPECT_EQ(records(), Json::parse(R"([
    {"id": "mrpack-aaaa-1.0.0.jar", "name": "Alpha", "version": "mrpack", "fileName": "aaaa-1.0.0.jar",
     "source": "modrinth", "enabled": true, "iconUrl": "https://icons.example/a.png", "sourceId": "AAAA"},
    {"id": "modrinth-CCCC", "name": "Gamma", "version": "1.0.0", "fileName": "cccc-1.0.0.jar",
     "source": "modrinth", "sourceId": "CCCC", "enabled": true, "iconUrl": null}])"));
  // Alpha and Gamma are both looked up in a single project request.
  EXPECT_EQ(requests("/v2/projects"), 1u);

  // Once every record is complete (Gamma has no icon to give), a check
  // costs the two digest lookups and nothing else.
  catalogue.server().reset();
  // Gamma's null iconUrl has to count as an answer. If it were taken for a gap, the project would
  // be requested again on each check.
  ASSERT_TRUE(content::check_mod_updates(context(), id));
  std::vector<std::string> asked;
  for (const auto& request : catalogue.server().requests()) asked.push_back(request.method + " " + request.path);
  // Sorted because the test does not depend on which of the two lookups is sent first.
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"POST /v2/version_files", "POST /v2/version_files/update"}));
}

TEST_F(ModUpdates, UpdatingReplacesEachFileKeepsDisabledModsDisabledAndUpdatesTheirRecords) {
  add("a1", "AAAA", "1.0.0");
  add("b1", "BBBB", "1.0.0");
  add("a2", "AAAA", "2.0.0");
  add("b2", "BBBB", "2.0.0");
  install("a1");
  install("b1", true);
  record({{"id", "modrinth-AAAA"}, {"name", "My Alpha"}, {"version", "1.0.0"}, {"fileName", "aaaa-1.0.0.jar"},
          {"source", "modrinth"}, {"sourceId", "AAAA"}, {"enabled", true}, {"iconUrl", "https://icons.example/a.png"}});
  record({{"id", "modrinth-BBBB"}, {"name", "Beta"}, {"version", "1.0.0"}, {"fileName", "bbbb-1.0.0.jar"},
          {"source", "modrinth"}, {"sourceId", "BBBB"}, {"enabled", false}, {"iconUrl", "https://icons.example/b.png"}});

  // Both names leave out ".disabled", even for Beta, which is switched off; only the names on disk
  // carry the suffix.
  EXPECT_EQ(outcomes_json(update()), nlohmann::ordered_json::parse(R"([
    {"fileName": "aaaa-1.0.0.jar", "ok": true, "newFileName": "aaaa-2.0.0.jar"},
    {"fileName": "bbbb-1.0.0.jar", "ok": true, "newFileName": "bbbb-2.0.0.jar"}])"));
  // The full listing shows that the old files are gone and that Beta's new file has taken over the
  // suffix. Losing it would switch the mod on.
  EXPECT_EQ(testing::folder_names(mods), (std::vector<std::string>{"aaaa-2.0.0.jar", "bbbb-2.0.0.jar.disabled"}));
  EXPECT_EQ(read_text(mods / "aaaa-2.0.0.jar"), catalogue.file("a2").body);
  EXPECT_EQ(read_text(mods / "bbbb-2.0.0.jar.disabled"), catalogue.file("b2").body);

  const Json all = records();
  // Only the version and the file name change. The record was complete, so the player's own title
  // "My Alpha" is not replaced by the catalogue's "Alpha".
  EXPECT_EQ(record_of(all, "modrinth-AAAA"), Json::parse(R"(
    {"id": "modrinth-AAAA", "name": "My Alpha", "version": "2.0.0", "fileName": "aaaa-2.0.0.jar",
     "source": "modrinth", "sourceId": "AAAA", "enabled": true, "iconUrl": "https://icons.example/a.png"})"));
  EXPECT_EQ(record_of(all, "modrinth-BBBB")["fileName"], "bbbb-2.0.0.jar");
  EXPECT_EQ(record_of(all, "modrinth-BBBB")["version"], "2.0.0");
  EXPECT_EQ(record_of(all, "modrinth-BBBB")["enabled"], false);

  // Each file says when it starts and when it is done.
  const auto sent = events.progress();
  for (const std::string file : {"aaaa-1.0.0.jar", "bbbb-1.0.0.jar"}) {
    const auto started = std::find(sent.begin(), sent.end(), progress(id, file, false));
    const auto done = std::find(sent.begin(), sent.end(), progress(id, file, true));
    // find returns end() for a missing event. A missing start then fails started < done, and a
    // missing finish fails the second test. Events of the two files may interleave, so their order
    // against each other is not checked.
    EXPECT_TRUE(started < done && done != sent.end()) << file;
  }
  // Two files with a start and a finish each make four, so no event is sent twice.
  EXPECT_EQ(sent.size(), 4u);

  auto again = content::check_mod_updates(context(), id);
  ASSERT_TRUE(again) << again.error();
  // The new files must be recognised and current: neither offered again nor reported as unknown.
  EXPECT_TRUE(again->updates.empty() && again->unknown.empty()) << again->to_json();
}

TEST_F(ModUpdates, AFailedDownloadKeepsItsOldFileAndStopsNoOther) {
  add("a1", "AAAA", "1.0.0");
  add("b1", "BBBB", "1.0.0");
  add("c1", "CCCC", "1.0.0");
  testing::FakeCatalogueFile unserved;
  // The catalogue still offers this version, but its file answers 404, so the update fails at the
  // download and not at the lookup.
  unserved.served = false;
  catalogue.add_version(version("a2", "AAAA", "2.0.0", {unserved}));
  // Its bytes arrive whole and are written, then fail their digest.
  testing::FakeCatalogueFile tampered;
  // The published digest belongs to other content, so a complete download still has to be refused.
  tampered.published_sha1 = sha1_hex("other bytes");
  catalogue.add_version(version("b2", "BBBB", "2.0.0", {tampered}));
  add("c2", "CCCC", "2.0.0");
  for (const char* version : {"a1", "b1", "c1"}) install(version);
  // The check creates the three records first. Without it the update itself would add them, and
  // there would be no earlier state to compare with.
  ASSERT_TRUE(content::check_mod_updates(context(), id));
  const Json before = records();

  const auto outcomes = update();
  // A failed file still gets its outcome, so three installed mods give three entries in file name
  // order.
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].file_name, "aaaa-1.0.0.jar");
  EXPECT_FALSE(outcomes[0].ok);
  EXPECT_EQ(outcomes[0].error, "Download failed: HTTP 404 Not Found");
  EXPECT_EQ(outcomes[1].file_name, "bbbb-1.0.0.jar");
  EXPECT_FALSE(outcomes[1].ok);
  // The error is optional, so it is tested for presence before it is read. Only its start is
  // compared, as the rest describes the mismatch.
  EXPECT_TRUE(outcomes[1].error && outcomes[1].error->starts_with("Download failed: ")) << outcomes[1].to_json();
  EXPECT_FALSE(outcomes[0].new_file_name || outcomes[1].new_file_name);
  EXPECT_EQ(outcomes[2].to_json(), nlohmann::ordered_json::parse(
                                       R"({"fileName": "cccc-1.0.0.jar", "ok": true, "newFileName": "cccc-2.0.0.jar"})"));

  EXPECT_EQ(testing::folder_names(mods), (std::vector<std::string>{"aaaa-1.0.0.jar", "bbbb-1.0.0.jar", "cccc-2.0.0.jar"}))
      << "no new or partial file of the failed ones is left";
  EXPECT_EQ(read_text(mods / "aaaa-1.0.0.jar"), catalogue.file("a1").body);
  EXPECT_EQ(read_text(mods / "bbbb-1.0.0.jar"), catalogue.file("b1").body);
  const Json after = records();
  // The whole record is compared, so a failed update may not leave even a new version number
  // behind.
  EXPECT_EQ(record_of(after, "modrinth-AAAA"), record_of(before, "modrinth-AAAA"));
  EXPECT_EQ(record_of(after, "modrinth-BBBB"), record_of(before, "modrinth-BBBB"));
  EXPECT_EQ(record_of(after, "modrinth-CCCC")["version"], "2.0.0");
  EXPECT_EQ(record_of(after, "modrinth-CCCC")["fileName"], "cccc-2.0.0.jar");
}

// What happened in a folder, in order, as (event, name).
std::vector<std::pair<std::string, std::string>> folder_events(int fd) {
  std::vector<std::pair<std::string, std::string>> seen;
  // The bytes are read through an inotify_event pointer, so the buffer needs that type's
  // alignment.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    // The descriptor must be non-blocking: once the queue is empty, read returns -1 and the loop
    // ends. On a blocking descriptor it would wait for ever.
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    // One read can return several events of different lengths, so they are walked by offset rather
    // than indexed as an array.
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // len is 0 for an event without a name, and then the name field must not be read. Otherwise
      // the name is padded with zero bytes, and the string stops at the first of them.
      const std::string name = event->len > 0 ? event->name : "";
      if (event->mask & IN_MOVED_TO) seen.emplace_back("moved-in", name);
      if (event->mask & IN_DELETE) seen.emplace_back("deleted", name);
      if (event->mask & IN_MOVED_FROM) seen.emplace_back("moved-out", name);
      // len counts the padding too. With the 16-byte header and a len of 32, the next event starts
      // 48 bytes further on.
      at += sizeof(inotify_event) + event->len;
    }
  }
  return seen;
}

TEST_F(ModUpdates, TheNewFileIsInPlaceBeforeTheOldOneGoes) {
  add("a1", "AAAA", "1.0.0");
  add("a2", "AAAA", "2.0.0");
  // Gamma names every build's file alike: the new one replaces the old in one rename.
  catalogue.add_version(version("c1", "CCCC", "1.0.0", {file_named("gamma.jar", "gamma one")}));
  // Both builds share one file name, so there is no separate old file to delete and the rename
  // itself replaces it.
  catalogue.add_version(version("c2", "CCCC", "2.0.0", {file_named("gamma.jar", "gamma two")}));
  install("a1");
  install("c1");
  // When the new file is asked for, the old one is still there.
  bool old_there_during_download = false;
  // Takes over this file's route to look at the folder in the middle of the update. It captures
  // locals by reference, so the file must not be requested after the test body ends.
  catalogue.server().get("/files/a2/aaaa-2.0.0.jar", [&](const testing::RecordedRequest&, httplib::Response& res) {
    old_there_during_download = fs::exists(mods / "aaaa-1.0.0.jar");
    res.set_content(catalogue.file("a2").body, "application/java-archive");
  });

  // The watch starts after the installs, so that setting up the folder adds no events.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // Creations are not watched, so writing a temporary file adds no entry until it is renamed or
  // deleted.
  ASSERT_GE(::inotify_add_watch(watch, mods.c_str(), IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE), 0);
  const auto outcomes = update();
  // The kernel queues events as the changes happen, so all of them are ready to read when update()
  // returns.
  const auto seen = folder_events(watch);
  ::close(watch);

  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].ok && outcomes[1].ok) << outcomes_json(outcomes);
  EXPECT_TRUE(old_there_during_download);
  // Gives the position of the first matching event, or seen.size() if there is none.
  const auto at = [&](const std::string& what, const std::string& name) {
    return std::find(seen.begin(), seen.end(), std::pair{what, name}) - seen.begin();
  };
  const auto landed = at("moved-in", "aaaa-2.0.0.jar");
  const auto removed = at("deleted", "aaaa-1.0.0.jar");
  // This has to come first: a missing deletion would have the position seen.size(), and the
  // comparison below would then pass without proving anything.
  ASSERT_LT(removed, static_cast<std::ptrdiff_t>(seen.size())) << "the old file was removed";
  EXPECT_LT(landed, removed) << "the new file landed before the old one went";
  EXPECT_LT(at("moved-in", "gamma.jar"), static_cast<std::ptrdiff_t>(seen.size()));
  // Renaming over an existing file reports a move but no deletion of the old entry. A deletion
  // here would mean a moment without gamma.jar.
  EXPECT_EQ(at("deleted", "gamma.jar"), static_cast<std::ptrdiff_t>(seen.size())) << "replaced, never removed";
  EXPECT_EQ(read_text(mods / "gamma.jar"), "gamma two");
  EXPECT_EQ(outcomes[1].to_json(), nlohmann::ordered_json::parse(
                                       R"({"fileName": "gamma.jar", "ok": true, "newFileName": "gamma.jar"})"));
}

// Covers the three answers a name can get: updated, not found, and already current. Gamma has no
// second version, so it is ok but has no newFileName.
TEST_F(ModUpdates, OnlyTheNamedFilesAreUpdatedAndEachNameIsAnswered) {
  add("a1", "AAAA", "1.0.0");
  add("b1", "BBBB", "1.0.0");
  add("c1", "CCCC", "1.0.0");
  add("a2", "AAAA", "2.0.0");
  add("b2", "BBBB", "2.0.0");
  install("a1");
  install("b1", true);
  install("c1");

  // A disabled file is named as its record names it.
  EXPECT_EQ(outcomes_json(update(std::vector<std::string>{"bbbb-1.0.0.jar", "gone.jar", "cccc-1.0.0.jar"})),
            nlohmann::ordered_json::parse(R"([
    {"fileName": "bbbb-1.0.0.jar", "ok": true, "newFileName": "bbbb-2.0.0.jar"},
    {"fileName": "gone.jar", "ok": false, "error": "No mod file \"gone.jar\" in this instance"},
    {"fileName": "cccc-1.0.0.jar", "ok": true}])"));
  // Alpha keeps its old file although a2 is available, because it was not named.
  EXPECT_EQ(testing::folder_names(mods),
            (std::vector<std::string>{"aaaa-1.0.0.jar", "bbbb-2.0.0.jar.disabled", "cccc-1.0.0.jar"}));
}

TEST_F(ModUpdates, AnUpdateRightAfterACheckNeitherHashesNorAsksAgain) {
  add("a1", "AAAA", "1.0.0");
  add("a2", "AAAA", "2.0.0");
  install("a1");
  ASSERT_TRUE(content::check_mod_updates(context(), id));
  // Clears the requests of the check, so the list below belongs to the update alone.
  catalogue.server().reset();

  ASSERT_EQ(update().size(), 1u);
  std::vector<std::string> asked;
  for (const auto& request : catalogue.server().requests()) asked.push_back(request.method + " " + request.path);
  // The download is the one request: the lookups were answered from the check's memory, which
  // holds as long as the folder and the instance stay the same.
  EXPECT_EQ(asked, std::vector<std::string>{"GET /files/a2/aaaa-2.0.0.jar"});

  // The folder has changed since: the next update asks afresh, and finds nothing to do.
  catalogue.server().reset();
  // The remembered answer still offers a2 for a file that is gone. Using it again would repeat the
  // update, so the changed folder must make it void.
  EXPECT_TRUE(update().empty());
  EXPECT_EQ(requests("/v2/version_files/update"), 1u);
}

TEST_F(ModUpdates, ANewVersionBringsTheModsItRequires) {
  catalogue.add_project(project("DDDD", "Delta Library"));
  add("a1", "AAAA", "1.0.0");
  add("d1", "DDDD", "1.0.0");
  auto a2 = version("a2", "AAAA", "2.0.0");
  // The first dependency keeps the default type and is installed; the second is made optional and
  // must be left alone.
  a2.dependencies.resize(2);
  a2.dependencies[0].project_id = "DDDD";
  a2.dependencies[1].project_id = "CCCC";
  a2.dependencies[1].type = "optional";
  catalogue.add_version(std::move(a2));
  // Gamma has a fitting version, so its absence from the folder shows that it was passed over and
  // not merely unavailable.
  add("c1", "CCCC", "1.0.0");
  install("a1");

  const auto outcomes = update();
  // The library that came along gets no outcome of its own; outcomes stand for the mods that were
  // updated.
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].to_json(), nlohmann::ordered_json::parse(
                                       R"({"fileName": "aaaa-1.0.0.jar", "ok": true, "newFileName": "aaaa-2.0.0.jar"})"));
  EXPECT_EQ(testing::folder_names(mods), (std::vector<std::string>{"aaaa-2.0.0.jar", "dddd-1.0.0.jar"}));
  // The added library is recorded like any other mod, under its project's title, so later checks
  // can keep it up to date.
  EXPECT_EQ(record_of(records(), "modrinth-DDDD")["name"], "Delta Library");
  EXPECT_EQ(record_of(records(), "modrinth-AAAA")["version"], "2.0.0");
}

TEST(ModUpdateHashing, EveryModFileIsHashedAndUnchangedFilesAreRemembered) {
  testing::TempDir dir;
  const fs::path mods = dir.path() / "mods";
  // One byte more than 3 MiB (3,145,729 bytes), so a reader that works in blocks of a power of two
  // ends with a partial one.
  std::string big(3 * (1u << 20) + 1, '\0');
  // The pattern repeats every 251 bytes, which does not divide such blocks evenly. Neighbouring
  // blocks therefore differ, and a skipped or swapped one changes the digest.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  write_text(mods / "big.jar", big);
  write_text(mods / "empty.jar", "");
  write_text(mods / "off.jar.disabled", "switched off");
  write_text(mods / "readme.txt", "not a mod");
  // A directory can also have a name ending in .jar; it must be skipped, not opened as a file.
  fs::create_directories(mods / "folder.jar");

  content::ModUpdateMemory memory;
  auto files = content::hash_mod_files(mods, &memory);
  ASSERT_TRUE(files) << files.error();
  // The text file and the directory are left out, while the empty and the disabled file count.
  // Results are sorted by name.
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].file_name, "big.jar");
  EXPECT_EQ((*files)[0].sha1, sha1_hex(big));
  EXPECT_EQ((*files)[1].file_name, "empty.jar");
  EXPECT_EQ((*files)[1].sha1, sha1_hex(""));
  // Unlike the names in outcomes, this one keeps ".disabled" as it is on disk, and enabled()
  // reports the file as switched off.
  EXPECT_EQ((*files)[2].file_name, "off.jar.disabled");
  EXPECT_EQ((*files)[2].sha1, sha1_hex("switched off"));
  EXPECT_FALSE((*files)[2].enabled());

  // Bytes changed behind the file's back (same size, same time) are not
  // read again; once its time changes they are.
  struct stat info {};
  // Saves the times so they can be put back after the content is changed.
  ASSERT_EQ(::stat((mods / "off.jar.disabled").c_str(), &info), 0);
  {
    const int fd = ::open((mods / "off.jar.disabled").c_str(), O_WRONLY);
    // The new text has the same 12 bytes as "switched off" and is written in place, so the size
    // stays the same.
    ASSERT_EQ(::pwrite(fd, "SWITCHED OFF", 12, 0), 12);
    const timespec times[2] = {info.st_atim, info.st_mtim};
    // Has to follow the write, which sets a new modification time of its own.
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);
  }
  // The old digest is the expected result: with name, size and modification time unchanged, the
  // remembered value is used and the file is not read.
  EXPECT_EQ(content::hash_mod_files(mods, &memory)->at(2).sha1, sha1_hex("switched off"));
  // Leaves the access time alone and moves the modification time on by one second, which alone
  // must cause a new read.
  const timespec later[2] = {{0, UTIME_OMIT}, {info.st_mtim.tv_sec + 1, info.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (mods / "off.jar.disabled").c_str(), later, 0), 0);
  EXPECT_EQ(content::hash_mod_files(mods, &memory)->at(2).sha1, sha1_hex("SWITCHED OFF"));

  // An instance without a mods folder counts as having no mods, not as an error.
  auto none = content::hash_mod_files(dir.path() / "missing", &memory);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST(ModUpdateCommands, BothCommandsRunThroughEmberwickInvoke) {
  testing::TempHome home;
  testing::TempDir config;
  testing::FakeCatalogue catalogue;
  catalogue.add_version(version("a1", "AAAA", "1.0.0"));
  catalogue.add_version(version("a2", "AAAA", "2.0.0"));
  // Uses the same data folder as the program started below, so the instance made here is the one
  // its commands find.
  library::Library library(home.data_dir());
  auto made = library.create_instance(fabric_instance("Invoked"));
  ASSERT_TRUE(made);
  write_text(library.instance_folder(made->id) / "mods" / "aaaa-1.0.0.jar", catalogue.file("a1").body);
  const std::string endpoints = (config.path() / "endpoints.json").string();
  write_text(endpoints, nlohmann::json{{"modrinth_api", catalogue.base_url()}}.dump());

  // One command per line: a check, an update with a number where a file name belongs, and a valid
  // update. The wrong one stands in the middle to show that the script goes on after it.
  const std::string script =
      nlohmann::json{{"cmd", "check_mod_updates"}, {"args", {{"instanceId", made->id}}}}.dump() + "\n" +
      nlohmann::json{{"cmd", "update_mods"}, {"args", {{"instanceId", made->id}, {"fileNames", {1}}}}}.dump() + "\n" +
      nlohmann::json{{"cmd", "update_mods"}, {"args", {{"instanceId", made->id}, {"fileNames", {"aaaa-1.0.0.jar"}}}}}
          .dump() +
      "\n";
  const auto run = testing::run_program(EMBERWICK_INVOKE_PATH, {"--endpoints", endpoints, "--script"}, script);
  // A script that runs to its end exits with 0 even though one command was refused; that refusal
  // is reported in its own answer line.
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  std::vector<nlohmann::json> answers;
  std::istringstream lines(run.out);
  // Each output line must be a JSON document by itself. An event or log line mixed in would fail
  // to parse or spoil the count of three.
  for (std::string line; std::getline(lines, line);) answers.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(answers.size(), 3u) << run.out;
  EXPECT_EQ(answers[0]["ok"]["updates"][0]["newVersionId"], "a2") << answers[0];
  EXPECT_EQ(answers[1]["error"], "invalid args `fileNames` for command `update_mods`: expected an array of strings");
  EXPECT_EQ(answers[2]["ok"], nlohmann::json::parse(
                                  R"([{"fileName": "aaaa-1.0.0.jar", "ok": true, "newFileName": "aaaa-2.0.0.jar"}])"));
  // Progress events go to the error stream, which keeps standard output to one answer per command.
  EXPECT_NE(run.err.find(R"("event":"mod-update-progress")"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace emberwick
