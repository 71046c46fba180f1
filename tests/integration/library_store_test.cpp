// The library's files on disk: instances made, changed and seen from
// another process, files that cannot be read kept aside and reported once,
// the old modpack record folded in, and the one-time move of page storage.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "library/library.hpp"
#include "support/file_text.hpp"
#include "support/temp_home.hpp"

namespace emberwick::library {
namespace {

namespace fs = std::filesystem;

// Each test builds its own Fixture: a temporary folder, a Library rooted in it, a sink that
// records events and a clock set by hand. A test writes or alters files behind the library's back,
// calls the Library, then compares its answers with the raw files. The sink flattens every event
// to "name:part", so a whole sequence can be compared at once. The order of calls matters, because
// reading is what makes the library notice a changed or broken file, and taking the notices
// empties them.
class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    // The lock covers the append alone. Tests read the public vector without it, after the library
    // calls have returned.
    std::lock_guard lock(mutex_);
    // A payload with no "part" member is recorded as the name and a bare colon. The JSON library's
    // value() throws if the payload is not an object.
    events.push_back(std::string(name) + ":" + payload.value("part", ""));
  }
  std::vector<std::string> events;

 private:
  std::mutex mutex_;
};

// The members are built in the order written and the library uses the three before it, so it has
// to stay last. Its clock callback holds this fixture's address, so a fixture must not be copied
// or moved.
struct Fixture {
  testing::TempDir dir;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  // No test advances this, so two instances made in a row ask for the same creation time and the
  // library has to break the tie itself.
  std::int64_t clock = 1'700'000'000'000;
  Library library{dir.path(), sink, [this] { return clock; }};

  fs::path file(const std::string& id) const { return dir.path() / "instances" / id / "instance.json"; }
  void write(const fs::path& path, const std::string& text) const {
    // An output stream creates no folders, so the parents come first. The unnamed stream closes at
    // the end of its statement, which means the text is on disk before the next library call.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  // Asks the library afresh on every call, so a call is also the moment at which edits made on
  // disk are picked up.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& record : library.instances()) out.push_back(record.name);
    return out;
  }
};

TEST(LibraryStore, InstancesAreWrittenListedInOrderAndChangesFromAnotherProcessAreSeen) {
  Fixture f;
  // The spaces around the name are deliberate: the stored name is expected to be "Survival".
  auto first = f.library.create_instance({.name = "  Survival ", .version = "1.21.4", .loader = "fabric",
                                          .loader_version = "0.16.9"});
  ASSERT_TRUE(first) << first.error();
  auto second = f.library.create_instance({.name = "Creative", .version = "1.20.1"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->name, "Survival");
  EXPECT_LT(first->created_at, second->created_at) << "made in the same millisecond, still in order";
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Survival", "Creative"}));

  // Parses the raw file instead of asking the library, which pins the member names other programs
  // see.
  const auto on_disk = Json::parse(testing::read_file(f.file(first->id)));
  EXPECT_EQ(on_disk["formatVersion"], 1);
  EXPECT_EQ(on_disk["loaderVersion"], "0.16.9");
  // An unset memory size is written as an explicit null. The document is const here, and indexing
  // a const document needs the key to exist.
  EXPECT_EQ(on_disk["settings"]["ramMb"], nullptr);

  // Another program rewrites one file (adding a member of its own) and adds
  // an instance; a folder without a record is neither listed nor touched.
  Json changed = on_disk;
  changed["name"] = "Renamed elsewhere";
  changed["notes"] = "kept";
  f.write(f.file(first->id), changed.dump());
  f.write(f.dir.path() / "instances" / "loose" / "options.txt", "fov:90");
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Renamed elsewhere", "Creative"}));

  // The callback touches the play time only. That "notes" survives the rewrite shows that members
  // unknown to the record are carried through, and 0 + 42 gives the 42 checked below.
  auto renamed = f.library.change_instance(first->id, [](InstanceRecord& r) -> Result<void> {
    r.total_playtime += 42;
    return {};
  });
  ASSERT_TRUE(renamed);
  const auto rewritten = Json::parse(testing::read_file(f.file(first->id)));
  EXPECT_EQ(rewritten["notes"], "kept");
  EXPECT_EQ(rewritten["totalPlaytime"], 42);
  EXPECT_TRUE(fs::exists(f.dir.path() / "instances" / "loose" / "options.txt"));
  EXPECT_FALSE(fs::exists(f.dir.path() / "instances" / "loose" / "instance.json"));

  // The lookup takes either a name or an id, and names match by exact case, so "creative" finds
  // nothing.
  EXPECT_EQ(f.library.find_instance("Creative")->id, second->id);
  EXPECT_EQ(f.library.find_instance(second->id)->name, "Creative");
  EXPECT_FALSE(f.library.find_instance("creative"));
  // Two creations and one change make three events. The edit from outside and the reads that
  // noticed it add none.
  EXPECT_EQ(f.sink->events, (std::vector<std::string>{"library-changed:instances", "library-changed:instances",
                                                      "library-changed:instances"}));

  // A name of one space is empty once trimmed, so it is refused.
  EXPECT_EQ(f.library.create_instance({.name = " ", .version = "1.21"}).error(), "An instance needs a name");
  // An id given by the caller is not made unique by altering it; a taken one is an error, so an
  // existing record is not overwritten.
  EXPECT_EQ(f.library.create_instance({.name = "x", .version = "1.21", .id = second->id}).error(),
            "An instance with id \"" + second->id + "\" already exists");
  EXPECT_FALSE(f.library.create_instance({.name = "x", .version = "1.21", .id = "../escape"}));
}

TEST(LibraryStore, AFileThatCannotBeReadIsKeptAsideAndReportedOnceNeverReplacedSilently) {
  Fixture f;
  auto kept = f.library.create_instance({.name = "Kept", .version = "1.21"});
  // Cut off in the middle, so parsing itself fails. The next file is valid JSON with a name of the
  // wrong type, which has to be handled the same way.
  f.write(f.file("broken"), "{\"id\": \"broken\", \"name\": ");
  f.write(f.file("mistyped"), R"({"id": "mistyped", "name": ["x"], "version": "1.21"})");
  f.write(f.dir.path() / "settings.json", "not json");
  f.write(f.dir.path() / "accounts.json", R"({"accounts": 3})");

  // These three reads find the broken files, and their order sets the order of the notices: two
  // for instances, then settings, then accounts, four in all.
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Kept"}));
  // An unreadable settings file gives the defaults, not an error.
  EXPECT_EQ(f.library.settings()["defaultRamMb"], 4096);
  EXPECT_TRUE(f.library.accounts().accounts.empty());

  const auto notices = f.library.take_notices();
  ASSERT_EQ(notices.size(), 4u);
  const std::string stamp = ".broken-";
  for (const auto& notice : notices) EXPECT_NE(notice.find(stamp), std::string::npos) << notice;
  EXPECT_TRUE(notices[0].starts_with("Your instance list could not be read; a copy was kept at " +
                                     f.file("broken").string() + ".broken-"))
      << notices[0];
  EXPECT_TRUE(notices[2].starts_with("Your settings could not be read; a copy was kept at ")) << notices[2];
  EXPECT_TRUE(notices[3].starts_with("Your account list could not be read; a copy was kept at ")) << notices[3];
  EXPECT_TRUE(f.library.take_notices().empty()) << "each is told once";

  // The copies hold exactly what was there.
  int copies = 0;
  // Looks for the copy by its prefix, because the rest of the file name after ".broken-" is not
  // fixed by the test.
  for (const auto& entry : fs::directory_iterator(f.file("broken").parent_path()))
    if (entry.path().filename().string().starts_with("instance.json.broken-")) {
      EXPECT_EQ(testing::read_file(entry.path()), "{\"id\": \"broken\", \"name\": ");
      ++copies;
    }
  EXPECT_EQ(copies, 1);
  // The bad file no longer stands under its own name, so the save below starts a fresh one and the
  // later reads raise no second notice.
  EXPECT_FALSE(fs::exists(f.dir.path() / "settings.json"));
  ASSERT_TRUE(f.library.save_settings({{"closeOnLaunch", true}}));
  EXPECT_EQ(f.library.settings()["closeOnLaunch"], true);
  EXPECT_TRUE(f.library.take_notices().empty());
  EXPECT_TRUE(kept);
}

TEST(LibraryStore, TheOldModpackRecordFoldsIntoTheLoaderVersionOnceAndGoes) {
  Fixture f;
  const fs::path folder = f.dir.path() / "instances" / "pack";
  f.write(folder / "varnock-launcher-pack.json",
          R"({"dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.14.21"}})");
  // The modpack flow fills the folder first and records the instance after.
  auto made = f.library.create_instance({.name = "Pack", .version = "1.20.1", .loader = "fabric", .id = "pack",
                                         .pack = Json{{"projectId", "p"}, {"versionId", "v"}, {"name", "Pack"}}});
  ASSERT_TRUE(made) << made.error();
  // The creation call named no loader version, so this one can only come from "fabric-loader" in
  // the old record.
  EXPECT_EQ(made->loader_version, "0.14.21");
  EXPECT_EQ(made->pack["versionId"], "v");
  EXPECT_FALSE(fs::exists(folder / "varnock-launcher-pack.json"));

  // An instance recorded before the fold happened gets it on its next read;
  // a version that could not name a loader build is not taken.
  f.write(f.file("old"), R"({"id": "old", "name": "Old", "version": "1.20.1", "loader": "fabric"})");
  f.write(f.dir.path() / "instances" / "old" / "varnock-launcher-pack.json",
          R"({"dependencies": {"fabric-loader": "../../evil"}})");
  // Reading this single instance is enough to trigger the fold. The refused version leaves the
  // field empty, yet the old record is still removed, so it is not looked at again.
  EXPECT_EQ(f.library.instance("old")->loader_version, std::nullopt);
  EXPECT_FALSE(fs::exists(f.dir.path() / "instances" / "old" / "varnock-launcher-pack.json"));
}

// The loader a pack's index depends on is the instance's, whatever it was
// created with: NeoForge, Forge and Quilt packs start with their loader.
TEST(LibraryStore, APacksIndexDecidesItsInstancesLoader) {
  // Each row holds the index's dependencies, the loader asked for at creation, and the loader and
  // version expected. The third row lists two loaders and expects Quilt to win over Fabric. The
  // last lists none, so the instance stays vanilla without a version.
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {R"({"minecraft": "1.21.1", "neoforge": "21.1.77"})", "vanilla", "neoforge", "21.1.77"},
      {R"({"minecraft": "1.20.1", "forge": "47.2.0"})", "fabric", "forge", "47.2.0"},
      {R"({"minecraft": "1.20.1", "quilt-loader": "0.26.4", "fabric-loader": "0.16.9"})", "fabric", "quilt", "0.26.4"},
      {R"({"minecraft": "1.20.1"})", "vanilla", "vanilla", nullptr},
  };
  for (const auto& [dependencies, created_as, loader, version] : cases) {
    // A new fixture per row, since every row uses the id "pack" and a second creation under it
    // would be refused.
    Fixture f;
    f.write(f.dir.path() / "instances" / "pack" / "varnock-launcher-pack.json",
            std::string(R"({"dependencies": )") + dependencies + "}");
    auto made = f.library.create_instance({.name = "Pack", .version = "1.20.1", .loader = created_as, .id = "pack",
                                           .pack = Json{{"projectId", "p"}, {"versionId", "v"}, {"name", "Pack"}}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->loader, loader) << dependencies;
    // Building a string from a null pointer is undefined, so the null is turned into an empty
    // optional first.
    EXPECT_EQ(made->loader_version, version ? std::optional<std::string>(version) : std::nullopt) << dependencies;
  }
}

TEST(LibraryStore, PageStorageMovesOverOnceWithoutReplacingWhatIsAlreadyThere) {
  Fixture f;
  // Made by a script before the window first ran this build.
  auto scripted = f.library.create_instance({.name = "Scripted", .version = "1.21"});
  ASSERT_TRUE(scripted);

  PageState state;
  // Of these four entries only the first two can be taken: the third's id would lead out of the
  // instances folder, and the fourth's belongs to the scripted instance.
  state.instances = R"([
    {"id": "p-1", "name": "Page one", "version": "1.21.4", "loader": "fabric", "loaderVersion": "0.16.9",
     "mods": [{"id": "sodium", "name": "Sodium", "version": "0.6", "fileName": "sodium.jar", "source": "modrinth",
               "enabled": false}], "lastPlayed": 1734480000000, "totalPlaytime": 7260},
    {"id": "p-2", "name": "Page two", "version": "1.20.1", "loader": "vanilla", "mods": []},
    {"id": "../../outside", "name": "Escape", "version": "1.21", "mods": []},
    {"id": ")" + scripted->id + R"(", "name": "Same folder", "version": "1.21", "mods": []}])";
  state.accounts = R"([{"uuid": "u1", "username": "Alex", "type": "microsoft", "expiresAt": 5},
                      {"uuid": "u2", "username": "Steve", "type": "microsoft", "expiresAt": 6,
                       "accessToken": "old-access", "refreshToken": "old-refresh"}])";
  state.active_account = "u2";
  state.settings = R"({"defaultRamMb": 6144, "discordRpc": false})";

  auto imported = f.library.import_page_state(state);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->instances, 2u);
  EXPECT_EQ(imported->accounts, 2u);
  EXPECT_TRUE(imported->settings);
  // Only "u2" still carried tokens in page storage, so two accounts yield one set of tokens.
  ASSERT_EQ(imported->tokens.size(), 1u);
  EXPECT_EQ(imported->tokens[0].refresh_token, "old-refresh");

  // The imported instances are listed before the scripted one although it was made first, and it
  // keeps its name in spite of the entry with the same id.
  EXPECT_EQ(f.names(), (std::vector<std::string>{"Page one", "Page two", "Scripted"}));
  const auto one = f.library.instance("p-1");
  EXPECT_EQ(one->total_playtime, 7260u);
  EXPECT_EQ(one->last_played, 1734480000000);
  EXPECT_EQ(one->mods[0]["enabled"], false);
  EXPECT_EQ(f.library.settings()["defaultRamMb"], 6144);
  EXPECT_EQ(f.library.accounts().active()->username, "Steve");
  // Both old tokens start with "old-", so one search shows that neither was written to the account
  // file; they go back to the caller in the result instead.
  EXPECT_EQ(testing::read_file(f.dir.path() / "accounts.json").find("old-"), std::string::npos);
  EXPECT_FALSE(fs::exists(f.dir.path() / "outside"));

  // A second start (or a stale copy of page storage) takes nothing more.
  state.settings = R"({"defaultRamMb": 1024})";
  // The settings now differ from those already stored, so a second import that took them would
  // show as 1024 in place of 6144.
  auto again = f.library.import_page_state(state);
  EXPECT_EQ(again->instances, 0u);
  EXPECT_EQ(again->accounts, 0u);
  EXPECT_FALSE(again->settings);
  EXPECT_EQ(f.library.settings()["defaultRamMb"], 6144);
}

}  // namespace
}  // namespace emberwick::library
