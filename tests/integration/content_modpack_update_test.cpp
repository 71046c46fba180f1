// Updating an instance made from a modpack to the pack's next version,
// against the loopback catalogue: real archives, real downloads, the real
// library, and a player who has been at the instance in between.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "content/modpack.hpp"
#include "content/modpack_update.hpp"
#include "content/pack_files.hpp"
#include "content_support.hpp"
#include "fake_catalogue.hpp"
#include "install_events.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using library::Json;
using testing::read_text;
using testing::write_text;

// The instance's pack field and the published versions both use this id; a version under another
// project is not offered and cannot be installed.
constexpr const char* kProject = "PACK";

// SetUp makes a library instance that claims to come from version v1 of the pack, before anything
// is installed. A test then publishes archives in the fake catalogue, lays down the first with
// install, changes files as a player would, and calls check or update_modpack. The outcome is read
// back from the folder, the library's record and the pack's own file record, which have to agree.
class ModpackUpdate : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::FakeCatalogue catalogue;
  // Built from home's data folder, so it has to be declared after home.
  library::Library library{home.data_dir()};
  Endpoints endpoints = built_in_endpoints();
  std::string id;
  fs::path instance;

  void SetUp() override {
    // Only this address is redirected. It has to be set before a test checks or updates, or the
    // query would go to the real service.
    endpoints.modrinth_api = catalogue.base_url();
    library::NewInstance fields;
    fields.name = "Pack";
    // Matches the default game version in publish; a version for another game would be filtered
    // out of the update check.
    fields.version = "1.20.1";
    fields.loader = "fabric";
    // Lower than the loader of the v2 archives that ask for 0.15.0, so a changed loader version
    // shows in the record.
    fields.loader_version = "0.14.21";
    fields.pack = Json{{"projectId", kProject}, {"versionId", "v1"}, {"name", "Pack"}};
    auto made = library.create_instance(std::move(fields));
    ASSERT_TRUE(made) << made.error();
    id = made->id;
    instance = library.instance_folder(id);
  }

  // An index entry whose body the catalogue's server hands out under /cdn.
  nlohmann::json file(const std::string& path, const std::string& body) {
    // A fresh address per call lets two versions carry different bodies under one path, and gives
    // an unchanged file a new address in the next version. The update therefore cannot recognise
    // it by its address, only by its digest.
    const std::string address = "/cdn/" + std::to_string(served_++);
    catalogue.server().serve(address, body);
    return {{"path", path},
            {"hashes", {{"sha1", sha1_hex(body)}, {"sha512", sha512_hex(body)}}},
            {"downloads", {catalogue.server().url(address)}},
            {"fileSize", body.size()}};
  }
  // Only the loader version and the files vary. The Minecraft dependency stays equal to the
  // instance's version.
  static nlohmann::json index(const std::string& loader, std::vector<nlohmann::json> files) {
    return {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "x"}, {"name", "Pack"},
            {"files", std::move(files)},
            {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", loader}}}};
  }
  // Publishes a version of the pack whose file is the archive.
  void publish(const std::string& version_id, const std::string& number, const std::string& archive,
               std::vector<std::string> game_versions = {"1.20.1"}) {
    testing::FakeCatalogueVersion v;
    v.id = version_id;
    v.project_id = kProject;
    v.version_number = number;
    v.game_versions = std::move(game_versions);
    v.files = {{.filename = "pack-" + number + ".mrpack", .body = archive}};
    catalogue.add_version(std::move(v));
  }
  // Installs an archive as the instance's first version, as creating the
  // instance from the pack does.
  void install(const std::string& archive) {
    // The archive lives only until this method returns, so the install has to be finished with it
    // by then.
    testing::TempDir tmp;
    write_text(tmp.path() / "pack.mrpack", archive);
    auto done = content::install_pack_file(instance, tmp.path() / "pack.mrpack", id);
    ASSERT_TRUE(done) << done.error();
    // Installing places files but does not touch the library, so the mods are entered here.
    // Without these records the update would have no old entries to drop. They say "modrinth" as
    // source, while the update writes "modpack" for the mods it adds.
    auto recorded = library.change_instance(id, [&](library::InstanceRecord& r) -> Result<void> {
      for (const auto& mod : done->mods)
        r.mods.push_back(Json{{"id", "mrpack-" + mod.file_name}, {"name", mod.name}, {"version", "mrpack"},
                              {"fileName", mod.file_name}, {"source", "modrinth"}, {"enabled", true}});
      return {};
    });
    ASSERT_TRUE(recorded) << recorded.error();
  }
  // Turns the three outcomes into one string to compare: an error with its text, "null" for no
  // update, or the JSON of the version on offer.
  std::string check() {
    auto found = content::check_modpack_update(library, id, endpoints);
    if (!found) return "error: " + found.error();
    return *found ? (*found)->to_json().dump() : "null";
  }
  // Sorted, so the tests do not depend on the order of the records. The instance has to exist,
  // since the result is used unchecked.
  std::vector<std::string> mod_files() {
    std::vector<std::string> names;
    const auto record = library.instance(id);
    for (const auto& mod : record->mods) names.push_back(mod["fileName"].get<std::string>());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every file of the instance but its record, with what it holds.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> files;
    // Leaves out the library's instance file, which tests compare by field, but includes the
    // pack's file record. Empty directories do not appear in the result.
    for (auto it = fs::recursive_directory_iterator(instance); it != fs::recursive_directory_iterator(); ++it)
      if (it->is_regular_file() && it->path().filename() != library::kInstanceFile)
        files[it->path().lexically_relative(instance).generic_string()] = read_text(it->path());
    return files;
  }

  int served_ = 0;
};

// For each path the update weighs three contents: what the pack wrote last, what is on disk now
// and what the new version ships. A file still as the pack wrote it is replaced or removed, an
// edited one is kept, and one that is the same in both versions is left alone. Worlds and
// options.txt are not touched even where the new version ships them.
TEST_F(ModpackUpdate, ReplacesWhatThePackStillOwnsAndKeepsWhatThePlayerChanged) {
  // The file names tell the fate that v2 has for them. lib changes its name with its version,
  // while rebuilt.jar keeps its name and changes its content.
  const std::string v1 = testing::make_mrpack(
      index("0.14.21", {file("mods/same.jar", "same mod"), file("mods/lib-1.0.jar", "lib 1.0"),
                        file("mods/dropped.jar", "dropped mod"), file("mods/rebuilt.jar", "rebuilt, first build"),
                        file("config/from-index.json", "index config")}),
      {{"overrides/config/plain.toml", "plain 1"},
       {"overrides/config/edited.toml", "edited 1"},
       {"overrides/config/dropped-edited.toml", "dropped 1"},
       {"overrides/config/dropped-plain.toml", "dropped plain"},
       {"overrides/options.txt", "renderDistance:8"}});
  // same.jar and from-index.json have the same bytes as in v1 but new addresses, so fetching them
  // again would show in the request log.
  const std::string v2 = testing::make_mrpack(
      index("0.15.0", {file("mods/same.jar", "same mod"), file("mods/lib-2.0.jar", "lib 2.0"),
                       file("mods/rebuilt.jar", "rebuilt, second build"), file("mods/new.jar", "new mod"),
                       file("config/from-index.json", "index config")}),
      {{"overrides/config/plain.toml", "plain 2"},
       {"overrides/config/edited.toml", "edited 2"},
       {"overrides/config/added.toml", "added 2"},
       {"overrides/options.txt", "renderDistance:12"},
       {"overrides/saves/world/level.dat", "the pack's world"},
       {"overrides/saves/demo/level.dat", "the pack's demo world"}});
  publish("v1", "1.0.0", v1);
  install(v1);
  EXPECT_EQ(check(), "null") << "the installed version is the newest";
  // Published only after the first check, which had to find nothing newer.
  publish("v2", "2.0.0", v2);
  EXPECT_EQ(check(), R"({"versionId":"v2","versionNumber":"2.0.0"})");

  // The player edits two configs, adds a mod of their own and a world.
  write_text(instance / "config" / "edited.toml", "the player's edit");
  write_text(instance / "config" / "dropped-edited.toml", "the player's other edit");
  write_text(instance / "mods" / "player.jar", "the player's mod");
  write_text(instance / "saves" / "world" / "level.dat", "the player's world");
  // The mod needs a library record as well as a file, to show that the update drops neither. Its
  // sourceId sets it apart from the entries made by install.
  ASSERT_TRUE(library.change_instance(id, [](library::InstanceRecord& r) -> Result<void> {
    r.mods.push_back(Json{{"id", "modrinth-PLAYER"}, {"name", "Player's"}, {"version", "3"},
                          {"fileName", "player.jar"}, {"source", "modrinth"}, {"sourceId", "PLAYER"},
                          {"enabled", true}});
    return {};
  }));
  // Used below as a starting position in the request log. Taken after the first install, so that
  // v1's downloads are left out.
  const std::size_t pack_files_before = catalogue.server().request_count();

  testing::RecordingSink sink;
  auto updated = content::update_modpack(library, id, "v2", endpoints, {.events = &sink});
  ASSERT_TRUE(updated) << updated.error();
  // A mod whose file name changes is one addition and one removal, not an update. options.txt is
  // kept although the player never edited it. Files equal in both versions are in no list, and
  // neither are the worlds. ordered_json keeps the keys as written, so the comparison also fixes
  // their order.
  EXPECT_EQ(updated->to_json().dump(),
            nlohmann::ordered_json({{"versionId", "v2"},
                                    {"versionNumber", "2.0.0"},
                                    {"added", {"config/added.toml", "mods/lib-2.0.jar", "mods/new.jar"}},
                                    {"updated", {"config/plain.toml", "mods/rebuilt.jar"}},
                                    {"removed", {"config/dropped-plain.toml", "mods/dropped.jar", "mods/lib-1.0.jar"}},
                                    {"kept", {"config/dropped-edited.toml", "config/edited.toml", "options.txt"}}})
                .dump());

  EXPECT_EQ(read_text(instance / "mods" / "rebuilt.jar"), "rebuilt, second build");
  EXPECT_EQ(read_text(instance / "mods" / "lib-2.0.jar"), "lib 2.0");
  EXPECT_EQ(read_text(instance / "mods" / "player.jar"), "the player's mod");
  // lib-1.0.jar and dropped.jar are gone, and player.jar survives because the pack never recorded
  // it.
  EXPECT_EQ(testing::folder_names(instance / "mods"),
            (std::vector<std::string>{"lib-2.0.jar", "new.jar", "player.jar", "rebuilt.jar", "same.jar"}));
  EXPECT_EQ(read_text(instance / "config" / "plain.toml"), "plain 2");
  EXPECT_EQ(read_text(instance / "config" / "added.toml"), "added 2");
  EXPECT_EQ(read_text(instance / "config" / "edited.toml"), "the player's edit");
  EXPECT_EQ(read_text(instance / "config" / "dropped-edited.toml"), "the player's other edit");
  EXPECT_FALSE(fs::exists(instance / "config" / "dropped-plain.toml"));
  EXPECT_EQ(read_text(instance / "options.txt"), "renderDistance:8") << "the game's settings are the player's";
  // Even the demo world, which had nothing in its way, is not added. A first install does write
  // new worlds.
  EXPECT_EQ(testing::folder_names(instance / "saves"), (std::vector<std::string>{"world"}));
  EXPECT_EQ(read_text(instance / "saves" / "world" / "level.dat"), "the player's world");
  for (const auto& name : testing::folder_names(instance))
    EXPECT_FALSE(name.starts_with(".")) << name << " left behind";

  // Only the new and changed index files were fetched, besides the pack.
  std::vector<std::string> fetched;
  const auto requests = catalogue.server().requests();
  for (std::size_t i = pack_files_before; i < requests.size(); ++i)
    if (requests[i].path.starts_with("/cdn/")) fetched.push_back(requests[i].path);
  // The v2 index has five files; the other two are already on disk with the right bytes.
  EXPECT_EQ(fetched.size(), 3u) << "lib-2.0.jar, rebuilt.jar and new.jar";

  const auto record = library.instance(id);
  ASSERT_TRUE(record);
  // Just versionId moves on; the project and the name stay as they were.
  EXPECT_EQ(record->pack.dump(), R"({"projectId":"PACK","versionId":"v2","name":"Pack"})");
  // Taken from the new index's dependencies, replacing 0.14.21.
  EXPECT_EQ(record->loader_version, "0.15.0");
  EXPECT_EQ(mod_files(), (std::vector<std::string>{"lib-2.0.jar", "new.jar", "player.jar", "rebuilt.jar", "same.jar"}))
      << "the dropped mods' records go, the new mods get records";
  for (const auto& mod : record->mods) {
    if (mod["fileName"] == "new.jar") {
      // The name is the file name without ".jar", and the id is built from the whole file name, as
      // in install.
      EXPECT_EQ(mod.dump(), R"({"id":"mrpack-new.jar","name":"new","version":"mrpack","fileName":"new.jar",)"
                            R"("source":"modpack","enabled":true})");
    }
    if (mod["fileName"] == "player.jar") {
      EXPECT_EQ(mod.dump(), R"({"id":"modrinth-PLAYER","name":"Player's","version":"3","fileName":"player.jar",)"
                            R"("source":"modrinth","sourceId":"PLAYER","enabled":true})")
          << "the player's record is untouched";
    }
  }

  const auto files = content::parse_pack_files(read_text(instance / content::kPackFilesRecord));
  EXPECT_EQ(files.at("mods/lib-2.0.jar"), sha1_hex("lib 2.0"));
  // Neither the player's text nor "edited 2" is recorded. With the digest of "edited 1" kept, the
  // file on disk still differs from its entry, so the next update again sees it as edited.
  EXPECT_EQ(files.at("config/edited.toml"), sha1_hex("edited 1")) << "held against what the pack wrote";
  EXPECT_FALSE(files.contains("mods/lib-1.0.jar"));
  EXPECT_FALSE(files.contains("config/dropped-edited.toml")) << "a dropped file the player kept is theirs now";
  EXPECT_FALSE(files.contains("mods/player.jar"));

  std::vector<std::string> messages;
  for (const auto& [name, payload] : sink.events()) {
    EXPECT_EQ(name, "modpack-progress");
    EXPECT_EQ(payload.at("instance_id"), id);
    messages.push_back(payload.at("message"));
  }
  EXPECT_EQ(messages.front(), "Downloading modpack...");
  // The total counts the files to fetch, three here, and not the five in the index.
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Files: 3/3"), messages.end());

  EXPECT_EQ(check(), "null") << "nothing newer than the version now installed";
}

TEST_F(ModpackUpdate, AFailedDownloadLeavesTheInstalledVersionWhole) {
  const std::string v1 = testing::make_mrpack(index("0.14.21", {file("mods/a-1.jar", "a 1"), file("mods/b-1.jar", "b 1")}),
                                              {{"overrides/config/c.toml", "c 1"}});
  publish("v1", "1.0.0", v1);
  install(v1);
  auto broken = file("mods/b-2.jar", "b 2");
  // The digests stay right, so the missing address is the only reason for the failure.
  broken["downloads"] = {catalogue.server().url("/cdn/missing")};
  // a-2.jar and the new override are fine, so the update has good parts in hand that it must not
  // leave in the instance when b-2.jar fails.
  publish("v2", "2.0.0",
          testing::make_mrpack(index("0.15.0", {file("mods/a-2.jar", "a 2"), broken}),
                               {{"overrides/config/c.toml", "c 2"}}));
  // Saved separately because snapshot leaves out the file in which the library keeps it.
  const std::string record_before = library.instance(id)->pack.dump();
  const auto before = snapshot();

  auto updated = content::update_modpack(library, id, "v2", endpoints);
  ASSERT_FALSE(updated);
  EXPECT_EQ(updated.error(), "Modpack update failed: mods/b-2.jar could not be downloaded; the instance is unchanged");
  // The snapshot includes the pack's file record, so that must not have moved on to v2 either.
  EXPECT_EQ(snapshot(), before) << "every old file, the pack's record and nothing half-written";
  EXPECT_EQ(library.instance(id)->pack.dump(), record_before);
  EXPECT_EQ(library.instance(id)->loader_version, "0.14.21");
  EXPECT_EQ(check(), R"({"versionId":"v2","versionNumber":"2.0.0"})") << "the update is still on offer";
}

// An instance installed before installs kept a record: the installed
// version's archive tells which files are still exactly what it shipped.
TEST_F(ModpackUpdate, WithoutARecordOnlyFilesHoldingWhatTheInstalledVersionShippedAreThePacks) {
  const std::string v1 = testing::make_mrpack(index("0.14.21", {file("mods/lib-1.0.jar", "lib 1.0")}),
                                              {{"overrides/config/plain.toml", "plain 1"},
                                               {"overrides/config/edited.toml", "edited 1"}});
  // Has to be in the catalogue: with the record gone, the update needs this archive to learn what
  // v1 shipped.
  publish("v1", "1.0.0", v1);
  install(v1);
  // The install has just written the record, so it is removed to get an instance without one.
  fs::remove(instance / content::kPackFilesRecord);
  write_text(instance / "config" / "edited.toml", "the player's edit");
  write_text(instance / "mods" / "player.jar", "the player's mod");
  publish("v2", "2.0.0", testing::make_mrpack(index("0.14.21", {file("mods/lib-2.0.jar", "lib 2.0")}),
                                              {{"overrides/config/plain.toml", "plain 2"},
                                               {"overrides/config/edited.toml", "edited 2"}}));

  auto updated = content::update_modpack(library, id, "v2", endpoints);
  ASSERT_TRUE(updated) << updated.error();
  // The jar on disk still equals v1's, so it may go. By the same comparison plain.toml is replaced
  // and edited.toml is kept. player.jar is not in v1's archive and so is in no list.
  EXPECT_EQ(updated->removed, (std::vector<std::string>{"mods/lib-1.0.jar"}));
  EXPECT_EQ(updated->updated, (std::vector<std::string>{"config/plain.toml"}));
  EXPECT_EQ(updated->kept, (std::vector<std::string>{"config/edited.toml"}));
  EXPECT_EQ(testing::folder_names(instance / "mods"), (std::vector<std::string>{"lib-2.0.jar", "player.jar"}));
  EXPECT_EQ(read_text(instance / "config" / "edited.toml"), "the player's edit");
  EXPECT_TRUE(fs::exists(instance / content::kPackFilesRecord)) << "from now on the record is kept";
}

TEST_F(ModpackUpdate, AnEditedRecordCannotReachOutsideTheInstance) {
  const std::string v1 = testing::make_mrpack(index("0.14.21", {file("mods/a.jar", "a")}));
  publish("v1", "1.0.0", v1);
  install(v1);
  // Ships no files, so whatever the record claims for the pack is up for removal. That puts the
  // two false claims below to the test.
  publish("v2", "2.0.0", testing::make_mrpack(index("0.14.21", {})));
  const fs::path outside = instance.parent_path() / "outside.txt";
  write_text(outside, "not the pack's");
  write_text(instance / "mods" / "deep" / "b.jar", "the player's");
  content::PackFiles claimed = content::parse_pack_files(read_text(instance / content::kPackFilesRecord));
  // The digest is the true one, so comparing contents alone would take the player's file for the
  // pack's and delete it.
  claimed["mods/deep/b.jar"] = sha1_hex("the player's");
  std::string text = content::pack_files_text(claimed);
  const std::string extra = R"({"path": "../outside.txt", "sha1": ")" + sha1_hex("not the pack's") + R"("}, )";
  // Put in as the first element of the array. The text ends in a comma because the entries already
  // there follow it. Its digest also matches the file outside.
  text.insert(text.find('[') + 1, extra);
  write_text(instance / content::kPackFilesRecord, text);

  auto updated = content::update_modpack(library, id, "v2", endpoints);
  ASSERT_TRUE(updated) << updated.error();
  // The true entry is still handled, so the false ones are passed over without failing the update.
  EXPECT_EQ(updated->removed, (std::vector<std::string>{"mods/a.jar"}));
  EXPECT_EQ(read_text(outside), "not the pack's");
  EXPECT_EQ(read_text(instance / "mods" / "deep" / "b.jar"), "the player's");
}

TEST_F(ModpackUpdate, OnlyThisInstancesPackIsOffered) {
  // Published for another game version than the instance's 1.20.1, so the check cannot see even
  // the installed version.
  publish("v1", "1.0.0", testing::make_mrpack(index("0.14.21", {})), {"1.19.4"});
  testing::FakeCatalogueVersion other;
  other.id = "o1";
  other.project_id = "OTHER";
  catalogue.add_version(other);
  EXPECT_EQ(check(), "null") << "no version for the instance's game";
  publish("v2", "2.0.0", testing::make_mrpack(index("0.14.21", {})));
  EXPECT_EQ(check(), R"({"versionId":"v2","versionNumber":"2.0.0"})")
      << "the installed version is not listed for this game, so the listed one is newer";
  // Looks at the latest query. Both filters come from the instance's own record and are sent as
  // JSON arrays in text form.
  EXPECT_EQ(catalogue.project_version_queries(kProject).back(),
            (std::vector<std::pair<std::string, std::string>>{{"game_versions", R"(["1.20.1"])"},
                                                              {"loaders", R"(["fabric"])"}}));

  // The second id is not in the catalogue. Its empty message means that only the failure is
  // required, not its wording.
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"o1", "Version \"o1\" belongs to another project than this instance's modpack"},
      {"nope", ""},
  };
  for (const auto& [version, message] : refusals) {
    auto updated = content::update_modpack(library, id, version, endpoints);
    ASSERT_FALSE(updated) << version;
    if (!message.empty()) {
      EXPECT_EQ(updated.error(), message);
    }
  }

  ASSERT_TRUE(library.change_instance(id, [](library::InstanceRecord& r) -> Result<void> {
    // A null pack marks an instance that was not made from one. v2 is still published, so the
    // refusals below come from this change and not from a missing version.
    r.pack = nullptr;
    return {};
  }));
  EXPECT_EQ(check(), "error: This instance was not made from a modpack");
  EXPECT_EQ(content::update_modpack(library, id, "v2", endpoints).error(), "This instance was not made from a modpack");
}

}  // namespace
}  // namespace emberwick
