// Exporting an instance as a modpack archive and importing it again, and
// importing a Prism Launcher instance folder: real files in a temporary
// home, the real library, the loopback catalogue, real ZIP archives.

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <set>

#include "content/instance_import.hpp"
#include "content/mrpack_export.hpp"
#include "content_support.hpp"
#include "fake_catalogue.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "support/zip_member.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using library::Json;
using testing::read_text;
using testing::write_text;

// The member names of a ZIP archive, in archive order.
std::vector<std::string> zip_members(const fs::path& zip) {
  std::vector<std::string> names;
  archive* reader = archive_read_new();
  archive_read_support_format_zip(reader);
  // An archive that cannot be opened leaves the list empty instead of failing here, so the problem
  // shows up in the caller's comparison. The loop ends at the first result other than ARCHIVE_OK,
  // be it the end of the archive or damage, and keeps the names read up to then.
  if (archive_read_open_filename(reader, zip.c_str(), 65536) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) names.push_back(archive_entry_pathname(entry));
  }
  // Freeing the reader also closes the file. The names must be copies by now, because the entry
  // and its pathname belong to the reader.
  archive_read_free(reader);
  return names;
}

// Reduces mod records to file name and state, so tests need not depend on record order:
// {"fileName": "old.jar", "enabled": false} becomes "old.jar (off)". Being a set, it hides two
// records with the same name and state, and at() throws if a record lacks either key.
std::set<std::string> mod_files(const Json& mods) {
  std::set<std::string> out;
  for (const auto& mod : mods)
    out.insert(mod.at("fileName").get<std::string>() + (mod.at("enabled").get<bool>() ? "" : " (off)"));
  return out;
}

// Every test starts from one library holding a single Fabric instance, "Skyblock", whose folder
// mixes things an export may carry with things it must leave behind. Export archives go to a
// separate temporary folder, so a pack can never become part of the instance it is made from.
class ContentExportImport : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir elsewhere;
  testing::FakeCatalogue catalogue;
  // Must stay below home: members are built in declaration order, and the library opens that
  // home's data folder. Destruction runs in reverse, so the library is gone before home is.
  library::Library library{home.data_dir()};
  Endpoints endpoints = built_in_endpoints();
  std::string id;
  fs::path instance;

  void SetUp() override {
    // Only the catalogue API is redirected to the loopback server; the other endpoints keep their
    // built-in values.
    endpoints.modrinth_api = catalogue.base_url();
    testing::FakeCatalogueProject alpha{.id = "AAAA", .title = "Alpha"};
    alpha.server_side = "unsupported";
    // A project whose sides the catalogue does not know is needed everywhere.
    testing::FakeCatalogueProject beta{.id = "BBBB", .title = "Beta"};
    beta.client_side = "unknown";
    beta.server_side = "unknown";
    catalogue.add_project(alpha);
    catalogue.add_project(beta);
    catalogue.add_version({.id = "a1", .project_id = "AAAA"});
    catalogue.add_version({.id = "b1", .project_id = "BBBB"});
    // CCCC gets a version but no project entry. The tests need only the file name and bytes of c1,
    // which becomes the switched-off mod below.
    catalogue.add_version({.id = "c1", .project_id = "CCCC"});

    library::NewInstance fields;
    fields.name = "Skyblock";
    fields.version = "1.20.1";
    fields.loader = "fabric";
    fields.loader_version = "0.15.11";
    auto made = library.create_instance(fields);
    // A fatal failure inside SetUp makes GoogleTest skip the test body, so no test runs with an
    // empty id or instance path.
    ASSERT_TRUE(made) << made.error();
    id = made->id;
    instance = library.instance_folder(id);
    // The jars are written straight into the folder and no mod records are added for them. An
    // export therefore has to find them on disk and match them to the catalogue itself.
    for (const char* version : {"a1", "b1"}) {
      const auto file = catalogue.file(version);
      write_text(instance / "mods" / file.filename, file.body);
    }
    // A catalogue mod the player switched off, and one the catalogue has never seen.
    write_text(instance / "mods" / (catalogue.file("c1").filename + ".disabled"), catalogue.file("c1").body);
    write_text(instance / "mods" / "homemade.jar", "a mod of the player's own");
    write_text(instance / "config" / "alpha.toml", "speed = 2");
    write_text(instance / "options.txt", "renderDistance:12");
    // From here on come the entries an export must refuse. The round trip asks for logs by name
    // and still expects it to be absent, so leaving it out is not merely a default.
    write_text(instance / "logs" / "latest.log", "[main] started");
    write_text(instance / "crash-reports" / "crash.txt", "boom");
    write_text(instance / "varnock-launcher-pack.json", "{}");
    write_text(elsewhere.path() / "secret.txt", "not the instance's");
    // Two kinds of link are covered: a file link inside a folder that gets exported, and a link to
    // a whole folder at the top level. Both lead to the folder holding secret.txt, so following
    // either one would add a member to the archive.
    fs::create_symlink(elsewhere.path() / "secret.txt", instance / "config" / "linked.txt");
    fs::create_symlink(elsewhere.path(), instance / "shaderpacks");
  }

  // Calls that keep the default file name write to the same out.mrpack, so each successful export
  // replaces the one before it.
  Result<content::MrpackExport> export_with(std::vector<std::string> include, std::string file = "out.mrpack") {
    return content::export_mrpack(library, endpoints,
                                  {id, elsewhere.path() / file, "Skyblock Pack", "2.0.0", std::move(include)});
  }
  std::size_t instance_count() { return library.instances().size(); }
  // Looks at the disk, while instance_count asks the library. The tests of failed imports need
  // both, since a leftover folder without a record, or a record without a folder, would pass one
  // of the two checks.
  std::vector<std::string> instance_folders() { return testing::folder_names(home.data_dir() / "instances"); }
};

TEST_F(ContentExportImport, ARoundTripKeepsTheModsByDigestTheLoaderAndTheChosenOverrides) {
  // The last three entries are asked for on purpose although none of them may travel: logs, the
  // launcher's own instance.json and the shaderpacks link. The export is expected to succeed
  // without them rather than to fail.
  auto exported = export_with({"config", "options.txt", "mods", "logs", "instance.json", "shaderpacks"});
  ASSERT_TRUE(exported) << exported.error();
  const fs::path pack = elsewhere.path() / "out.mrpack";
  // The two files are a1 and b1, which the index lists as downloads. The three overrides are
  // homemade.jar, alpha.toml and options.txt. With the index itself the archive has 1 + 3 = 4
  // members, as checked below.
  EXPECT_EQ(exported->files, 2u);
  EXPECT_EQ(exported->overrides, 3u);
  EXPECT_EQ(exported->size_bytes, fs::file_size(pack));
  EXPECT_EQ(catalogue.server().requests_for("/v2/version_files").size(), 1u) << "one lookup for every mod";
  // Comparing vectors also fixes the order: the index comes first, then the unmatched jar from
  // mods, then the other entries, even though "mods" is third in the include list.
  EXPECT_EQ(zip_members(pack), (std::vector<std::string>{"modrinth.index.json", "overrides/mods/homemade.jar",
                                                         "overrides/config/alpha.toml", "overrides/options.txt"}))
      << "logs, the launcher's files, links and switched-off mods stay out";

  const auto index = nlohmann::json::parse(read_zip_member(pack, "modrinth.index.json", 1 << 20).value());
  EXPECT_EQ(index.at("formatVersion"), 1);
  EXPECT_EQ(index.at("game"), "minecraft");
  EXPECT_EQ(index.at("name"), "Skyblock Pack");
  EXPECT_EQ(index.at("versionId"), "2.0.0");
  EXPECT_EQ(index.at("dependencies"), (nlohmann::json{{"minecraft", "1.20.1"}, {"fabric-loader", "0.15.11"}}));
  ASSERT_EQ(index.at("files").size(), 2u);
  // The order counts here, because entry i is compared with files[i]: Alpha must come before Beta.
  // Beta's two "unknown" sides are both expected to turn into "required".
  const std::pair<const char*, nlohmann::json> expected[] = {
      {"a1", {{"client", "required"}, {"server", "unsupported"}}},
      {"b1", {{"client", "required"}, {"server", "required"}}}};
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& [version, env] = expected[i];
    const auto& file = index["files"][i];
    const auto served = catalogue.file(version);
    EXPECT_EQ(file.at("path"), "mods/" + served.filename);
    EXPECT_EQ(file.at("hashes").at("sha1"), sha1_hex(served.body));
    EXPECT_EQ(file.at("hashes").at("sha512"), sha512_hex(served.body));
    EXPECT_EQ(file.at("env"), env) << version;
    EXPECT_EQ(file.at("downloads"), nlohmann::json::array({catalogue.file_url(version)}));
    EXPECT_EQ(file.at("fileSize"), served.body.size());
  }

  // The catalogue publishes this very archive as a release of a pack.
  catalogue.add_version({.id = "p1", .project_id = "PACK", .files = {{.filename = "skyblock.mrpack",
                                                                       .body = read_text(pack)}}});
  // Clears the recorded requests, so the download counts below belong to the import alone.
  catalogue.server().reset();
  auto imported = content::import_mrpack(library, endpoints, pack);
  ASSERT_TRUE(imported) << imported.error();
  // The pack comes from an instance in this same library, so the import must create a second
  // instance and not write over the first.
  EXPECT_NE(imported->id, id);
  EXPECT_EQ(imported->name, "Skyblock Pack");
  EXPECT_EQ(imported->version, "1.20.1");
  EXPECT_EQ(imported->loader, "fabric");
  EXPECT_EQ(imported->loader_version, "0.15.11");
  // PACK and p1 appear nowhere in the archive, whose own versionId is "2.0.0". They can only come
  // from the catalogue recognising the archive, and not by its name, since it is published as
  // skyblock.mrpack but imported from out.mrpack.
  EXPECT_EQ(imported->pack, (Json{{"projectId", "PACK"}, {"versionId", "p1"}, {"name", "Skyblock Pack"}}));
  const fs::path copy = library.instance_folder(imported->id);
  for (const char* version : {"a1", "b1"}) {
    const auto served = catalogue.file(version);
    EXPECT_EQ(read_text(copy / "mods" / served.filename), served.body) << version;
    // One download for each listed mod. The homemade jar has no catalogue entry and has to arrive
    // through the overrides instead.
    EXPECT_EQ(catalogue.server().requests_for("/files/" + std::string(version) + "/" + served.filename).size(), 1u);
  }
  EXPECT_EQ(mod_files(imported->mods),
            (std::set<std::string>{catalogue.file("a1").filename, catalogue.file("b1").filename, "homemade.jar"}));
  EXPECT_EQ(imported->mods[0].at("source"), "modpack");
  EXPECT_EQ(read_text(copy / "mods" / "homemade.jar"), "a mod of the player's own");
  EXPECT_EQ(read_text(copy / "config" / "alpha.toml"), "speed = 2");
  EXPECT_EQ(read_text(copy / "options.txt"), "renderDistance:12");
  EXPECT_FALSE(fs::exists(copy / "logs"));
  EXPECT_EQ(library.instance(imported->id)->loader_version, "0.15.11") << "the record is on disk as answered";
}

TEST_F(ContentExportImport, SwitchedOffModsTravelOnlyWhenAskedAndStaySwitchedOff) {
  const std::string disabled = "overrides/mods/" + catalogue.file("c1").filename + ".disabled";
  // "disabled-mods" is a choice of its own and not a folder on disk: the files it stands for lie
  // in mods with a .disabled suffix. The last case asks for both and still expects the file once,
  // not twice.
  const struct {
    std::vector<std::string> include;
    bool carried;
  } cases[] = {{{"mods"}, false}, {{"disabled-mods"}, true}, {{"mods", "disabled-mods"}, true}};
  for (const auto& [include, carried] : cases) {
    auto exported = export_with(include);
    ASSERT_TRUE(exported) << exported.error();
    const auto members = zip_members(elsewhere.path() / "out.mrpack");
    EXPECT_EQ(std::count(members.begin(), members.end(), disabled), carried ? 1 : 0) << include.back();
  }
  // Imports the archive left by the last case of the loop, each pass having replaced the one
  // before. If the cases are reordered, the last one must still carry the switched-off mod.
  auto imported = content::import_mrpack(library, endpoints, elsewhere.path() / "out.mrpack");
  ASSERT_TRUE(imported) << imported.error();
  // The suffix turns into state: a file ending in ".jar.disabled" is recorded under its plain
  // ".jar" name with enabled set to false.
  EXPECT_TRUE(mod_files(imported->mods).contains(catalogue.file("c1").filename + " (off)"));
}

TEST_F(ContentExportImport, AFailedExportSaysWhyAndLeavesNoArchive) {
  // A Quilt instance without a loader version. An export has to name the exact loader version
  // among its dependencies, so it cannot go ahead here.
  library::NewInstance unset;
  unset.name = "No build yet";
  unset.version = "1.20.1";
  unset.loader = "quilt";
  const std::string no_loader_version = library.create_instance(unset)->id;

  const struct {
    std::string label;
    std::vector<std::string> include;
    std::string instance;
    bool catalogue_down;
    std::string message;
  } cases[] = {
      {"a path below the top", {"config/alpha.toml"}, id, false, "only whole entries of the instance folder"},
      {"a way out", {".."}, id, false, "only whole entries of the instance folder"},
      {"no loader version", {}, no_loader_version, false, "no Quilt version recorded yet. Launch it once"},
      {"catalogue down", {"config"}, id, true, "the mod catalogue could not be reached"},
  };
  for (const auto& c : cases) {
    catalogue.server().reset();
    // Only the digest lookup is broken. The include list of this case names just config, yet the
    // export must still fail, so the lookup does not depend on "mods" having been chosen.
    if (c.catalogue_down)
      catalogue.server().post("/v2/version_files",
                              [](const testing::RecordedRequest&, httplib::Response& res) { res.status = 503; });
    auto exported = content::export_mrpack(library, endpoints,
                                           {c.instance, elsewhere.path() / "fail.mrpack", "P", "1", c.include});
    ASSERT_FALSE(exported) << c.label;
    EXPECT_NE(exported.error().find(c.message), std::string::npos) << c.label << ": " << exported.error();
    // Before each case this folder holds nothing but secret.txt, so the listing also catches a
    // partial or temporary file left next to the intended archive.
    EXPECT_EQ(testing::folder_names(elsewhere.path()), (std::vector<std::string>{"secret.txt"})) << c.label;
  }
}

TEST_F(ContentExportImport, TheExportDialogIsOfferedWhatAnExportMayCarry) {
  auto candidates = content::list_export_candidates(library, id);
  ASSERT_TRUE(candidates) << candidates.error();
  std::vector<std::string> names;
  for (const auto& candidate : *candidates) names.push_back(candidate.name);
  // The full list also proves what is not offered: instance.json, logs, crash-reports, the
  // launcher's pack file and the shaderpacks link. Later lines index into it, so [0] is config and
  // [3] is options.txt.
  EXPECT_EQ(names, (std::vector<std::string>{"config", "disabled-mods", "mods", "options.txt"}));
  EXPECT_TRUE((*candidates)[0].folder);
  EXPECT_EQ((*candidates)[0].size_bytes, std::string("speed = 2").size()) << "the link is not counted";
  // The size is the length of "renderDistance:12": 14 letters, a colon and two digits make 17
  // bytes.
  EXPECT_EQ((*candidates)[3].to_json().dump(),
            R"({"name":"options.txt","folder":false,"sizeBytes":17})");
}

TEST_F(ContentExportImport, AnImportThatFailsHalfwayLeavesNoFolderAndNoRecord) {
  const auto before = instance_folders();
  nlohmann::json index = {{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"name", "Broken"},
                          {"dependencies", {{"minecraft", "1.20.1"}}},
                          {"files", {{{"path", "mods/" + catalogue.file("a1").filename},
                                      {"hashes", {{"sha1", catalogue.file_sha1("a1")},
                                                  {"sha512", catalogue.file_sha512("a1")}}},
                                      {"downloads", {catalogue.file_url("a1")}}}}}};
  // An override that would replace the mods folder with a file cannot be
  // written, after the mod has already landed.
  write_text(elsewhere.path() / "broken.mrpack",
             testing::make_mrpack(index, {{"overrides/config/a.txt", "a"}, {"overrides/mods", "not a folder"}}));
  auto imported = content::import_mrpack(library, endpoints, elsewhere.path() / "broken.mrpack");
  ASSERT_FALSE(imported);
  EXPECT_NE(imported.error().find("Import failed"), std::string::npos) << imported.error();
  // Proves that the mod really was downloaded before the override failed. Without this, an import
  // refused at the start would satisfy the clean-up checks below without any clean-up having run.
  EXPECT_EQ(catalogue.server().requests_for("/files/a1/" + catalogue.file("a1").filename).size(), 1u);
  EXPECT_EQ(instance_folders(), before);
  // The one remaining instance is Skyblock from SetUp.
  EXPECT_EQ(instance_count(), 1u);

  // Reuses the index with one more dependency. The pack is built without overrides this time, so
  // the unknown loader is the only reason left to refuse it.
  index["dependencies"]["liteloader"] = "1.12.2";
  write_text(elsewhere.path() / "lite.mrpack", testing::make_mrpack(index));
  imported = content::import_mrpack(library, endpoints, elsewhere.path() / "lite.mrpack");
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), "Cannot import: the pack needs \"liteloader\", which Emberwick does not support");
  EXPECT_EQ(instance_folders(), before);
}

// Adds a Prism instance folder to the base fixture. Skyblock stays in the library, so a refused
// import must still leave exactly one instance.
class PrismImport : public ContentExportImport {
 protected:
  fs::path prism;
  fs::path game;

  void SetUp() override {
    // Has to run first: it creates the library's instance and writes secret.txt, which one of the
    // links below points to.
    ContentExportImport::SetUp();
    prism = elsewhere.path() / "Prism" / "instances" / "Cobblestone";
    game = prism / ".minecraft";
    // The name differs from the folder name, Cobblestone, so the test can tell that the import
    // reads it from instance.cfg.
    write_text(prism / "instance.cfg", "[General]\nConfigVersion=1.2\nInstanceType=OneSix\nname=Cobble Days\n");
    // Minecraft is deliberately not the first component, and the list includes entries that are
    // neither the game nor the loader. The import must pick components by uid and accept these
    // extra ones.
    components({{{"uid", "org.lwjgl3"}, {"version", "3.3.1"}},
                {{"uid", "net.minecraft"}, {"version", "1.20.1"}},
                {{"uid", "net.fabricmc.intermediary"}, {"version", "1.20.1"}},
                {{"uid", "net.fabricmc.fabric-loader"}, {"version", "0.15.11"}}});
    write_text(game / "mods" / "sodium.jar", "sodium");
    write_text(game / "mods" / "old.jar.disabled", "old");
    write_text(game / "config" / "sodium.json", "{}");
    write_text(game / "saves" / "World" / "level.dat", "level");
    write_text(game / "options.txt", "fov:90");
    write_text(game / "logs" / "latest.log", "stays behind");
    // Links out of the chosen folder, at the top and deeper down.
    fs::create_directories(elsewhere.path() / "packs");
    write_text(elsewhere.path() / "packs" / "stolen.zip", "outside");
    fs::create_symlink(elsewhere.path() / "packs", game / "resourcepacks");
    fs::create_symlink(elsewhere.path() / "secret.txt", game / "config" / "secret.txt");
    fs::create_symlink(elsewhere.path() / "packs", game / "saves" / "World" / "packs");
  }
  // Rewrites the whole file, so a test can call it again to replace the list from SetUp.
  void components(const nlohmann::json& list) {
    write_text(prism / "mmc-pack.json", nlohmann::json{{"formatVersion", 1}, {"components", list}}.dump());
  }
};

TEST_F(PrismImport, AFabricInstanceArrivesWithItsModsAndSettingsAndNoLinkIsFollowed) {
  auto imported = content::import_instance(library, prism);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ(imported->name, "Cobble Days");
  EXPECT_EQ(imported->version, "1.20.1");
  EXPECT_EQ(imported->loader, "fabric");
  EXPECT_EQ(imported->loader_version, "0.15.11");
  EXPECT_EQ(mod_files(imported->mods), (std::set<std::string>{"old.jar (off)", "sodium.jar"}));
  // The dump fixes both the values and the key order. For a jar without catalogue data, the name
  // is the file name without ".jar" and the version is "local". Index 1 relies on old.jar being
  // recorded before sodium.jar.
  EXPECT_EQ(imported->mods[1].dump(),
            R"({"id":"local-sodium.jar","name":"sodium","version":"local","fileName":"sodium.jar",)"
            R"("source":"local","enabled":true})");

  const fs::path copy = library.instance_folder(imported->id);
  EXPECT_EQ(read_text(copy / "mods" / "old.jar.disabled"), "old");
  EXPECT_EQ(read_text(copy / "config" / "sodium.json"), "{}");
  EXPECT_EQ(read_text(copy / "saves" / "World" / "level.dat"), "level");
  EXPECT_EQ(read_text(copy / "options.txt"), "fov:90");
  // A complete listing, so the resourcepacks link and the logs folder would both show up here if
  // they were copied. The next two checks do the same for the links deeper down.
  EXPECT_EQ(testing::folder_names(copy),
            (std::vector<std::string>{"config", "instance.json", "mods", "options.txt", "saves"}));
  EXPECT_EQ(testing::folder_names(copy / "config"), (std::vector<std::string>{"sodium.json"}));
  EXPECT_EQ(testing::folder_names(copy / "saves" / "World"), (std::vector<std::string>{"level.dat"}));
}

TEST_F(PrismImport, AnInstanceWithoutWhatEmberwickRunsIsRefusedAndLeavesNothing) {
  const auto before = instance_folders();
  const struct {
    nlohmann::json components;
    std::string message;
  } cases[] = {
      {{{{"uid", "net.minecraft"}, {"version", "1.12.2"}},
        {{"uid", "com.mumfrey.liteloader"}, {"version", "1.12.2"}, {"cachedName", "LiteLoader"}}},
       "Cannot import: this instance uses LiteLoader (com.mumfrey.liteloader), which Emberwick does not support"},
      {{{{"uid", "net.fabricmc.fabric-loader"}, {"version", "0.15.11"}}},
       "Cannot import: mmc-pack.json does not say which Minecraft version the instance runs"},
  };
  // Each pass replaces mmc-pack.json only, so the component list alone decides the message. The
  // first case has a game version but an unsupported loader; the second has a supported loader but
  // no game version.
  for (const auto& c : cases) {
    components(c.components);
    auto imported = content::import_instance(library, prism);
    ASSERT_FALSE(imported);
    EXPECT_EQ(imported.error(), c.message);
  }
  // With the component list gone, the rest of the folder still looks like an instance, and the
  // import must name the missing file instead of guessing a version.
  fs::remove(prism / "mmc-pack.json");
  auto imported = content::import_instance(library, prism);
  ASSERT_FALSE(imported);
  EXPECT_NE(imported.error().find("has no mmc-pack.json"), std::string::npos) << imported.error();
  EXPECT_EQ(instance_folders(), before);
  EXPECT_EQ(instance_count(), 1u);
}

}  // namespace
}  // namespace emberwick
