// install_mod against the loopback catalogue: dependencies fetched once
// each, what the instance holds left alone, what cannot be found reported,
// conflicts and damaged files refused before anything lands.

#include <gtest/gtest.h>

#include <algorithm>

#include "content/mod_install.hpp"
#include "content_support.hpp"
#include "fake_catalogue.hpp"
#include "install_events.hpp"
#include "library/library.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeCatalogueDependency;
using testing::folder_names;

// Names a project only, so the installer has to ask the catalogue for a version that suits the
// instance. The type keeps its default, which these tests treat as required.
FakeCatalogueDependency needs(std::string project) {
  FakeCatalogueDependency dependency;
  dependency.project_id = std::move(project);
  return dependency;
}

// The opposite of needs: an exact version and no project. Which project it belongs to is known
// only once that version has been looked up.
FakeCatalogueDependency pinned(std::string version_id) {
  FakeCatalogueDependency dependency;
  dependency.version_id = std::move(version_id);
  return dependency;
}

FakeCatalogueDependency clashes_with(std::string project) {
  FakeCatalogueDependency dependency = needs(std::move(project));
  dependency.type = "incompatible";
  return dependency;
}

class ContentInstallMod : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every project gets a title because messages, records and events name mods by it. XXXX has no
    // versions, as it is only ever the mod that others clash with.
    for (const auto& [id, title] : std::vector<std::pair<std::string, std::string>>{
             {"AAAA", "Alpha"}, {"BBBB", "Bravo"}, {"CCCC", "Charlie"}, {"DDDD", "Delta"}, {"XXXX", "Xylo"}})
      catalogue.add_project({.id = id, .title = title, .icon_url = "https://icons.example/" + id + ".png"});
  }

  std::string make_instance(const std::string& loader = "fabric") {
    library::NewInstance fields;
    fields.name = "Test";
    fields.version = "1.20.1";
    fields.loader = loader;
    auto record = library.create_instance(std::move(fields));
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros can only be used in functions
    // that return void.
    EXPECT_TRUE(record) << record.error();
    return record->id;
  }

  fs::path mods(const std::string& instance) { return library.instance_folder(instance) / "mods"; }

  // Adds a record without putting a jar into the folder, so a test can tell a mod known by its
  // record from one found by its file.
  void add_record(const std::string& instance, json record) {
    auto changed = library.change_instance(instance, [&](library::InstanceRecord& r) -> Result<void> {
      r.mods.push_back(library::Json(record));
      return {};
    });
    ASSERT_TRUE(changed) << changed.error();
  }

  Result<content::ModInstallResult> install(const std::string& instance, const std::string& version) {
    return content::install_mod(library, instance, version, endpoints, {.events = &events});
  }

  // Keeps the order of the result, since the tests also check that the requested mod comes before
  // its dependencies.
  std::vector<std::string> installed_sources(const content::ModInstallResult& result) {
    std::vector<std::string> out;
    for (const auto& record : result.installed) out.push_back(record.at("sourceId").get<std::string>());
    return out;
  }

  // Counts downloads of mod files only; project and version lookups use other paths and are left
  // out.
  std::size_t file_requests() {
    std::size_t count = 0;
    for (const auto& request : catalogue.server().requests())
      if (request.path.starts_with("/files/")) ++count;
    return count;
  }

  // These four depend on their order: the library needs home's folder, and endpoints needs the
  // catalogue's address.
  testing::TempHome home;
  testing::FakeCatalogue catalogue;
  library::Library library{home.data_dir()};
  testing::RecordingSink events;
  Endpoints endpoints = [this] {
    Endpoints e = built_in_endpoints();
    e.modrinth_api = catalogue.base_url();
    return e;
  }();
};

TEST_F(ContentInstallMod, AChainOfRequiredModsIsInstalledOnceEachWithTheirRecords) {
  // Alpha needs Bravo and Charlie, Bravo needs Charlie too.
  catalogue.add_version({.id = "c-old", .project_id = "CCCC", .version_number = "0.9"});
  // Charlie has three builds. Expecting cccc-1.0.jar rules out both the older 0.9 build and the
  // one made for 1.21 only.
  catalogue.add_version({.id = "c1", .project_id = "CCCC", .version_number = "1.0"});
  catalogue.add_version({.id = "c-other-game", .project_id = "CCCC", .game_versions = {"1.21"}});
  catalogue.add_version({.id = "b1", .project_id = "BBBB", .dependencies = {needs("CCCC")}});
  catalogue.add_version({.id = "a1", .project_id = "AAAA", .version_number = "2.0",
                         .dependencies = {needs("BBBB"), needs("CCCC")}});
  const std::string instance = make_instance();

  auto result = install(instance, "a1");
  ASSERT_TRUE(result) << result.error();
  // The requested mod comes first, then its dependencies in the order Alpha lists them. Charlie is
  // reached by two routes but appears once.
  EXPECT_EQ(installed_sources(*result), (std::vector<std::string>{"AAAA", "BBBB", "CCCC"}));
  EXPECT_TRUE(result->already_present.empty());
  EXPECT_TRUE(result->missing.empty());
  EXPECT_EQ(folder_names(mods(instance)),
            (std::vector<std::string>{"aaaa-2.0.jar", "bbbb-1.0.0.jar", "cccc-1.0.jar"}));
  EXPECT_EQ(testing::read_text(mods(instance) / "cccc-1.0.jar"), catalogue.file("c1").body);
  EXPECT_EQ(file_requests(), 3u);
  // Two mods require Charlie, yet its versions are asked for a single time, so duplicates are
  // dropped before the query and not just before the download.
  EXPECT_EQ(catalogue.project_version_queries("CCCC").size(), 1u);

  // The records keep the page's shape, named after the projects.
  const json alpha = result->installed.front();
  // The whole record is compared, so an additional field fails the test just as a missing one
  // does.
  EXPECT_EQ(alpha, json({{"id", "modrinth-AAAA"},
                         {"name", "Alpha"},
                         {"version", "2.0"},
                         {"fileName", "aaaa-2.0.jar"},
                         {"source", "modrinth"},
                         {"sourceId", "AAAA"},
                         {"enabled", true},
                         {"iconUrl", "https://icons.example/AAAA.png"}}));
  // Reads the instance back from the library, since the returned result alone would not show that
  // the records were stored.
  auto stored = library.instance(instance);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->mods.size(), 3u);
  EXPECT_EQ(json(stored->mods[2]).at("name"), "Charlie");

  // Progress events may also be sent while a file is under way. Only those with done set are
  // collected, which should give one per mod in install order.
  std::vector<std::string> landed;
  for (const auto& [name, payload] : events.events())
    if (name == "mod-install-progress" && payload.at("done") == true) {
      EXPECT_EQ(payload.at("instanceId"), instance);
      landed.push_back(payload.at("name"));
    }
  EXPECT_EQ(landed, (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
}

TEST_F(ContentInstallMod, ACycleOfRequirementsEnds) {
  catalogue.add_version({.id = "a1", .project_id = "AAAA", .dependencies = {needs("BBBB")}});
  // Bravo points back to Alpha twice, once by project and once by the exact version, because a
  // cycle can close through either kind of dependency.
  catalogue.add_version({.id = "b1", .project_id = "BBBB", .dependencies = {needs("AAAA"), pinned("a1")}});
  const std::string instance = make_instance();

  auto result = install(instance, "a1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed_sources(*result), (std::vector<std::string>{"AAAA", "BBBB"}));
  // Alpha's project is already known from the requested version a1, so nobody should have to ask
  // for its versions.
  EXPECT_TRUE(catalogue.project_version_queries("AAAA").empty());
}

TEST_F(ContentInstallMod, ModsTheInstanceHoldsByRecordOrByIdenticalFileAreNotFetchedAgain) {
  catalogue.add_version({.id = "b1", .project_id = "BBBB"});
  catalogue.add_version({.id = "c1", .project_id = "CCCC"});
  catalogue.add_version({.id = "a1", .project_id = "AAAA", .dependencies = {needs("BBBB"), needs("CCCC")}});
  const std::string instance = make_instance();
  // The record names b.jar, but no such file exists. The record alone must be enough for Bravo to
  // count as present.
  add_record(instance, {{"id", "modrinth-BBBB"}, {"name", "My Bravo"}, {"version", "0.1"}, {"fileName", "b.jar"},
                        {"source", "modrinth"}, {"sourceId", "BBBB"}, {"enabled", true}});
  // Charlie's file, dropped in by hand under another name.
  testing::write_text(mods(instance) / "charlie-by-hand.jar", catalogue.file("c1").body);

  auto result = install(instance, "a1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed_sources(*result), (std::vector<std::string>{"AAAA"}));
  // Bravo is reported under the name in its record, "My Bravo". Charlie has no record, only a
  // matching file, so the catalogue's title is used.
  EXPECT_EQ(result->already_present, (std::vector<std::string>{"My Bravo", "Charlie"}));
  EXPECT_EQ(folder_names(mods(instance)), (std::vector<std::string>{"aaaa-1.0.0.jar", "charlie-by-hand.jar"}));
  // The record settles Bravo before any version query is made. The single download below is
  // Alpha's.
  EXPECT_TRUE(catalogue.project_version_queries("BBBB").empty());
  EXPECT_EQ(file_requests(), 1u);
}

TEST_F(ContentInstallMod, RequiredModsThatCannotBeFoundAreReportedAndTheRestInstalled) {
  catalogue.add_version({.id = "b-new-game", .project_id = "BBBB", .game_versions = {"1.21"}});
  catalogue.add_version({.id = "c1", .project_id = "CCCC"});
  // This version can be looked up but its file cannot be downloaded, so it fails at a later step
  // than the other two missing mods.
  catalogue.add_version({.id = "d2", .project_id = "DDDD", .files = {{.served = false}}});
  catalogue.add_version({.id = "a1", .project_id = "AAAA",
                         .dependencies = {needs("BBBB"), needs("CCCC"), pinned("gone"), pinned("d2")}});
  catalogue.server().status("/v2/version/gone", 500);
  const std::string instance = make_instance();

  auto result = install(instance, "a1");
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(installed_sources(*result), (std::vector<std::string>{"AAAA", "CCCC"}));
  const json missing = result->to_json().at("missing");
  ASSERT_EQ(missing.size(), 3u) << missing.dump();
  EXPECT_EQ(missing[0], json({{"projectId", "BBBB"}, {"name", "Bravo"},
                              {"reason", "No version for Minecraft 1.20.1 with fabric"}}));
  // The failed lookup was the only way to learn the project of a dependency pinned by version, so
  // its id stays empty and the version id appears in the reason instead.
  EXPECT_EQ(missing[1].at("projectId"), "");
  EXPECT_EQ(missing[1].at("reason"), "Version gone: Modrinth returned HTTP 500 Internal Server Error");
  // Here the lookup worked and only the file was missing, so the project's title is known.
  EXPECT_EQ(missing[2].at("name"), "Delta");
  EXPECT_NE(missing[2].at("reason").get<std::string>().find("404"), std::string::npos) << missing[2];
  EXPECT_EQ(folder_names(mods(instance)), (std::vector<std::string>{"aaaa-1.0.0.jar", "cccc-1.0.0.jar"}));
  EXPECT_EQ(library.instance(instance)->mods.size(), 2u);
}

TEST_F(ContentInstallMod, AnIncompatibleInstalledModRefusesTheInstallBeforeAnythingIsWritten) {
  // The clash is declared by the dependency, not by the mod being installed. It is found in time
  // only if all requirements are resolved before the first download.
  catalogue.add_version({.id = "b1", .project_id = "BBBB", .dependencies = {clashes_with("XXXX")}});
  catalogue.add_version({.id = "a1", .project_id = "AAAA", .dependencies = {needs("BBBB")}});
  const std::string instance = make_instance();
  add_record(instance, {{"id", "modrinth-XXXX"}, {"name", "Xylo Renamed"}, {"version", "1"}, {"fileName", "x.jar"},
                        {"source", "modrinth"}, {"sourceId", "XXXX"}, {"enabled", true}});
  const auto before = library::to_json(*library.instance(instance));

  auto result = install(instance, "a1");
  ASSERT_FALSE(result);
  // Bravo is named by its catalogue title, but the installed mod by the name in its record, "Xylo
  // Renamed" and not "Xylo".
  EXPECT_EQ(result.error(), "Bravo cannot be used with Xylo Renamed");
  EXPECT_EQ(file_requests(), 0u);
  EXPECT_TRUE(folder_names(mods(instance)).empty());
  EXPECT_EQ(library::to_json(*library.instance(instance)), before);
}

TEST_F(ContentInstallMod, AFileThatDoesNotMatchItsDigestNeverLands) {
  // The SHA-1 is right, so only the SHA-512 check can catch it.
  catalogue.add_version({.id = "a1", .project_id = "AAAA",
                         .files = {{.published_sha512 = std::string(128, 'a')}}});
  // A required mod whose only digest is wrong is reported, not kept.
  catalogue.add_version({.id = "b1", .project_id = "BBBB",
                         .files = {{.published_sha1 = std::string(40, 'b'), .published_sha512 = ""}}});
  // A different version of Alpha with an intact file, so that only the dependency's digest is
  // wrong in the second half.
  catalogue.add_version({.id = "a2", .project_id = "AAAA", .version_number = "2", .dependencies = {needs("BBBB")}});
  const std::string instance = make_instance();

  // A bad file for the requested mod fails the whole install. For a dependency, as in a2 below, it
  // only adds an entry to missing and the rest is kept.
  auto refused = install(instance, "a1");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("SHA-512"), std::string::npos) << refused.error();
  EXPECT_TRUE(folder_names(mods(instance)).empty());
  // The refused install must leave no record either, otherwise Alpha could count as present when
  // a2 is installed next.
  EXPECT_TRUE(library.instance(instance)->mods.empty());

  auto partly = install(instance, "a2");
  ASSERT_TRUE(partly) << partly.error();
  EXPECT_EQ(installed_sources(*partly), (std::vector<std::string>{"AAAA"}));
  ASSERT_EQ(partly->missing.size(), 1u);
  EXPECT_EQ(partly->missing[0].project_id, "BBBB");
  EXPECT_EQ(folder_names(mods(instance)), (std::vector<std::string>{"aaaa-2.jar"}));
}

TEST_F(ContentInstallMod, AQuiltInstanceAsksForQuiltAndFabricBuilds) {
  catalogue.add_version({.id = "b-forge", .project_id = "BBBB", .loaders = {"forge"}});
  // The Fabric build sits between the other two, so simply taking the first or the last version
  // would pick a wrong one.
  catalogue.add_version({.id = "b-fabric", .project_id = "BBBB", .loaders = {"fabric"}});
  catalogue.add_version({.id = "b-neo", .project_id = "BBBB", .loaders = {"neoforge"}});
  catalogue.add_version({.id = "a1", .project_id = "AAAA", .loaders = {"quilt"}, .dependencies = {needs("BBBB")}});
  const std::string instance = make_instance("quilt");

  auto result = install(instance, "a1");
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->installed.size(), 2u);
  // The three builds share a file name; only the Fabric one's bytes fit.
  EXPECT_EQ(testing::read_text(mods(instance) / "bbbb-1.0.0.jar"), catalogue.file("b-fabric").body);
  const auto queries = catalogue.project_version_queries("BBBB");
  ASSERT_EQ(queries.size(), 1u);
  // Quilt comes first and Fabric second in the loader list, and the comparison fixes this order as
  // well as the order of the two parameters.
  const std::vector<std::pair<std::string, std::string>> wanted = {{"game_versions", R"(["1.20.1"])"},
                                                                   {"loaders", R"(["quilt","fabric"])"}};
  EXPECT_EQ(queries[0], wanted);
}

}  // namespace
}  // namespace emberwick
