// The catalogue client's readers and the mod-install plan, without a
// network: documents in the catalogue's real shape, and lookups from tables.

#include <gtest/gtest.h>

#include <map>

#include "content/catalogue.hpp"
#include "content/mod_install.hpp"

namespace emberwick::content {
namespace {

using nlohmann::json;

// A version as the catalogue serves it, members nobody reads included.
const char* kVersion = R"({
  "id": "IkvGCPRx",
  "project_id": "AANobbMI",
  "author_id": "uhPSqlnd",
  "featured": false,
  "name": "Sodium 0.5.3",
  "version_number": "mc1.20.1-0.5.3",
  "changelog": "Fixes.",
  "changelog_url": null,
  "date_published": "2023-09-25T18:11:38.914785Z",
  "downloads": 1400000,
  "version_type": "release",
  "status": "listed",
  "requested_status": null,
  "files": [
    {"hashes": {"sha512": "AB12", "sha1": "CD34"},
     "url": "https://cdn.example/data/AANobbMI/versions/IkvGCPRx/sodium-sources.jar",
     "filename": "sodium-sources.jar", "primary": false, "size": 10, "file_type": "sources-jar"},
    {"hashes": {"sha1": "0f2e"},
     "url": "https://cdn.example/data/AANobbMI/versions/IkvGCPRx/sodium-fabric-mc1.20.1-0.5.3.jar",
     "filename": "sodium-fabric-mc1.20.1-0.5.3.jar", "primary": true, "size": 826424, "file_type": null}
  ],
  "dependencies": [
    {"version_id": null, "project_id": "P7dR8mSH", "file_name": null, "dependency_type": "required"},
    {"version_id": "Vv1", "project_id": null, "file_name": null, "dependency_type": "incompatible"}
  ],
  "game_versions": ["1.20", "1.20.1"],
  "loaders": ["fabric", "quilt"]
})";

// The main file here is the second one, since it carries the primary flag; taking the first would
// give the sources jar.
TEST(ContentCatalogue, AVersionDocumentIsReadIntoItsRecord) {
  auto version = parse_catalogue_version(json::parse(kVersion));
  ASSERT_TRUE(version) << version.error();
  EXPECT_EQ(version->id, "IkvGCPRx");
  EXPECT_EQ(version->project_id, "AANobbMI");
  EXPECT_EQ(version->version_number, "mc1.20.1-0.5.3");
  EXPECT_EQ(version->loaders, (std::vector<std::string>{"fabric", "quilt"}));
  ASSERT_EQ(version->files.size(), 2u);
  // Digests are compared as text, so they arrive in one case.
  EXPECT_EQ(version->files[0].sha512, "ab12");
  EXPECT_EQ(version->files[0].sha1, "cd34");
  // An absent digest reads as no value, not as an empty string that a comparison could match.
  EXPECT_EQ(version->files[1].sha512, std::nullopt);
  EXPECT_EQ(version->files[1].size, 826424u);
  ASSERT_NE(version->main_file(), nullptr);
  EXPECT_EQ(version->main_file()->filename, "sodium-fabric-mc1.20.1-0.5.3.jar");
  ASSERT_EQ(version->dependencies.size(), 2u);
  EXPECT_EQ(version->dependencies[0].project_id, "P7dR8mSH");
  EXPECT_EQ(version->dependencies[0].version_id, std::nullopt);
  EXPECT_EQ(version->dependencies[1].version_id, "Vv1");
  EXPECT_EQ(version->dependencies[1].type, "incompatible");
}

TEST(ContentCatalogue, WithoutAPrimaryFileTheFirstIsMainAndWithoutFilesNone) {
  json document = json::parse(kVersion);
  // With the flag cleared, neither file is primary, so list order decides and the sources jar
  // wins. An empty list is still a valid document, and main_file then returns null, which callers
  // must check.
  document["files"][1]["primary"] = false;
  EXPECT_EQ(parse_catalogue_version(document)->main_file()->filename, "sodium-sources.jar");
  document["files"] = json::array();
  EXPECT_EQ(parse_catalogue_version(document)->main_file(), nullptr);
}

TEST(ContentCatalogue, ADocumentWithAMissingOrMistypedMemberIsRefusedByName) {
  // Each row pairs a JSON pointer to the member to remove with the name the error must contain,
  // both at the top level and inside array elements.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/files/1/url", "url"},
      {"/project_id", "project_id"},
      {"/dependencies/0/dependency_type", "dependency_type"},
  };
  for (const auto& [pointer, named] : cases) {
    json document = json::parse(kVersion);
    json::json_pointer where(pointer);
    // For /files/1/url the parent pointer is /files/1 and the last token is url, so the key is
    // erased from the second file's object alone.
    document[where.parent_pointer()].erase(where.back());
    auto read = parse_catalogue_version(document);
    ASSERT_FALSE(read) << pointer;
    EXPECT_NE(read.error().find(named), std::string::npos) << read.error();
  }
  // Present but of the wrong type: a size given as text is refused like a missing member.
  json mistyped = json::parse(kVersion);
  mistyped["files"][0]["size"] = "big";
  EXPECT_FALSE(parse_catalogue_version(mistyped));
}

TEST(ContentCatalogue, ListsDigestMapsAndProjectsAreRead) {
  const std::string list = "[" + std::string(kVersion) + "]";
  auto versions = parse_catalogue_versions(list);
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_EQ(versions->size(), 1u);

  // The key arrives as ABC and is found as abc, because digest keys are lowered like the digests
  // in file records. A caller must look up lower-case text.
  auto by_hash = parse_versions_by_hash(R"({"ABC": )" + std::string(kVersion) + "}");
  ASSERT_TRUE(by_hash) << by_hash.error();
  ASSERT_TRUE(by_hash->contains("abc"));
  EXPECT_EQ(by_hash->at("abc").id, "IkvGCPRx");

  // The second project has a null icon and no side members: the icon reads as no value and the
  // side as "unknown", so neither makes the document invalid.
  auto projects = parse_catalogue_projects(R"([
    {"id": "AANobbMI", "slug": "sodium", "title": "Sodium", "icon_url": "https://cdn.example/icon.png",
     "client_side": "required", "server_side": "unsupported", "downloads": 5},
    {"id": "P7dR8mSH", "slug": "fabric-api", "title": "Fabric API", "icon_url": null}])");
  ASSERT_TRUE(projects) << projects.error();
  ASSERT_EQ(projects->size(), 2u);
  EXPECT_EQ((*projects)[0].icon_url, "https://cdn.example/icon.png");
  EXPECT_EQ((*projects)[0].server_side, "unsupported");
  EXPECT_EQ((*projects)[1].icon_url, std::nullopt);
  EXPECT_EQ((*projects)[1].client_side, "unknown");

  // An object where a list belongs and a project with nothing but an id are both refused, so the
  // leniency above does not extend to every member.
  EXPECT_FALSE(parse_catalogue_versions(R"({"not": "a list"})"));
  EXPECT_FALSE(parse_catalogue_projects("[{\"id\": \"x\"}]"));
}

TEST(ContentCatalogue, ProjectVersionsAddressCarriesEveryLoaderAndEscapesWhatWouldBreakIt) {
  EXPECT_EQ(project_versions_url("http://h", "abc", {"1.20.1"}, {"quilt", "fabric"}),
            R"(http://h/v2/project/abc/version?game_versions=["1.20.1"]&loaders=["quilt","fabric"])");
  // Empty lists leave out their parameters, and with both empty the question mark goes too.
  EXPECT_EQ(project_versions_url("http://h", "abc", {}, {}), "http://h/v2/project/abc/version");
  // A slash or question mark in the id would start a new path part or the query, and an ampersand
  // would end the parameter, so they become %2F, %3F and %26.
  EXPECT_EQ(project_versions_url("http://h", "a/b?c", {"1&x"}, {}),
            R"(http://h/v2/project/a%2Fb%3Fc/version?game_versions=["1%26x"])");
}

TEST(ContentCatalogue, AnInstanceLoaderNamesTheCatalogueLoadersItsModsMayUse) {
  // Quilt also runs Fabric mods, so it gives both names with its own first; Fabric does not give
  // quilt in return. The loader's case is ignored, and vanilla or an empty name gives an empty
  // list.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"quilt", {"quilt", "fabric"}}, {"Fabric", {"fabric"}}, {"neoforge", {"neoforge"}},
      {"vanilla", {}},                {"", {}},
  };
  for (const auto& [loader, wanted] : cases) EXPECT_EQ(catalogue_loaders(loader), wanted) << loader;
}

// --- The install plan ----------------------------------------------------------

CatalogueVersion version_of(std::string id, std::string project, std::vector<CatalogueDependency> dependencies = {}) {
  CatalogueVersion version;
  version.id = id;
  version.project_id = project;
  version.name = project + " " + id;
  version.version_number = "1.0";
  // The digest is derived from the id, so a test can mark a version's file as already installed:
  // c1 has the SHA-1 text sha1-c1 and the file name c1.jar.
  version.files.push_back({.url = "http://f/" + id, .filename = id + ".jar", .primary = true, .sha1 = "sha1-" + id, .sha512 = std::nullopt});
  version.dependencies = std::move(dependencies);
  return version;
}

CatalogueDependency on(std::string project, std::string type) {
  CatalogueDependency dependency;
  dependency.project_id = std::move(project);
  dependency.type = std::move(type);
  return dependency;
}
CatalogueDependency needs(std::string project) { return on(std::move(project), "required"); }
// Leaves project_id empty: the project becomes known only once the version has been looked up by
// its id.
CatalogueDependency pinned(std::string version_id) {
  CatalogueDependency dependency;
  dependency.version_id = std::move(version_id);
  dependency.type = "required";
  return dependency;
}

// A catalogue in two tables: versions by id, and each project's newest version.
struct Tables {
  std::map<std::string, CatalogueVersion> versions;
  // Project id to version id; a project absent here has no versions to offer, even if the other
  // table holds one of them.
  std::map<std::string, std::string> newest;
  // Every project lookup is logged in order, unsuccessful ones too, so a repeated request shows as
  // a duplicate.
  std::vector<std::string> asked_projects;

  void add(CatalogueVersion version, bool newest_of_project = true) {
    if (newest_of_project) newest[version.project_id] = version.id;
    // std::move is only a cast, and the assignment runs after the slot has been found, so
    // version.id is still intact when it serves as the key.
    versions[version.id] = std::move(version);
  }

  // The lambdas hold this, so the Tables object must outlive the returned lookups and stay where
  // it is. They read the maps when called, so versions added later are found too.
  ModLookups lookups() {
    return {.version = [this](const std::string& id) -> Result<CatalogueVersion> {
              if (!versions.contains(id)) return fail("Modrinth returned HTTP 404 Not Found");
              return versions.at(id);
            },
            .project_versions = [this](const std::string& project) -> Result<std::vector<CatalogueVersion>> {
              asked_projects.push_back(project);
              // An unknown project is an empty list and not an error, unlike an unknown version
              // id; the plan words the two cases differently.
              if (!newest.contains(project)) return std::vector<CatalogueVersion>{};
              return std::vector<CatalogueVersion>{versions.at(newest.at(project))};
            }};
  }
};

std::vector<std::string> ids(const ModInstallPlan& plan) {
  std::vector<std::string> out;
  for (const auto& version : plan.install) out.push_back(version.id);
  return out;
}

const ModTarget kTarget{"1.20.1", {"fabric"}};

// C is wanted by both A and B but looked up once, and A is not looked up at all although C needs
// it, because the plan already holds it as the version asked for.
TEST(ModInstallPlan, EachProjectIsFetchedOnceWhateverTheShapeOfTheDependencies) {
  // A → B → C, A → C, C → A: a chain, a diamond and a cycle at once.
  Tables tables;
  tables.add(version_of("b1", "B", {needs("C")}));
  tables.add(version_of("c1", "C", {needs("A")}));
  const CatalogueVersion asked = version_of("a1", "A", {needs("B"), needs("C")});
  tables.add(asked);
  auto lookups = tables.lookups();
  const ModInstallPlan plan = plan_mod_install(asked, {}, kTarget, lookups);
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"a1", "b1", "c1"}));
  EXPECT_EQ(tables.asked_projects, (std::vector<std::string>{"B", "C"}));
  EXPECT_TRUE(plan.missing.empty());
  EXPECT_FALSE(plan.conflict);
}

// b-new is registered as the newest of B, so a plan that went by project would pick it; getting
// b-old shows the pin was followed. O is in the tables, so it is left out because of its type and
// not because it cannot be found.
TEST(ModInstallPlan, PinnedVersionsAreTakenAsGivenAndOptionalOnesIgnored) {
  Tables tables;
  tables.add(version_of("b-old", "B"), false);
  tables.add(version_of("b-new", "B"));
  tables.add(version_of("o1", "O"));
  const CatalogueVersion asked = version_of("a1", "A", {pinned("b-old"), on("O", "optional")});
  auto lookups = tables.lookups();
  EXPECT_EQ(ids(plan_mod_install(asked, {}, kTarget, lookups)), (std::vector<std::string>{"a1", "b-old"}));
}

TEST(ModInstallPlan, WhatTheInstanceHoldsIsNotFetchedAgainAndWhatCannotBeFoundIsMissing) {
  Tables tables;
  tables.add(version_of("b1", "B"));
  tables.add(version_of("c1", "C"));
  const CatalogueVersion asked = version_of(
      "a1", "A", {needs("B"), needs("C"), needs("Gone"), pinned("nope")});
  // B counts as present through its recorded project id. C has no record, only a file whose digest
  // equals that of c1, so it is recognised by its version's digest and named by its file.
  InstalledMods installed;
  installed.mods.push_back({.name = "Bee", .project_id = "B", .file_name = "bee.jar", .recorded = true});
  installed.digests["sha1-c1"] = "c-by-hand.jar";
  auto lookups = tables.lookups();
  const ModInstallPlan plan = plan_mod_install(asked, installed, kTarget, lookups);
  EXPECT_EQ(ids(plan), (std::vector<std::string>{"a1"}));
  ASSERT_EQ(plan.already_present.size(), 2u);
  EXPECT_EQ(plan.already_present[0].name, "Bee");
  EXPECT_EQ(plan.already_present[1].name, "c-by-hand.jar");
  ASSERT_EQ(plan.missing.size(), 2u);
  EXPECT_EQ(plan.missing[0].project_id, "Gone");
  EXPECT_EQ(plan.missing[0].reason, "No version for Minecraft 1.20.1 with fabric");
  EXPECT_EQ(plan.missing[1].version_id, "nope");
  // The plan puts the version id in front of the lookup's own error, here the text from the
  // version lambda.
  EXPECT_EQ(plan.missing[1].reason, "Version nope: Modrinth returned HTTP 404 Not Found");
}

TEST(ModInstallPlan, AnIncompatibleProjectInstalledOrCoInstalledIsTheConflict) {
  Tables tables;
  tables.add(version_of("b1", "B", {on("C", "incompatible")}));
  tables.add(version_of("c1", "C"));
  auto lookups = tables.lookups();

  // X is in neither table, so this conflict has to come from the installed list; with nothing
  // installed the same version has none.
  const CatalogueVersion lone = version_of("a1", "A", {on("X", "incompatible")});
  InstalledMods installed;
  installed.mods.push_back({.name = "Xylo", .project_id = "X", .file_name = "x.jar", .recorded = true});
  auto plan = plan_mod_install(lone, installed, kTarget, lookups);
  ASSERT_TRUE(plan.conflict);
  EXPECT_EQ(plan.conflict->project_id, "A");
  EXPECT_EQ(plan.conflict->other_installed_name, "Xylo");
  EXPECT_FALSE(plan_mod_install(lone, {}, kTarget, lookups).conflict);

  // Nothing is installed here: A pulls in both B and C, and B declares C incompatible. The
  // conflict names the declaring project, B, and not the one that was asked for.
  const CatalogueVersion pulls_both = version_of("a2", "A", {needs("B"), needs("C")});
  plan = plan_mod_install(pulls_both, {}, kTarget, lookups);
  ASSERT_TRUE(plan.conflict);
  EXPECT_EQ(plan.conflict->project_id, "B");
  EXPECT_EQ(plan.conflict->other_project_id, "C");
}

}  // namespace
}  // namespace emberwick::content
