// install_modpack with real .mrpack archives built from published indexes
// (tests/fixtures/modrinth: 128mbpack-0.0.1a from 4194304/128mbpack, a Fabric
// pack; vanilla-pudding-1.0.0-beta5 from EliSauder/vanilla-pudding, a Forge
// pack), served from a loopback server, with override folders added.

#include <gtest/gtest.h>

#include "content/modpack.hpp"
#include "content/pack_files.hpp"
#include "content_support.hpp"
#include "http_server.hpp"
#include "minecraft/paths.hpp"
#include "install_events.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using testing::make_mrpack;
using testing::mod_body;
using testing::read_text;
using testing::write_text;

// Each test gets its own home folder and loopback server and works on one instance called "pack".
// The usual path is install_bytes, which serves an archive and installs it from that address. The
// tests then compare three views of the outcome: the returned mod list, the files on disk under
// mods and its parent, and the requests the server saw.
class ContentModpack : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::HttpServer server;
  const PlatformProfile& platform = current_profile();
  // Members are initialised in declaration order, so home and platform have to stay above this
  // line. The tests reach the instance folder through mods.parent_path().
  fs::path mods = minecraft::get_instance_path("pack", platform) / "mods";

  // Serves under the same path each time, so a test can install several archives in turn and
  // file_requests can still tell the pack from its files. It passes no options; a test that wants
  // events calls install_modpack itself.
  Result<std::vector<content::ModpackMod>> install_bytes(const std::string& mrpack) {
    server.serve("/pack.mrpack", mrpack);
    return content::install_modpack("pack", server.url("/pack.mrpack"), platform);
  }
  // Keeps the order of the result, which the tests compare with the index order.
  static std::vector<std::string> file_names(const std::vector<content::ModpackMod>& mods) {
    std::vector<std::string> names;
    for (const auto& mod : mods) names.push_back(mod.file_name);
    return names;
  }
  // Requests for anything but the pack itself.
  std::size_t file_requests() const {
    // Counts requests and not distinct paths, so fetching one file twice would show up as a wrong
    // total.
    std::size_t count = 0;
    for (const auto& request : server.requests())
      if (request.path != "/pack.mrpack") ++count;
    return count;
  }
};

TEST_F(ContentModpack, InstallsARealFabricPackWithItsOverridesAndARerunDownloadsNothing) {
  auto index = testing::fixture_json("modrinth/128mbpack-0.0.1a.modrinth.index.json");
  const auto expected = testing::serve_index_files(server, index);
  // Fixed by the fixture. The index [3] below and the progress totals depend on there being eight
  // files, hence an assertion that stops the test.
  ASSERT_EQ(expected.size(), 8u);
  const fs::path instance = mods.parent_path();
  // Has to exist before the install, because the pack ships a file at the same path and must not
  // replace it.
  write_text(instance / "saves" / "world" / "level.dat", "the player's world");
  // Two paths appear in both override folders to show which one wins, one entry is a bare
  // directory, one belongs to servers, and two climb out with "..". With its folder prefix
  // removed, "overrides/../escape.txt" would land beside the instance folder.
  const std::string pack = make_mrpack(index, {{"overrides/config/sodium.json", "overrides"},
                                               {"overrides/options.txt", "renderDistance:8"},
                                               {"client-overrides/config/sodium.json", "client-overrides"},
                                               {"overrides/config/", ""},
                                               {"overrides/mods/override-only.jar", "shipped inside the pack"},
                                               {"overrides/saves/world/level.dat", "the pack's world"},
                                               {"overrides/saves/new/level.dat", "a world of the pack"},
                                               {"client-overrides/saves/new/level.dat", "the client's world"},
                                               {"server-overrides/server.properties", "motd=server only"},
                                               {"overrides/../escape.txt", "outside"},
                                               {"client-overrides/config/../../../escape.txt", "outside"}});

  testing::RecordingSink sink;
  server.serve("/pack.mrpack", pack);
  auto result = content::install_modpack("pack", server.url("/pack.mrpack"), platform, {.events = &sink});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(file_names(*result), expected) << "only the index's mods are listed, in index order";
  EXPECT_EQ((*result)[3].name, "fabric-api-0.90.7+1.20.2");
  // The name comes before file_name, which is not alphabetical order, so to_json has to keep the
  // order of insertion.
  EXPECT_EQ((*result)[3].to_json().dump(),
            R"({"name":"fabric-api-0.90.7+1.20.2","file_name":"fabric-api-0.90.7+1.20.2.jar"})");
  for (const auto& name : expected) EXPECT_EQ(read_text(mods / name), mod_body(name)) << name;
  // One request for each of the eight files: nothing is fetched twice.
  EXPECT_EQ(file_requests(), 8u);

  // Placed in mods/ like the others, though the returned list leaves it out because it is not in
  // the index.
  EXPECT_EQ(read_text(mods / "override-only.jar"), "shipped inside the pack");
  // Both folders ship this path, so client-overrides has to be applied after overrides.
  EXPECT_EQ(read_text(instance / "config" / "sodium.json"), "client-overrides");
  EXPECT_EQ(read_text(instance / "options.txt"), "renderDistance:8");
  EXPECT_EQ(read_text(instance / "saves" / "world" / "level.dat"), "the player's world");
  // Protection of saves/ covers files that were there before the install. This world was new, so
  // the client's copy may still replace the one that overrides wrote a moment earlier in the same
  // run.
  EXPECT_EQ(read_text(instance / "saves" / "new" / "level.dat"), "the client's world");
  EXPECT_FALSE(fs::exists(instance / "server.properties"));
  EXPECT_FALSE(fs::exists(instance.parent_path() / "escape.txt"));
  EXPECT_FALSE(fs::exists(instance / "escape.txt"));
  EXPECT_EQ(testing::folder_names(instance),
            (std::vector<std::string>{"config", "emberwick-pack-files.json", "mods", "options.txt", "saves",
                                      "varnock-launcher-pack.json"}))
      << "nothing else is left in the instance folder";
  auto placed = content::parse_pack_files(read_text(instance / content::kPackFilesRecord));
  // Eight index files plus four overrides: override-only.jar, config/sodium.json, options.txt and
  // saves/new/level.dat. Paths shipped by both override folders count once; the directory, the
  // server file, the escaping paths and the player's world do not count.
  EXPECT_EQ(placed.size(), 12u) << "the index's files and every override written";
  // Keys are paths relative to the instance with forward slashes, and values are the SHA-1 of the
  // content in hex. A modpack update compares against these to tell the pack's files from edited
  // ones.
  EXPECT_EQ(placed.at("mods/" + expected[3]), sha1_hex(mod_body(expected[3])));
  EXPECT_EQ(placed.at("config/sodium.json"), sha1_hex("client-overrides")) << "the bytes as finally written";
  EXPECT_EQ(placed.at("saves/new/level.dat"), sha1_hex("the client's world"));
  EXPECT_FALSE(placed.contains("saves/world/level.dat")) << "the player's world was not written";
  EXPECT_EQ(content::stored_loader_version(instance, launcher::Loader::Fabric), "0.14.24");

  std::vector<std::string> messages;
  for (const auto& [name, payload] : sink.events()) {
    // Stops at the first event of another kind, before at() could throw on a payload without these
    // keys.
    ASSERT_EQ(name, "modpack-progress");
    EXPECT_EQ(payload.at("instance_id"), "pack");
    messages.push_back(payload.at("message"));
  }
  // The counter starts at 0 and rises by one per file, even though files may finish in a different
  // order. Overrides are not part of the total.
  EXPECT_EQ(messages, (std::vector<std::string>{"Downloading modpack...", "Files: 0/8", "Files: 1/8", "Files: 2/8",
                                                "Files: 3/8", "Files: 4/8", "Files: 5/8", "Files: 6/8", "Files: 7/8",
                                                "Files: 8/8", "Extracting overrides..."}));
  // Event 0 is the download message and events 1 to 9 are "Files: 0/8" to "Files: 8/8", so
  // position 9 is the last count. Its progress is 8/8, written as 1.0 because it is a
  // floating-point value.
  EXPECT_EQ(sink.events()[9].second.dump(),
            R"({"current":8,"instance_id":"pack","message":"Files: 8/8","progress":1.0,"stage":"downloading","total":8})");

  // Forgets the first run's requests; otherwise its eight downloads would be in the count expected
  // to be 0 below.
  server.reset();
  // Stands for a setting changed between the runs. Installing again puts the pack's value back,
  // whereas update_modpack leaves options.txt alone.
  write_text(instance / "options.txt", "renderDistance:16");
  auto again = install_bytes(pack);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(file_names(*again), expected);
  EXPECT_EQ(file_requests(), 0u) << "present files are listed without a download";
  EXPECT_EQ(read_text(instance / "options.txt"), "renderDistance:8") << "the pack's settings win outside saves/";
  // The pack's world is there already, so this run did not write it.
  placed.erase("saves/new/level.dat");
  // The maps are compared whole, so eleven of the twelve entries have to remain with the same
  // digests: the rerun may neither forget a file it did not download nor claim the world it left
  // alone.
  EXPECT_EQ(content::parse_pack_files(read_text(instance / content::kPackFilesRecord)), placed)
      << "files already there with the index's bytes are still the pack's";
}

TEST_F(ContentModpack, InstallsARealForgePackManyFilesAtOnceLeavingOutServerOnlyFiles) {
  auto index = testing::fixture_json("modrinth/vanilla-pudding-1.0.0-beta5.modrinth.index.json");
  // The names come in index order. The install has to return that order too, although its parallel
  // downloads can finish in another.
  auto expected = testing::serve_index_files(server, index);
  ASSERT_EQ(expected.size(), 174u);
  // The one file the index marks as unsupported on clients.
  std::string server_only;
  // The path starts with "mods/", five characters, so substr(5) leaves the bare file name. The
  // entry is const, so reading env by operator[] requires the key to be present in each entry of
  // the fixture.
  for (const auto& entry : index["files"])
    if (entry["env"]["client"] == "unsupported") server_only = entry["path"].get<std::string>().substr(5);
  ASSERT_FALSE(server_only.empty());
  // Leaves 173 of the 174 names without disturbing their order. With an empty name nothing would
  // be erased, which is why the assertion comes first.
  std::erase(expected, server_only);

  // Holds each response open for a while. Over loopback a request could otherwise finish before
  // the next one starts, and the peak measured below would say little about the limit.
  server.set_latency(std::chrono::milliseconds(20));
  auto result = install_bytes(make_mrpack(index));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(file_names(*result), expected);
  EXPECT_EQ(testing::folder_names(mods).size(), 173u);
  EXPECT_EQ(file_requests(), 173u);
  // 173 files are enough to fill 50 slots more than three times. The lower bound stays at 40 to
  // leave room for downloads that start late on a busy machine.
  EXPECT_GE(server.max_in_flight(), 40) << "the files are fetched side by side";
  EXPECT_LE(server.max_in_flight(), 51) << "50 files and the pack at most";
  // The pack is for Forge, so asking for a Fabric version has to give nothing instead of a version
  // of the wrong loader.
  EXPECT_EQ(content::stored_loader_version(mods.parent_path(), launcher::Loader::Fabric), std::nullopt);
}

// Builds one index in which each entry exercises a single rule, installs it once, and then checks
// the list, the folders, the record and the request log. No entry may fail the install: a bad one
// is left out of the result and the rest go on.
TEST_F(ContentModpack, EachEntryIsTriedAddressByAddressAndFailuresAreSilent) {
  server.status("/gone.jar", 404);
  server.serve("/second.jar", "from the second address");
  server.serve("/good.jar", "good");
  server.serve("/nested.jar", mod_body("nested.jar"));
  server.serve("/twice.jar.jar", "twice");
  server.serve("/config.toml", "config");
  server.serve("/server-only.jar", "server only");
  // Cuts the ten-byte body to 3 bytes, for a transfer that breaks off after a successful status.
  server.short_body("/cut.jar", "whole body", 3);
  // Nothing is expected to listen on port 1, so this address fails on connecting and not with an
  // HTTP status.
  const std::string closed = "http://127.0.0.1:1/x.jar";
  const fs::path instance = mods.parent_path();
  // Written before the install and different from what the index entry offers, so an overwrite
  // would be visible.
  write_text(mods / "present.jar", "the user's own copy");
  // Without a digest the entry has no hashes at all and any complete body is accepted. With one,
  // the SHA-512 beside it is malformed on purpose: it has to be ignored, or nested.jar and
  // checked.jar could not be installed.
  auto entry = [](std::string path, nlohmann::json downloads, std::optional<std::string> sha1 = std::nullopt) {
    nlohmann::json e{{"path", std::move(path)}, {"downloads", std::move(downloads)}};
    if (sha1) e["hashes"] = {{"sha1", *sha1}, {"sha512", "not a digest, so not checked"}};
    return e;
  };
  nlohmann::json index{{"formatVersion", 1}, {"game", "minecraft"}, {"files", nlohmann::json::array()}};
  auto& files = index["files"];
  // Folders below mods/ are dropped, so this file ends up as mods/nested.jar.
  files.push_back(entry("mods/deep/er/nested.jar", {server.url("/nested.jar")}, sha1_hex(mod_body("nested.jar"))));
  files.push_back(entry("config/mod.toml", {server.url("/config.toml")}));
  files.push_back(entry("resourcepacks/pack.zip", {server.url("/good.jar")}));
  // The first address answers 404 and the second is not a string; both are passed over to reach
  // the third.
  files.push_back(entry("mods/fallback.jar", {server.url("/gone.jar"), 42, server.url("/second.jar")}));
  // Five ways to fail: an error status, a refused connection, a scheme that is not HTTP, a short
  // body and a null.
  files.push_back(entry("mods/never.jar", {server.url("/gone.jar"), closed, "file:///etc/hostname",
                                           server.url("/cut.jar"), nullptr}));
  files.push_back(entry("mods/no-addresses.jar", nlohmann::json::array()));
  // Passed without braces, so downloads is a plain string. In braces it would become an array of
  // one, as in the other entries.
  files.push_back(entry("mods/not-an-array.jar", server.url("/good.jar")));
  // The first address works but its body has the wrong SHA-1, so "good" has to come from the
  // second.
  files.push_back(entry("mods/checked.jar", {server.url("/second.jar"), server.url("/good.jar")}, sha1_hex("good")));
  // The only address delivers a body with another digest, so the entry ends without a file.
  files.push_back(entry("mods/mismatch.jar", {server.url("/good.jar")}, sha1_hex("something else")));
  // A SHA-512 that the first address's body does not have sends the file
  // to its second address; the first body never reaches the mods folder.
  auto sha512_checked = entry("mods/sha512.jar", {server.url("/good.jar"), server.url("/second.jar")});
  sha512_checked["hashes"] = {{"sha512", sha512_hex("from the second address")}};
  files.push_back(sha512_checked);
  auto server_only = entry("mods/server-only.jar", {server.url("/server-only.jar")});
  server_only["env"] = {{"client", "unsupported"}, {"server", "required"}};
  files.push_back(server_only);
  // Has no digest to compare with, so the file already in place is listed as it is and the address
  // is not used to replace it.
  files.push_back(entry("mods/present.jar", {server.url("/good.jar")}));
  files.push_back(entry("mods/twice.jar.jar", {server.url("/twice.jar.jar")}));
  // Paths that end in no file name, climb out, are absolute, or contain empty or "." parts. Their
  // address serves a good body, so only the path can be the reason that nothing is written.
  for (const char* hostile : {"mods/..", "mods/", "mods/a/.", "mods/sub/..", "config/../../outside.toml",
                              "/etc/absolute.toml", "shaderpacks//double.zip", "./config/dot.toml", ""})
    files.push_back(entry(hostile, {server.url("/good.jar")}));
  // Starts with "mods/" and ends in a usable name. Since just the last part is kept, it is
  // installed as mods/escape.jar and cannot climb anywhere.
  files.push_back(entry("mods/../../../escape.jar", {server.url("/good.jar")}));
  // The leading slash means the path does not start with "mods/", so it gets no such treatment and
  // is refused.
  files.push_back(entry("/mods/absolute.jar", {server.url("/good.jar")}));
  // This entry and the next have the wrong JSON types. They have to be skipped without an
  // exception that would end the whole install.
  files.push_back("not an object");
  files.push_back({{"path", 5}, {"downloads", {server.url("/good.jar")}}});

  auto result = install_bytes(make_mrpack(index));
  ASSERT_TRUE(result) << result.error();
  // Index order, limited to files in mods/ that are present at the end. The config file and the
  // resource pack are installed but not listed.
  EXPECT_EQ(file_names(*result), (std::vector<std::string>{"nested.jar", "fallback.jar", "checked.jar", "sha512.jar",
                                                           "present.jar", "twice.jar.jar", "escape.jar"}));
  EXPECT_EQ((*result)[0].name, "nested");
  // Both ".jar" endings are removed for the name, while the file name keeps them.
  EXPECT_EQ((*result)[5].name, "twice");

  EXPECT_EQ(read_text(mods / "fallback.jar"), "from the second address");
  EXPECT_EQ(read_text(mods / "checked.jar"), "good") << "a digest mismatch moves on to the next address";
  EXPECT_EQ(read_text(mods / "sha512.jar"), "from the second address");
  EXPECT_EQ(read_text(mods / "present.jar"), "the user's own copy");
  EXPECT_EQ(read_text(mods / "escape.jar"), "good");
  EXPECT_EQ(testing::folder_names(mods),
            (std::vector<std::string>{"checked.jar", "escape.jar", "fallback.jar", "nested.jar", "present.jar",
                                      "sha512.jar", "twice.jar.jar"}))
      << "failed entries leave no file behind, skipped ones write nothing";
  EXPECT_EQ(read_text(instance / "config" / "mod.toml"), "config") << "files outside mods/ keep their paths";
  EXPECT_EQ(read_text(instance / "resourcepacks" / "pack.zip"), "good");
  // There is no shaderpacks folder, so the entry with the double slash was refused before its
  // directory was made.
  EXPECT_EQ(testing::folder_names(instance),
            (std::vector<std::string>{"config", "emberwick-pack-files.json", "mods", "resourcepacks",
                                      "varnock-launcher-pack.json"}));
  const auto placed = content::parse_pack_files(read_text(instance / content::kPackFilesRecord));
  EXPECT_TRUE(placed.contains("mods/checked.jar"));
  EXPECT_FALSE(placed.contains("mods/present.jar")) << "the player's own copy is not the pack's";
  EXPECT_FALSE(placed.contains("mods/never.jar"));
  // The entry "./config/dot.toml" would have ended up in this folder.
  EXPECT_EQ(testing::folder_names(instance / "config"), (std::vector<std::string>{"mod.toml"}));
  EXPECT_TRUE(server.requests_for("/server-only.jar").empty()) << "a file for servers only is not fetched";
  EXPECT_FALSE(server.requests_for("/cut.jar").empty()) << "every address of a failing entry was tried";
  EXPECT_FALSE(fs::exists(mods.parent_path().parent_path() / "escape.jar"));
  // In "config/../../outside.toml" the first ".." leads back to the instance and the second to its
  // parent, which is the folder looked at here.
  EXPECT_FALSE(fs::exists(mods.parent_path().parent_path() / "outside.toml"));
}

// An empty array is a valid pack, unlike a missing or mistyped "files", which fails with "No files
// in index". The mods folder is created even with nothing to put in it.
TEST_F(ContentModpack, AnEmptyFilesArrayInstallsNothing) {
  auto result = install_bytes(make_mrpack({{"files", nlohmann::json::array()}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(fs::is_directory(mods));
}

TEST_F(ContentModpack, PackFailuresBeforeTheFileLoopFailTheCommand) {
  // Pairs of archive bytes and the start of the expected error. The index has to be at the top of
  // the archive under its exact lower-case name. Broken JSON is a parse failure, but a byte that
  // is not valid UTF-8 counts as a read failure. Valid JSON without an array under "files" gets
  // the last message, whatever its outer type.
  const std::vector<std::pair<std::string, std::string>> archives = {
      {"this is not a zip archive", "Zip open failed: "},
      {"", "Zip open failed: "},
      {testing::make_zip({{"pack/modrinth.index.json", "{}"}, {"MODRINTH.INDEX.JSON", "{}"}}),
       "modrinth.index.json not found in mrpack"},
      {testing::make_zip({{"modrinth.index.json", "{\"files\": ["}}), "Index parse failed: "},
      {testing::make_zip({{"modrinth.index.json", "{\"files\": [\"\xff\"]}"}}), "Index read failed: "},
      {testing::make_zip({{"modrinth.index.json", R"({"files": {"path": "mods/a.jar"}})"}}), "No files in index"},
      {testing::make_zip({{"modrinth.index.json", R"({"formatVersion": 1})"}}), "No files in index"},
      {testing::make_zip({{"modrinth.index.json", R"([])"}}), "No files in index"},
  };
  for (const auto& [bytes, message] : archives) {
    auto result = install_bytes(bytes);
    ASSERT_FALSE(result) << message;
    EXPECT_TRUE(result.error().starts_with(message)) << result.error();
    if (message == "Zip open failed: ") {
      // The prefix alone would pass starts_with, so the length shows that a cause was added.
      EXPECT_GT(result.error().size(), message.size()) << "the reader's text follows";
    }
  }

  server.status("/missing.mrpack", 404);
  EXPECT_EQ(content::install_modpack("pack", server.url("/missing.mrpack"), platform).error(),
            "Mrpack HTTP 404 Not Found");
  // The status is fine but the body ends after 10 bytes, which is reported apart from a failed
  // download.
  server.short_body("/cut.mrpack", make_mrpack({{"files", nlohmann::json::array()}}), 10);
  EXPECT_TRUE(content::install_modpack("pack", server.url("/cut.mrpack"), platform).error().starts_with(
      "Mrpack read failed: "));
  // None of these gets as far as an HTTP response, so they share one message.
  for (const char* address : {"http://127.0.0.1:1/p.mrpack", "file:///etc/hostname", "not an address"})
    EXPECT_TRUE(content::install_modpack("pack", address, platform).error().starts_with("Mrpack download failed: "))
        << address;

  // A regular file sits where the instance folder belongs, so creating mods/ below it fails. The
  // address still serves the table's last archive, whose index has no files; getting the mkdir
  // error shows that the folder is made before the index is judged.
  write_text(home.data_dir() / "instances" / "blocked", "in the way");
  EXPECT_EQ(content::install_modpack("blocked", server.url("/pack.mrpack"), platform).error(),
            "mkdir failed: Not a directory");
  // As a folder name, ".." would point to the parent of the instances folder.
  EXPECT_TRUE(content::install_modpack("..", server.url("/pack.mrpack"), platform).error().starts_with(
      "Invalid instance id"));
}

// A pack of a few dozen kilobytes whose index expands beyond the bound is
// refused after reading only that much; the downloaded pack, kept in a
// file rather than in memory, is gone afterwards either way.
TEST_F(ContentModpack, AnIndexBeyondItsBoundIsRefusedAndThePackFileGoes) {
  testing::TempDir tmp;
  // Points temporary files at an empty folder so that leftovers can be seen. Locals are destroyed
  // in reverse order, so this must stay below tmp, whose path it uses.
  testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  // 64 MiB is 67,108,864 bytes, and the padding alone is one more. The text would be valid JSON
  // with an empty array, so size is the only ground for refusing it.
  const std::string index = "{\"files\": [" + std::string((64u << 20) + 1, ' ') + "]}";
  const std::string pack = testing::make_zip({{"modrinth.index.json", index}});
  // Shows that the bound is on the expanded size: the archive itself is below 1 MiB.
  ASSERT_LT(pack.size(), 1u << 20);
  auto result = install_bytes(pack);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Index read failed: the index is larger than 64 MiB");
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  // The successful path has to clean up as well, not just the early return on an error.
  ASSERT_TRUE(install_bytes(make_mrpack({{"files", nlohmann::json::array()}})));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(ContentModpack, ADamagedIndexMemberFailsToRead) {
  nlohmann::json index{{"files", nlohmann::json::array()}};
  // Fifty different paths make the compressed data long enough to hold the damaged range, which
  // ends 30 bytes in.
  for (int i = 0; i < 50; ++i) index["files"].push_back({{"path", "config/" + std::to_string(i)}});
  std::string pack = make_mrpack(index);
  // Damage the middle of the index's compressed data, found from its local
  // header: 30 fixed bytes, then the name and the extra field.
  ASSERT_EQ(pack.compare(0, 4, "PK\x03\x04"), 0);
  // The lengths are two-byte little-endian fields at offsets 26 and 28. The casts keep bytes above
  // 127 from turning negative. For "modrinth.index.json" the bytes 0x13 0x00 give 19, so without
  // an extra field the data begins at 30 + 19 = 49.
  const auto name_length = static_cast<unsigned char>(pack[26]) | static_cast<unsigned char>(pack[27]) << 8;
  const auto extra_length = static_cast<unsigned char>(pack[28]) | static_cast<unsigned char>(pack[29]) << 8;
  const std::size_t data = 30 + name_length + extra_length;
  // Changes twenty bytes, since XOR with a nonzero value alters each of them. The headers and the
  // archive's length stay intact, so the archive still opens and the failure appears only on
  // reading the member.
  for (std::size_t i = data + 10; i < data + 30; ++i) pack[i] = static_cast<char>(pack[i] ^ 0x5a);
  auto result = install_bytes(pack);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Index read failed: ")) << result.error();
  EXPECT_GT(result.error().size(), std::string("Index read failed: ").size());
}

}  // namespace
}  // namespace emberwick
