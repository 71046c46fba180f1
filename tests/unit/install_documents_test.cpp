// Reading the services' documents: the version manifest, the Fabric loader
// list, version documents, asset indexes and Fabric launch profiles, real
// ones from tests/fixtures and small broken ones.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "launcher/assets.hpp"
#include "launcher/loaders/maven.hpp"
#include "launcher/loaders/profile.hpp"
#include "launcher/version.hpp"
#include "minecraft/catalogue.hpp"
#include "platform/profile.hpp"
#include "support/temp_home.hpp"

namespace emberwick::launcher {
namespace {

// Reads the file in binary mode so that the parsers get its bytes unchanged. A missing file is
// reported with EXPECT because ASSERT cannot be used in a function that returns a value; the
// caller then goes on with an empty string.
std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(EMBERWICK_TEST_FIXTURES) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Parsing throws on malformed text, so a missing or damaged fixture ends the calling test here
// instead of reaching its checks.
nlohmann::json fixture_json(const std::string& relative) { return nlohmann::json::parse(fixture(relative)); }

TEST(VersionManifest, ReadsTheRealManifestAndKeepsReleasesInOrder) {
  auto manifest = minecraft::parse_version_manifest(fixture("mojang/version_manifest_v2.json"));
  // The text after << is evaluated on failure alone, so error() is not called on a result that
  // holds a value.
  ASSERT_TRUE(manifest) << manifest.error();
  EXPECT_EQ(manifest->latest.release, "1.21.1");
  EXPECT_EQ(manifest->latest.snapshot, "24w34a");
  ASSERT_EQ(manifest->versions.size(), 766u);
  EXPECT_EQ(manifest->versions[0].id, "24w34a");
  EXPECT_EQ(manifest->versions[0].releaseTime, "2024-08-21T14:14:13+00:00");
  // Comparing the dumped text pins the order of the keys as well as their values. A plain
  // nlohmann::json object sorts its keys and would put releaseTime before type, so to_json() has
  // to build a type that keeps insertion order.
  EXPECT_EQ(manifest->versions[0].to_json().dump(),
            R"({"id":"24w34a","type":"snapshot","url":"https://piston-meta.mojang.com/v1/packages/)"
            R"(17e3b903641353554e4b1728df2b62b97562d0ab/24w34a.json","releaseTime":"2024-08-21T14:14:13+00:00"})");
}

TEST(VersionManifest, AnyIncompleteOrMistypedEntrySpoilsTheWholeDocument) {
  nlohmann::json manifest = fixture_json("mojang/version_manifest_v2.json");
  // Each case damages one place in the real manifest; names is the path that the error text has to
  // contain, so that a failure can be traced to the exact member.
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    const char* names;
  };
  // The damaged entries sit at different depths of the list: one bad entry at index 500 is enough
  // to refuse all 766, so the reader may neither skip it nor stop checking early.
  const Case cases[] = {
      {"entry without releaseTime", [](auto& m) { m["versions"][500].erase("releaseTime"); },
       "versions[500].releaseTime"},
      {"id as a number", [](auto& m) { m["versions"][3]["id"] = 3; }, "versions[3].id"},
      {"url null", [](auto& m) { m["versions"][1]["url"] = nullptr; }, "versions[1].url"},
      {"no latest", [](auto& m) { m.erase("latest"); }, "latest"},
      {"latest without snapshot", [](auto& m) { m["latest"].erase("snapshot"); }, "latest.snapshot"},
      {"versions not a list", [](auto& m) { m["versions"] = nlohmann::json::object(); }, "versions"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh copy. Without it the damage of earlier cases would pile up,
    // and a later case could fail for the wrong member.
    nlohmann::json broken = manifest;
    c.change(broken);
    auto parsed = minecraft::parse_version_manifest(broken.dump());
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_NE(parsed.error().find(c.names), std::string::npos) << c.what << ": " << parsed.error();
  }
  auto syntax = minecraft::parse_version_manifest("{\"latest\": ");
  ASSERT_FALSE(syntax);
  EXPECT_NE(syntax.error().find("line 1, column 12"), std::string::npos) << syntax.error();
}

TEST(FabricLoaderList, KeepsTheServicesOrderAndDropsElementsWithoutALoader) {
  auto real = minecraft::parse_fabric_loader_versions(fixture("fabric/loader-list/1.19.3.trimmed.json"));
  ASSERT_TRUE(real) << real.error();
  ASSERT_EQ(real->size(), 2u);
  EXPECT_EQ((*real)[0].to_json().dump(), R"({"version":"0.14.12","stable":true})");

  // Version has to be a string and the stable key has to be present, but its value may be of the
  // wrong type: "true" as text and null both read as false. So 0.3 is dropped for lacking the key
  // and the numeric version 4 is dropped, while 0.7 stays. The two entries for 0.5 both stay,
  // since duplicates are not merged.
  auto mixed = minecraft::parse_fabric_loader_versions(R"([
    {"loader": {"version": "0.2", "stable": "true"}},
    {"loader": {"version": "0.3"}},
    {"loader": {"version": 4, "stable": true}},
    {"loader": {"version": "0.5", "stable": false}},
    {"intermediary": {}},
    "just text", 7, null,
    {"loader": "0.6"},
    {"loader": {"version": "0.5", "stable": true}},
    {"loader": {"version": "0.7", "stable": null}}
  ])");
  ASSERT_TRUE(mixed) << mixed.error();
  std::vector<std::string> seen;
  for (const auto& loader : *mixed) seen.push_back(loader.to_json().dump());
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"version":"0.2","stable":false})",
                                            R"({"version":"0.5","stable":false})",
                                            R"({"version":"0.5","stable":true})",
                                            R"({"version":"0.7","stable":false})"}));

  // An empty list is a valid answer with no loaders. Odd elements inside a list are skipped, but a
  // document that is not a list, or not JSON, is an error as a whole.
  EXPECT_TRUE(minecraft::parse_fabric_loader_versions("[]")->empty());
  EXPECT_FALSE(minecraft::parse_fabric_loader_versions(R"({"loader": {}})"));
  EXPECT_FALSE(minecraft::parse_fabric_loader_versions("<html>"));
}

TEST(VersionDocument, ReadsTheRealDocumentsOfThreeEras) {
  // The two argument styles tell the eras apart: 1.20.1 has the structured arguments, 1.12.2 the
  // single minecraftArguments string. Both members are optional, and the absent one has to stay
  // empty instead of becoming an empty value.
  auto modern = parse_version_detail(fixture("mojang/versions/1.20.1.json"));
  ASSERT_TRUE(modern) << modern.error();
  EXPECT_EQ(modern->mainClass, "net.minecraft.client.main.Main");
  EXPECT_EQ(modern->libraries.size(), 88u);
  EXPECT_EQ(modern->assetIndex.id, "5");
  EXPECT_TRUE(modern->assetIndex.sha1);
  EXPECT_TRUE(modern->arguments);
  EXPECT_FALSE(modern->minecraftArguments);
  EXPECT_TRUE(modern->downloads.client.url.ends_with("/client.jar"));

  auto older = parse_version_detail(fixture("mojang/versions/1.12.2.json"));
  ASSERT_TRUE(older) << older.error();
  EXPECT_EQ(older->mainClass, "net.minecraft.client.main.Main");
  EXPECT_TRUE(older->minecraftArguments);
  EXPECT_FALSE(older->arguments);
  EXPECT_EQ(older->assetIndex.id, "1.12");

  auto oldest = parse_version_detail(fixture("mojang/versions/1.8.9.json"));
  ASSERT_TRUE(oldest) << oldest.error();
  EXPECT_EQ(oldest->libraries.size(), 37u);
}

// What each platform takes from the real documents: the libraries its rules
// allow, and the native jars of those.
TEST(VersionDocument, RealDocumentsGiveEachPlatformItsLibrariesAndNatives) {
  // The expected natives are a vector, so their order counts too: it is the order of the libraries
  // in the document. The platform is held by reference and has to outlive the table.
  struct Case {
    const char* file;
    const PlatformProfile& platform;
    std::size_t allowed;
    std::vector<std::string> natives;
  };
  // The platforms can take different builds of one library: in 1.12.2 the rules lead macOS to
  // lwjgl-platform 2.9.2 and Linux to 2.9.4. For 1.20.1 the natives are empty because no allowed
  // library yields a jar through native_classifier.
  const Case cases[] = {
      {"1.20.1", macos_profile(), 58, {}},
      {"1.20.1", linux_profile(), 52, {}},
      {"1.12.2",
       macos_profile(),
       36,
       {"org/lwjgl/lwjgl/lwjgl-platform/2.9.2-nightly-20140822/lwjgl-platform-2.9.2-nightly-20140822-natives-osx.jar",
        "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-osx.jar",
        "ca/weblite/java-objc-bridge/1.0.0/java-objc-bridge-1.0.0-natives-osx.jar"}},
      {"1.12.2",
       linux_profile(),
       34,
       {"org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
        "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar",
        "com/mojang/text2speech/1.10.3/text2speech-1.10.3-natives-linux.jar"}},
      {"1.8.9",
       macos_profile(),
       33,
       {"org/lwjgl/lwjgl/lwjgl-platform/2.9.2-nightly-20140822/lwjgl-platform-2.9.2-nightly-20140822-natives-osx.jar",
        "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-osx.jar",
        "tv/twitch/twitch-platform/6.5/twitch-platform-6.5-natives-osx.jar"}},
      {"1.8.9",
       linux_profile(),
       32,
       {"org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
        "net/java/jinput/jinput-platform/2.0.5/jinput-platform-2.0.5-natives-linux.jar"}},
  };
  for (const Case& c : cases) {
    auto detail = parse_version_detail(fixture("mojang/versions/" + std::string(c.file) + ".json"));
    ASSERT_TRUE(detail) << detail.error();
    std::size_t allowed = 0;
    std::vector<std::string> natives;
    for (const Library& library : detail->libraries) {
      // The rules are applied before a native jar is looked up. In the other order, jars of
      // libraries meant for another system could enter the list.
      if (!library_allowed(library, c.platform)) continue;
      ++allowed;
      // A library without downloads still counts as allowed, so this check comes after the count;
      // it just has no native jar to offer.
      if (!library.downloads) continue;
      if (auto native = native_classifier(library, c.platform)) natives.push_back(native->path);
    }
    EXPECT_EQ(allowed, c.allowed) << c.file << " " << c.platform.rule_os_name;
    EXPECT_EQ(natives, c.natives) << c.file << " " << c.platform.rule_os_name;
  }
}

TEST(VersionDocument, RequiredMembersAndUnsignedSizesAreEnforced) {
  const nlohmann::json base = fixture_json("mojang/versions/1.12.2.json");
  // Library 30 carries an artifact and native classifiers.
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    std::optional<std::string> names;  // none: the document still reads
  };
  // The indices depend on this fixture: library 28 has two rules, the second with an os object.
  // Sizes need an explicit check, because a plain nlohmann conversion to an unsigned type would
  // turn -1 into a huge number and cut 1.5 to 1. The sha1 of an artifact or classifier is
  // required, whereas a mistyped sha1 of the asset index is tolerated.
  const Case cases[] = {
      {"artifact without sha1", [](auto& v) { v["libraries"][30]["downloads"]["artifact"].erase("sha1"); },
       "libraries[30].downloads.artifact.sha1"},
      {"classifier without sha1",
       [](auto& v) { v["libraries"][30]["downloads"]["classifiers"]["natives-osx"].erase("sha1"); },
       "libraries[30].downloads.classifiers.natives-osx.sha1"},
      {"client size -1", [](auto& v) { v["downloads"]["client"]["size"] = -1; }, "downloads.client.size"},
      {"client size 1.5", [](auto& v) { v["downloads"]["client"]["size"] = 1.5; }, "downloads.client.size"},
      {"library size as text", [](auto& v) { v["libraries"][0]["downloads"]["artifact"]["size"] = "12"; },
       "libraries[0].downloads.artifact.size"},
      {"no mainClass", [](auto& v) { v.erase("mainClass"); }, "mainClass"},
      {"no client", [](auto& v) { v["downloads"].erase("client"); }, "downloads.client"},
      {"assetIndex without url", [](auto& v) { v["assetIndex"].erase("url"); }, "assetIndex.url"},
      {"rule without action", [](auto& v) { v["libraries"][28]["rules"][0].erase("action"); },
       "libraries[28].rules[0].action"},
      {"os name as a number", [](auto& v) { v["libraries"][28]["rules"][1]["os"]["name"] = 1; },
       "libraries[28].rules[1].os.name"},
      {"natives value as a number", [](auto& v) { v["libraries"][30]["natives"]["osx"] = 1; },
       "libraries[30].natives.osx"},
      {"minecraftArguments as a list", [](auto& v) { v["minecraftArguments"] = nlohmann::json::array(); },
       "minecraftArguments"},
      {"totalSize negative", [](auto& v) { v["assetIndex"]["totalSize"] = -5; }, "assetIndex.totalSize"},
      // Optional members may be null or absent; unknown members are ignored.
      {"downloads null", [](auto& v) { v["libraries"][0]["downloads"] = nullptr; }, std::nullopt},
      {"rules null", [](auto& v) { v["libraries"][28]["rules"] = nullptr; }, std::nullopt},
      {"os arch only", [](auto& v) { v["libraries"][28]["rules"][1]["os"] = {{"arch", "x86"}}; }, std::nullopt},
      {"both argument styles",
       [](auto& v) { v["arguments"] = {{"game", {"--demo", {{"rules", nlohmann::json::array()}}}}}; },
       std::nullopt},
      {"arguments without jvm or game", [](auto& v) { v["arguments"] = nlohmann::json::object(); }, std::nullopt},
      {"sha1 of the index as a number", [](auto& v) { v["assetIndex"]["sha1"] = 5; }, std::nullopt},
      {"unknown member", [](auto& v) { v["somethingNew"] = {1, 2}; }, std::nullopt},
  };
  for (const Case& c : cases) {
    nlohmann::json changed = base;
    c.change(changed);
    auto parsed = parse_version_detail(changed.dump());
    // A case without an expected path has to parse, and the loop then moves on, since there is no
    // error text to look at.
    if (!c.names) {
      EXPECT_TRUE(parsed) << c.what << ": " << parsed.error();
      continue;
    }
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_NE(parsed.error().find(*c.names), std::string::npos) << c.what << ": " << parsed.error();
  }
}

TEST(VersionDocument, ArgumentsKeepEveryValueAndOsRulesWithoutNameAreRead) {
  nlohmann::json doc = fixture_json("mojang/versions/1.12.2.json");
  // In nlohmann's brace syntax a list becomes an object when each of its elements is a pair
  // starting with a string. The value of game starts with a bare string, so it stays a list of
  // two: the text --demo and an object with rules and value.
  doc["arguments"] = {{"game", {"--demo", {{"rules", nlohmann::json::array()}, {"value", "x"}}}}};
  doc["libraries"][28]["rules"][1]["os"] = {{"arch", "x86"}};
  auto parsed = parse_version_detail(doc.dump());
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->arguments->game.size(), 2u);
  EXPECT_EQ(parsed->arguments->game[0], "--demo");
  // The document gave no jvm list, which reads as an empty one and not as an error.
  EXPECT_TRUE(parsed->arguments->jvm.empty());
  EXPECT_TRUE(parsed->minecraftArguments);
  // An os object without a name has to stay distinct from no os at all. A rule with no os applies
  // on every platform, and one refusal that applies is enough to exclude the library.
  const Rule& rule = parsed->libraries[28].rules->at(1);
  ASSERT_TRUE(rule.os);
  EXPECT_FALSE(rule.os->name);
  // [allow, os without a name refusing]: the second rule applies nowhere.
  EXPECT_TRUE(library_allowed(parsed->libraries[28], macos_profile()));
}

TEST(LoadVersionDetail, PrefixesReadAndParseFailures) {
  testing::TempDir dir;
  auto missing = load_version_detail(dir.path() / "nope.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Read version JSON: No such file or directory");
  // Linux lets a directory be opened for reading and fails at the read itself, so the loader has
  // to check the read as well as the opening to report this.
  auto folder = load_version_detail(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Read version JSON: Is a directory");

  nlohmann::json doc = fixture_json("mojang/versions/1.8.9.json");
  doc["libraries"][2]["downloads"]["artifact"].erase("sha1");
  // The stream is a temporary, destroyed at the end of the statement. That flushes and closes the
  // file before load_version_detail opens it.
  std::ofstream(dir.path() / "bad.json") << doc.dump(2);
  auto bad = load_version_detail(dir.path() / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Parse version JSON: missing member libraries[2].downloads.artifact.sha1");

  std::ofstream(dir.path() / "cut.json") << "{\"id\": \"1.8.9\",\n \"mainClass\": ";
  auto cut = load_version_detail(dir.path() / "cut.json");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Parse version JSON: ")) << cut.error();
  EXPECT_NE(cut.error().find("line 2"), std::string::npos) << cut.error();

  std::ofstream(dir.path() / "good.json") << fixture("mojang/versions/1.8.9.json");
  EXPECT_TRUE(load_version_detail(dir.path() / "good.json"));
}

TEST(AssetIndexDocument, ReadsTheRealIndexAndRefusesMistypedObjects) {
  auto index = parse_asset_index(fixture("mojang/assets/indexes/5.json"));
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->objects.size(), 3586u);
  std::uint64_t bytes = 0;
  for (const auto& [name, object] : index->objects) bytes += object.size;
  // The sum covers the size of every object, so a size misread in one of the 3586 entries would
  // show here even though no entry is checked by itself.
  EXPECT_EQ(bytes, 626081602u);

  // Objects are keyed by name, so the error path uses the key, objects.a.size, where the lists
  // above use an index. Hash and objects are required as well; an empty objects member is valid.
  auto negative = parse_asset_index(R"({"objects": {"a": {"hash": "00", "size": -1}}})");
  ASSERT_FALSE(negative);
  EXPECT_NE(negative.error().find("objects.a.size"), std::string::npos) << negative.error();
  EXPECT_FALSE(parse_asset_index(R"({"objects": {"a": {"size": 1}}})"));
  EXPECT_FALSE(parse_asset_index(R"({"virtual": true})"));
  EXPECT_TRUE(parse_asset_index(R"({"objects": {}, "map_to_resources": true})"));
}

TEST(FabricProfileDocument, ReadsTheRealProfile) {
  auto profile = parse_launch_profile(fixture("fabric/profile/fabric-loader-0.14.21-1.20.1.json"));
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  // This has to be an ASSERT: calling back() on an empty vector is undefined, so the test must
  // stop before the next line.
  ASSERT_EQ(profile->libraries.size(), 11u);
  EXPECT_EQ(profile->libraries.back().name, "net.fabricmc:fabric-loader:0.14.21");
  EXPECT_EQ(profile->libraries.back().url, "https://maven.fabricmc.net/");

  // A library may have a null url but needs a name, and mainClass has to be present as a string.
  EXPECT_TRUE(parse_launch_profile(R"({"mainClass": "M", "libraries": [{"name": "a:b:c", "url": null}]})"));
  EXPECT_FALSE(parse_launch_profile(R"({"mainClass": "M", "libraries": [{"url": "x"}]})"));
  EXPECT_FALSE(parse_launch_profile(R"({"mainClass": 1, "libraries": []})"));
  EXPECT_FALSE(parse_launch_profile(R"({"libraries": []})"));
}

TEST(BodyText, DecodesByTheCharsetOfTheContentType) {
  // The result is UTF-8 whatever the input: byte e9 is é in Latin-1 and becomes the two bytes c3
  // a9. With no content type the body is read as UTF-8.
  EXPECT_EQ(decode_body_text("caf\xc3\xa9", std::nullopt), "caf\xc3\xa9");
  EXPECT_EQ(decode_body_text("caf\xe9", std::string("application/json; charset=ISO-8859-1")), "caf\xc3\xa9");
  // The parameter name is matched without regard to case, the space after the semicolon is
  // optional, and quotes around the value are removed.
  EXPECT_EQ(decode_body_text("caf\xe9", std::string("text/plain;Charset=\"latin1\"")), "caf\xc3\xa9");
  // Byte ff cannot occur in UTF-8. It is replaced by U+FFFD, the bytes ef bf bd, and does not fail
  // the whole body, whereas an unknown charset is an error even for plain ASCII text.
  EXPECT_EQ(decode_body_text("bad \xff", std::string("application/json; charset=utf-8")), "bad \xef\xbf\xbd");
  auto unknown = decode_body_text("x", std::string("application/json; charset=no-such-charset"));
  ASSERT_FALSE(unknown);
  EXPECT_NE(unknown.error().find("no-such-charset"), std::string::npos);
}

TEST(PathSegment, LeavesVersionsAloneAndEncodesWhatWouldChangeTheAddress) {
  EXPECT_EQ(minecraft::path_segment("1.20.1"), "1.20.1");
  EXPECT_EQ(minecraft::path_segment("0.14.21+build.1"), "0.14.21%2Bbuild.1");
  // Encoding each slash keeps the text a single segment, so the dots between them can stay as they
  // are. Left alone, the question mark would start a query and the hash a fragment.
  EXPECT_EQ(minecraft::path_segment("1.20/../../x?y#z"), "1.20%2F..%2F..%2Fx%3Fy%23z");
  // A segment of exactly two dots means the parent folder in an address, so here the dots
  // themselves are encoded, unlike those in 1.20.1.
  EXPECT_EQ(minecraft::path_segment(".."), "%2E%2E");
  EXPECT_EQ(minecraft::path_segment("a b"), "a%20b");
}

}  // namespace
}  // namespace emberwick::launcher
