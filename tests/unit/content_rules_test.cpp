// The pure rules of the content commands: display names, which folder
// entries count as packs, the last component of an import path, the
// catalogue's project-versions address and the choice of a version's file.

#include <gtest/gtest.h>

#include "content/modpack.hpp"
#include "content/catalogue.hpp"
#include "content/fabric_api.hpp"
#include "content/resource_packs.hpp"

namespace emberwick {
namespace {

using namespace content;

// All ".zip" endings go first, then all ".jar" endings, and the first step is not repeated. So
// "pack.jar.zip" becomes "pack.jar" and then "pack", while "pack.zip.jar" loses only ".jar" and
// stops at "pack.zip". Case matters, and a bare ".zip" leaves an empty name.
TEST(ContentNames, TexturePackDisplayNamesDropZipThenJarEndings) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pack.zip", "pack"},       {"pack.zip.zip", "pack"}, {"pack.jar.zip", "pack"},
      {"pack.zip.jar", "pack.zip"}, {".zip", ""},          {"Pack.ZIP", "Pack.ZIP"},
      {"readme.txt", "readme.txt"}, {"a.jar.jar", "a"},
  };
  for (const auto& [file, shown] : cases) EXPECT_EQ(texture_pack_display_name(file), shown) << file;
}

// Only ".jar" at the very end is removed, as often as it occurs, so the dots inside version
// numbers survive.
TEST(ContentNames, ModNamesDropEveryJarEnding) {
  EXPECT_EQ(mod_display_name("sodium-0.5.jar"), "sodium-0.5");
  EXPECT_EQ(mod_display_name("twice.jar.jar"), "twice");
  EXPECT_EQ(mod_display_name("fabric-api-0.90.7+1.20.2.jar"), "fabric-api-0.90.7+1.20.2");
  EXPECT_EQ(mod_display_name("not-a-jar.zip"), "not-a-jar.zip");
  EXPECT_EQ(mod_display_name("upper.JAR"), "upper.JAR");
}

// Unlike a mod file, a pack needs nothing in front of its ending: ".zip" alone counts.
TEST(ContentNames, OnlyExactZipAndJarEndingsArePacks) {
  for (const char* name : {"pack.zip", "old.jar", ".zip", "x.txt.jar"}) EXPECT_TRUE(is_texture_pack_name(name)) << name;
  for (const char* name : {"Pack.ZIP", "notes.txt", "zip", "pack.zip.disabled", "a.Jar"})
    EXPECT_FALSE(is_texture_pack_name(name)) << name;
}

// Trailing slashes and a final "." are skipped, so "/home/u/packs//." still gives "packs". A path
// ending in ".." gives nothing, since its text does not show which folder it names; a ".." earlier
// on does no harm.
TEST(ContentNames, LastComponentOfAnImportPath) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/home/u/packs/faithful.zip", "faithful.zip"},
      {"/home/u/packs/", "packs"},
      {"/home/u/packs//.", "packs"},
      {"relative.zip", "relative.zip"},
      {"../up/x.jar", "x.jar"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"///", std::nullopt},
      {".", std::nullopt},
      {"/home/u/..", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& [path, last] : cases) EXPECT_EQ(last_component(path), last) << path;
}

// Each list is written as a JSON array inside the query, and an empty list leaves out its key, or
// the whole query if both are empty. Only text is built, so no server is needed.
TEST(ContentModrinth, ProjectVersionsAddressWritesTheArraysAsText) {
  Endpoints endpoints;
  endpoints.modrinth_api = "http://127.0.0.1:9";
  EXPECT_EQ(project_versions_url(endpoints.modrinth_api, kFabricApiProject, {"1.21.1"}, {"fabric"}),
            R"(http://127.0.0.1:9/v2/project/P7dR8mSH/version?game_versions=["1.21.1"]&loaders=["fabric"])");
  EXPECT_EQ(project_versions_url(endpoints.modrinth_api, "abc", {}, {}),
            "http://127.0.0.1:9/v2/project/abc/version");
  EXPECT_EQ(project_versions_url(endpoints.modrinth_api, "abc", {}, {"quilt"}),
            R"(http://127.0.0.1:9/v2/project/abc/version?loaders=["quilt"])");
}

TEST(ContentModrinth, AGameVersionCannotAddQueryKeysOrEndTheQuery) {
  Endpoints endpoints;
  endpoints.modrinth_api = "https://api.example";
  // The "&" and "#" are percent-encoded because they would start a new key or end the query. The
  // quotes get JSON's backslash, so the value also stays a single string within the array.
  EXPECT_EQ(project_versions_url(endpoints.modrinth_api, "p", {"1.20&loaders=[\"forge\"]#x"}, {}),
            R"(https://api.example/v2/project/p/version?game_versions=["1.20%26loaders=[\"forge\"]%23x"])");
  // The percent sign itself has to be encoded, or "%2" could be read as the start of an escape:
  // "1%2+1" becomes "1%252%2B1". A bare plus might be decoded as a space.
  EXPECT_EQ(project_versions_url(endpoints.modrinth_api, "p", {"1%2+1"}, {}),
            R"(https://api.example/v2/project/p/version?game_versions=["1%252%2B1"])");
}

TEST(ContentModrinth, TheFirstPrimaryFileIsChosenElseTheFirst) {
  // Only the JSON value true marks a primary file; the text "true" in b.jar and the number 1
  // further down do not. Of the two real ones, c.jar wins by coming first.
  const auto files = nlohmann::json::parse(R"([
      {"filename": "a.jar", "primary": false},
      {"filename": "b.jar", "primary": "true"},
      {"filename": "c.jar", "primary": true},
      {"filename": "d.jar", "primary": true}])");
  EXPECT_EQ(choose_file(files)->at("filename"), "c.jar");
  const auto none_primary = nlohmann::json::parse(R"([{"filename": "a.jar"}, {"filename": "b.jar", "primary": 1}])");
  EXPECT_EQ(choose_file(none_primary)->at("filename"), "a.jar");
  // An empty list gives a null result, so callers must check before using it.
  EXPECT_EQ(choose_file(nlohmann::json::array()), nullptr);
}

// A digest of the wrong type, or hashes of the wrong shape, gives no value and does not throw. The
// text itself is passed on as it is: "ab" is far too short for a SHA-1 and is still returned, so
// its form is not checked here.
TEST(ContentModrinth, Sha1IsTakenOnlyFromAStringUnderHashes) {
  EXPECT_EQ(sha1_of(nlohmann::json::parse(R"({"hashes": {"sha1": "ab"}})")), "ab");
  EXPECT_EQ(sha1_of(nlohmann::json::parse(R"({"hashes": {"sha1": 1}})")), std::nullopt);
  EXPECT_EQ(sha1_of(nlohmann::json::parse(R"({"hashes": ["sha1"]})")), std::nullopt);
  EXPECT_EQ(sha1_of(nlohmann::json::parse(R"({})")), std::nullopt);
}

}  // namespace
}  // namespace emberwick
