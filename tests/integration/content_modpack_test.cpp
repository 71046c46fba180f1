// install_modpack with real .mrpack archives built from published indexes
// (tests/fixtures/modrinth: 128mbpack-0.0.1a from 4194304/128mbpack, a Fabric
// pack; vanilla-pudding-1.0.0-beta5 from EliSauder/vanilla-pudding, a Forge
// pack), served from a loopback server.

#include <gtest/gtest.h>

#include "commands/modpack.hpp"
#include "content_support.hpp"
#include "http_server.hpp"
#include "minecraft/paths.hpp"
#include "support/sha1.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using testing::make_mrpack;
using testing::mod_body;
using testing::read_text;
using testing::write_text;

class ContentModpack : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::HttpServer server;
  const PlatformProfile& platform = current_profile();
  fs::path mods = minecraft::get_instance_path("pack", platform) / "mods";

  Result<std::vector<commands::ModpackMod>> install_bytes(const std::string& mrpack) {
    server.serve("/pack.mrpack", mrpack);
    return commands::install_modpack("pack", server.url("/pack.mrpack"), platform);
  }
  static std::vector<std::string> file_names(const std::vector<commands::ModpackMod>& mods) {
    std::vector<std::string> names;
    for (const auto& mod : mods) names.push_back(mod.file_name);
    return names;
  }
  // Requests for anything but the pack itself.
  std::size_t file_requests() const {
    std::size_t count = 0;
    for (const auto& request : server.requests())
      if (request.path != "/pack.mrpack") ++count;
    return count;
  }
};

TEST_F(ContentModpack, InstallsARealFabricPackInIndexOrderAndARerunDownloadsNothing) {
  auto index = testing::fixture_json("modrinth/128mbpack-0.0.1a.modrinth.index.json");
  const auto expected = testing::serve_index_files(server, index);
  ASSERT_EQ(expected.size(), 8u);
  const std::string pack = make_mrpack(index, {{"overrides/config/sodium.json", "{}"},
                                               {"overrides/mods/override-only.jar", "not installed"}});

  auto result = install_bytes(pack);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(file_names(*result), expected);
  EXPECT_EQ((*result)[3].name, "fabric-api-0.90.7+1.20.2");
  EXPECT_EQ((*result)[3].to_json().dump(),
            R"({"name":"fabric-api-0.90.7+1.20.2","file_name":"fabric-api-0.90.7+1.20.2.jar"})");
  for (const auto& name : expected) EXPECT_EQ(read_text(mods / name), mod_body(name)) << name;
  EXPECT_EQ(testing::folder_names(mods).size(), 8u) << "nothing from the overrides is extracted";
  EXPECT_EQ(file_requests(), 8u);

  server.reset();
  auto again = install_bytes(pack);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(file_names(*again), expected);
  EXPECT_EQ(file_requests(), 0u) << "present files are listed without a download";
}

TEST_F(ContentModpack, InstallsARealForgePackOfOneHundredSeventyFourMods) {
  auto index = testing::fixture_json("modrinth/vanilla-pudding-1.0.0-beta5.modrinth.index.json");
  const auto expected = testing::serve_index_files(server, index);
  ASSERT_EQ(expected.size(), 174u);
  auto result = install_bytes(make_mrpack(index));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(file_names(*result), expected);
  EXPECT_EQ(testing::folder_names(mods).size(), 174u);
}

TEST_F(ContentModpack, EachEntryIsTriedAddressByAddressAndFailuresAreSilent) {
  server.status("/gone.jar", 404);
  server.serve("/second.jar", "from the second address");
  server.serve("/good.jar", "good");
  server.serve("/nested.jar", mod_body("nested.jar"));
  server.serve("/twice.jar.jar", "twice");
  server.serve("/config.toml", "config");
  server.short_body("/cut.jar", "whole body", 3);
  const std::string closed = "http://127.0.0.1:1/x.jar";
  write_text(mods / "present.jar", "the user's own copy");
  auto entry = [](std::string path, nlohmann::json downloads, std::optional<std::string> sha1 = std::nullopt) {
    nlohmann::json e{{"path", std::move(path)}, {"downloads", std::move(downloads)}};
    if (sha1) e["hashes"] = {{"sha1", *sha1}, {"sha512", "not checked"}};
    return e;
  };
  nlohmann::json index{{"formatVersion", 1}, {"game", "minecraft"}, {"files", nlohmann::json::array()}};
  auto& files = index["files"];
  files.push_back(entry("mods/deep/er/nested.jar", {server.url("/nested.jar")}, sha1_hex(mod_body("nested.jar"))));
  files.push_back(entry("config/mod.toml", {server.url("/config.toml")}));
  files.push_back(entry("resourcepacks/pack.zip", {server.url("/good.jar")}));
  files.push_back(entry("mods/fallback.jar", {server.url("/gone.jar"), 42, server.url("/second.jar")}));
  files.push_back(entry("mods/never.jar", {server.url("/gone.jar"), closed, "file:///etc/hostname",
                                           server.url("/cut.jar"), nullptr}));
  files.push_back(entry("mods/no-addresses.jar", nlohmann::json::array()));
  files.push_back(entry("mods/not-an-array.jar", server.url("/good.jar")));
  files.push_back(entry("mods/checked.jar", {server.url("/second.jar"), server.url("/good.jar")}, sha1_hex("good")));
  files.push_back(entry("mods/mismatch.jar", {server.url("/good.jar")}, sha1_hex("something else")));
  files.push_back(entry("mods/present.jar", {server.url("/good.jar")}));
  files.push_back(entry("mods/twice.jar.jar", {server.url("/twice.jar.jar")}));
  for (const char* hostile : {"mods/..", "mods/", "mods/a/.", "mods/sub/.."})
    files.push_back(entry(hostile, {server.url("/good.jar")}));
  files.push_back(entry("mods/../../../escape.jar", {server.url("/good.jar")}));
  files.push_back(entry("/mods/absolute.jar", {server.url("/good.jar")}));
  files.push_back("not an object");
  files.push_back({{"path", 5}, {"downloads", {server.url("/good.jar")}}});

  auto result = install_bytes(make_mrpack(index));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(file_names(*result), (std::vector<std::string>{"nested.jar", "fallback.jar", "checked.jar", "present.jar",
                                                           "twice.jar.jar", "escape.jar"}));
  EXPECT_EQ((*result)[0].name, "nested");
  EXPECT_EQ((*result)[4].name, "twice");

  EXPECT_EQ(read_text(mods / "fallback.jar"), "from the second address");
  EXPECT_EQ(read_text(mods / "checked.jar"), "good") << "a digest mismatch moves on to the next address";
  EXPECT_EQ(read_text(mods / "present.jar"), "the user's own copy");
  EXPECT_EQ(read_text(mods / "escape.jar"), "good");
  EXPECT_EQ(testing::folder_names(mods), (std::vector<std::string>{"checked.jar", "escape.jar", "fallback.jar",
                                                                   "nested.jar", "present.jar", "twice.jar.jar"}))
      << "failed entries leave no file behind, skipped ones write nothing";
  EXPECT_TRUE(server.requests_for("/config.toml").empty());
  EXPECT_EQ(server.requests_for("/cut.jar").size(), 1u) << "every address of a failing entry was tried";
  EXPECT_FALSE(fs::exists(mods.parent_path() / "escape.jar"));
}

TEST_F(ContentModpack, AnEmptyFilesArrayInstallsNothing) {
  auto result = install_bytes(make_mrpack({{"files", nlohmann::json::array()}}));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->empty());
  EXPECT_TRUE(fs::is_directory(mods));
}

TEST_F(ContentModpack, PackFailuresBeforeTheFileLoopFailTheCommand) {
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
      EXPECT_GT(result.error().size(), message.size()) << "the reader's text follows";
    }
  }

  server.status("/missing.mrpack", 404);
  EXPECT_EQ(commands::install_modpack("pack", server.url("/missing.mrpack"), platform).error(),
            "Mrpack HTTP 404 Not Found");
  server.short_body("/cut.mrpack", make_mrpack({{"files", nlohmann::json::array()}}), 10);
  EXPECT_TRUE(commands::install_modpack("pack", server.url("/cut.mrpack"), platform).error().starts_with(
      "Mrpack read failed: "));
  for (const char* address : {"http://127.0.0.1:1/p.mrpack", "file:///etc/hostname", "not an address"})
    EXPECT_TRUE(commands::install_modpack("pack", address, platform).error().starts_with("Mrpack download failed: "))
        << address;

  write_text(home.data_dir() / "instances" / "blocked", "in the way");
  EXPECT_EQ(commands::install_modpack("blocked", server.url("/pack.mrpack"), platform).error(),
            "mkdir failed: Not a directory");
  EXPECT_TRUE(commands::install_modpack("..", server.url("/pack.mrpack"), platform).error().starts_with(
      "Invalid instance id"));
}

// A pack of a few dozen kilobytes whose index expands beyond the bound is
// refused after reading only that much; the downloaded pack, kept in a
// file rather than in memory, is gone afterwards either way.
TEST_F(ContentModpack, AnIndexBeyondItsBoundIsRefusedAndThePackFileGoes) {
  testing::TempDir tmp;
  testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().c_str()};
  const std::string index = "{\"files\": [" + std::string((64u << 20) + 1, ' ') + "]}";
  const std::string pack = testing::make_zip({{"modrinth.index.json", index}});
  ASSERT_LT(pack.size(), 1u << 20);
  auto result = install_bytes(pack);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Index read failed: the index is larger than 64 MiB");
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  ASSERT_TRUE(install_bytes(make_mrpack({{"files", nlohmann::json::array()}})));
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST_F(ContentModpack, ADamagedIndexMemberFailsToRead) {
  nlohmann::json index{{"files", nlohmann::json::array()}};
  for (int i = 0; i < 50; ++i) index["files"].push_back({{"path", "config/" + std::to_string(i)}});
  std::string pack = make_mrpack(index);
  // Damage the middle of the index's compressed data, found from its local
  // header: 30 fixed bytes, then the name and the extra field.
  ASSERT_EQ(pack.compare(0, 4, "PK\x03\x04"), 0);
  const auto name_length = static_cast<unsigned char>(pack[26]) | static_cast<unsigned char>(pack[27]) << 8;
  const auto extra_length = static_cast<unsigned char>(pack[28]) | static_cast<unsigned char>(pack[29]) << 8;
  const std::size_t data = 30 + name_length + extra_length;
  for (std::size_t i = data + 10; i < data + 30; ++i) pack[i] = static_cast<char>(pack[i] ^ 0x5a);
  auto result = install_bytes(pack);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Index read failed: ")) << result.error();
  EXPECT_GT(result.error().size(), std::string("Index read failed: ").size());
}

}  // namespace
}  // namespace emberwick
