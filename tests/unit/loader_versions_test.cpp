// The rules that turn each loader service's answer into the builds a player
// can choose: the Maven metadata reader, which game version a NeoForge or
// Forge build is for, which one is stable, and the order they are shown in.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/loaders/versions.hpp"

namespace emberwick::launcher {
namespace {

// "21.1.100 stable" or "21.1.1-beta": a list as compact text, so a wrong
// order or a wrong flag shows in one line.
std::vector<std::string> shown(const std::vector<LoaderVersion>& versions) {
  std::vector<std::string> out;
  for (const auto& v : versions) out.push_back(v.version + (v.stable ? " stable" : ""));
  return out;
}

// Shaped like the answer of maven.neoforged.net for net/neoforged/neoforge.
const char* const kNeoForgeMetadata = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- written by the repository -->
<metadata modelVersion="1.1.0">
  <groupId>net.neoforged</groupId>
  <artifactId>neoforge</artifactId>
  <version>20.2.3-beta</version>
  <versioning>
    <latest>21.1.100</latest>
    <release>21.1.100</release>
    <versions>
      <version>20.2.3-beta</version>
      <version>
        21.0.0-beta
      </version>
      <!-- <version>21.0.1</version> was withdrawn -->
      <version>21.1.1&amp;x</version>
      <version><![CDATA[21.1.100]]></version>
      <version></version>
    </versions>
    <lastUpdated>20241016182812</lastUpdated>
  </versioning>
</metadata>
)";

// The fixture's list mixes the ways a version can be written: padded with line breaks, with an
// entity, inside CDATA, inside a comment and blank. Trimming, decoding "&amp;" to "&" and skipping
// the last two leaves four versions in document order.
TEST(MavenMetadata, ReadsTheVersionListOnly) {
  auto versions = parse_maven_versions(kNeoForgeMetadata);
  ASSERT_TRUE(versions) << versions.error();
  // Not <latest>, <release> nor the <version> beside <versioning>; blank
  // entries are no versions.
  EXPECT_EQ(*versions, (std::vector<std::string>{"20.2.3-beta", "21.0.0-beta", "21.1.1&x", "21.1.100"}));

  // A list element that is present but empty is a successful answer with no builds, while a
  // document without the element is refused in the next test.
  auto empty = parse_maven_versions("<metadata><versioning><versions/></versioning></metadata>");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
}

TEST(MavenMetadata, RefusesWhatIsNotAVersionList) {
  struct Case {
    std::string text;
    std::string reason;
  };
  // The root takes 10 bytes and is level 1, and each "<a>" takes 3 bytes. The first 31 of them
  // reach level 32, so the 32nd, at byte 10 + 31 * 3 = 103, is the one refused.
  const std::string deep = "<metadata>" + [] {
    std::string tags;
    for (int i = 0; i < 100; ++i) tags += "<a>";
    return tags;
  }();
  // Offsets count from zero and point at the character where the trouble starts. In the mismatched
  // row the opening tags take 10 + 12 + 10 + 9 = 41 bytes and the "1" one more, which puts
  // "</versions>" at byte 42. When the text ends with several elements open, the message names the
  // innermost one.
  const std::vector<Case> cases = {
      {"", "the document holds no elements"},
      {"  <!-- only a comment -->\n", "the document holds no elements"},
      {R"({"versions": ["1.0"]})", "text outside the root element at byte 0"},
      {"<!DOCTYPE html><html><body>Not found</body></html>", "unexpected markup \"<!\" at byte 0"},
      {"<html><body>Not found</body></html>", "the root element is <html>, not <metadata>"},
      {"<metadata><versioning></versioning></metadata>", "the document has no <versions> list"},
      // A list anywhere else is not the artifact's list.
      {"<metadata><versions><version>1</version></versions></metadata>", "the document has no <versions> list"},
      {"<metadata><versioning><versions><version>1</version>", "the element <versions> is never closed"},
      {"<metadata><versioning><versions><version>1</versions></versioning></metadata>",
       "</versions> at byte 42 closes <version>"},
      {"<metadata></versioning>", "</versioning> at byte 10 closes <metadata>"},
      {"<metadata/></metadata>", "</metadata> at byte 11 closes no open element"},
      {"<metadata><!-- never ends", "the comment at byte 10 is never closed"},
      {"<?xml version='1.0'", "the processing instruction at byte 0 is never closed"},
      {"<metadata><versioning", "the tag <versioning> at byte 10 is never closed"},
      {"<metadata <versioning>", "the tag <metadata> at byte 0 is never closed"},
      {"<metadata>< versioning>", "a \"<\" that starts no tag at byte 10"},
      {"<metadata/><metadata/>", "a second root element <metadata> at byte 11"},
      {"<metadata/>trailing", "text outside the root element at byte 11"},
      {"<metadata><versioning><versions><version>1&lol;</version></versions></versioning></metadata>",
       "an unknown entity in a version at byte 42"},
      {deep, "elements nest deeper than 32 levels at byte 103"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto versions = parse_maven_versions(c.text);
    ASSERT_FALSE(versions);
    // The whole message is compared, not just the failure, so a document refused for another
    // reason than the intended one still fails the test.
    EXPECT_EQ(versions.error(), c.reason);
  }
}

TEST(MavenMetadata, ReadsNoMoreThanItsLimit) {
  const std::string document = kNeoForgeMetadata;
  // Blanks after the root element are allowed, so padding with them brings the document to exactly
  // the limit without changing its four versions.
  std::string at_limit = document + std::string(kMaxMavenMetadataBytes - document.size(), ' ');
  auto read = parse_maven_versions(at_limit);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->size(), 4u);

  // One more byte crosses the limit, which shows that the limit itself is still accepted.
  at_limit += ' ';
  auto refused = parse_maven_versions(at_limit);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the document is larger than 8 MiB");

  // A comment that never ends is searched for once, not once per byte.
  auto unclosed = parse_maven_versions("<metadata><!--" + std::string(kMaxMavenMetadataBytes - 20, '-'));
  // The opening text is 14 bytes and the dashes are 20 fewer than the limit, so the document stays
  // 6 bytes below it and reaches the comment scan instead of the size check. Each dash could begin
  // the closing mark, which makes a search repeated from every position very slow.
  ASSERT_FALSE(unclosed);
  EXPECT_EQ(unclosed.error(), "the comment at byte 10 is never closed");
}

TEST(LoaderVersionOrder, ComparesComponentByComponentWithNumbersAsNumbers) {
  // Each one is older than the next.
  const std::vector<std::string> ascending = {"0.26.0-beta.9", "0.26.0-beta.10", "0.26.0",  "21.0.0-beta", "21.0.0",
                                              "21.0.1",        "21.1.9",         "21.1.10", "21.1.99",     "21.1.100",
                                              "21.1.100.1",    "47.1.9",         "47.1.10"};
  // The bound is written as i + 1 so that the neighbour read below stays inside the list. Both
  // directions are checked, since a comparison that gave the same sign either way would break
  // sorting.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    EXPECT_LT(compare_loader_versions(ascending[i], ascending[i + 1]), 0);
    EXPECT_GT(compare_loader_versions(ascending[i + 1], ascending[i]), 0);
  }
  // Equality is by value and not by spelling, so a leading zero makes no difference.
  EXPECT_EQ(compare_loader_versions("21.1.01", "21.1.1"), 0);
  EXPECT_EQ(compare_loader_versions("1.20.1-47.1.106", "1.20.1-47.1.106"), 0);
  // Build numbers longer than any integer are still ordered by value.
  EXPECT_GT(compare_loader_versions("1.99999999999999999999999", "1.99999999999999999999998"), 0);

  // "47.1.01" and "47.1.1" compare equal but are spelled differently, and one of them is marked
  // stable, so the result shows whether sorting swapped them.
  std::vector<LoaderVersion> versions = {
      {"47.1.9", false}, {"47.1.10", false}, {"47.1.01", true}, {"47.1.1", false}, {"47.1.100", false}};
  sort_newest_first(versions);
  // Equal versions keep the order they came in.
  EXPECT_EQ(shown(versions), (std::vector<std::string>{"47.1.100", "47.1.10", "47.1.9", "47.1.01 stable", "47.1.1"}));
}

// The first two numbers of a build give the game version. Build 21.1.77 becomes 1.21.1, a second
// number of zero is dropped so that 21.0.3 becomes 1.21, and builds of the 26 line keep their
// numbers without a leading "1.".
TEST(NeoForgeVersions, NameTheGameVersionTheyAreFor) {
  const std::vector<std::pair<std::string, std::string>> mapped = {
      {"21.1.77", "1.21.1"},   {"21.0.3", "1.21"},     {"20.4.237", "1.20.4"},    {"20.2.3-beta", "1.20.2"},
      {"21.0.0-beta", "1.21"}, {"21.10.4", "1.21.10"}, {"26.1.0.3-beta", "26.1"}, {"26.1.5", "26.1"},
  };
  for (const auto& [build, game] : mapped) {
    SCOPED_TRACE(build);
    EXPECT_EQ(neoforge_game_version(build), game);
  }
  // A build needs at least three components that begin with numbers. "21.1.beta" is refused
  // because its third has no number, whereas "21.0.0-beta" above is accepted. A negative first
  // number and one of seven digits give no game version either.
  for (const char* text : {"", "21", "21.1", "21.1.", "21.x.3", "x.1.3", "21.1.beta", "-21.1.3", "1234567.1.1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(neoforge_game_version(text), std::nullopt);
  }
}

TEST(NeoForgeVersions, KeepTheGameVersionsBuildsNewestFirst) {
  // The builds are listed out of order on purpose, so newest first has to come from sorting.
  // 21.10.1 sits beside the 21.1 builds to show that game versions are matched whole: it belongs
  // to 1.21.10, not to 1.21.1.
  const std::vector<std::string> listed = {"20.2.3-beta", "21.1.99",  "21.0.3",      "21.1.100",      "21.1.9",
                                           "21.10.1",     "20.4.237", "21.1.1-beta", "26.1.0.3-beta", "26.1.5"};
  struct Case {
    std::string game;
    std::vector<std::string> want;
  };
  // Stability comes from the build's own name here: those ending in "-beta" are unstable. A game
  // version without builds yields an empty list.
  const std::vector<Case> cases = {
      {"1.21.1", {"21.1.100 stable", "21.1.99 stable", "21.1.9 stable", "21.1.1-beta"}},
      {"1.21", {"21.0.3 stable"}},
      {"1.21.10", {"21.10.1 stable"}},
      {"1.20.2", {"20.2.3-beta"}},
      {"26.1", {"26.1.5 stable", "26.1.0.3-beta"}},
      {"1.19.2", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game);
    EXPECT_EQ(shown(neoforge_versions_for(listed, c.game)), c.want);
  }
}

// These entries carry the game version in front, so they are picked by the prefix "1.20.1-" and
// not by their first two numbers. The entry for 1.20.2, the one with nothing after the dash and
// the bare 47.1.5 all drop out, and the rest are ordered by build number, 106 before 10 before 9.
TEST(NeoForgeVersions, For1_20_1ComeFromTheFirstArtifactUnderTheirFullNames) {
  const std::vector<std::string> listed = {"1.20.1-47.1.9", "1.20.1-47.1.106", "1.20.1-47.1.10", "1.20.1-47.1.2-beta",
                                           "1.20.2-48.0.1", "1.20.1-",         "47.1.5"};
  EXPECT_EQ(shown(neoforge_versions_for(listed, "1.20.1")),
            (std::vector<std::string>{"1.20.1-47.1.106 stable", "1.20.1-47.1.10 stable", "1.20.1-47.1.9 stable",
                                      "1.20.1-47.1.2-beta"}));
}

TEST(ForgeVersions, KeepTheGameVersionsEntriesAndMarkTheRecommendedOne) {
  // Promotions name a build without its game version, so "47.1.0" has to be matched to the listed
  // "1.20.1-47.1.0". That entry is marked stable although 47.1.10 is newer, because a "latest"
  // promotion does not count.
  const std::string promotions = R"({"homepage": "https://files.minecraftforge.net/net/minecraftforge/forge/",
    "promos": {"1.20.1-latest": "47.1.10", "1.20.1-recommended": "47.1.0",
               "1.7.10-latest": "10.13.4.1614", "1.7.10-recommended": "10.13.4.1614", "1.20-latest": "46.0.14"}})";
  // The game version must match up to the dash. Otherwise "1.20" would also take the 1.20.1 and
  // 1.20.10 entries, and "1.7.10" would take the pre-release "1.7.10_pre4".
  const std::vector<std::string> listed = {"1.20.1-47.1.0",
                                           "1.20.1-47.1.3",
                                           "1.20.10-99.0.0",
                                           "1.20-46.0.14",
                                           "1.20.1-47.1.10",
                                           "1.7.10-10.13.4.1614-1.7.10",
                                           "1.7.10-10.13.4.1558-1.7.10",
                                           "1.7.10_pre4-10.12.2.1149-prerelease"};
  struct Case {
    std::string game;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"1.20.1", {"1.20.1-47.1.10", "1.20.1-47.1.3", "1.20.1-47.1.0 stable"}},
      // The old entries repeat their branch after the build.
      {"1.7.10", {"1.7.10-10.13.4.1614-1.7.10 stable", "1.7.10-10.13.4.1558-1.7.10"}},
      // Only a latest build is promoted: none is stable.
      {"1.20", {"1.20-46.0.14"}},
      {"1.21", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.game);
    // A game version with no recommended build, or with no promotion at all, still parses well; it
    // leaves no entry to mark as stable.
    auto recommended = parse_forge_recommended(promotions, c.game);
    ASSERT_TRUE(recommended) << recommended.error();
    EXPECT_EQ(shown(forge_versions_for(listed, c.game, *recommended)), c.want);
  }
}

TEST(ForgeVersions, RefuseAPromotionsDocumentOfAnotherShape) {
  // A missing recommendation is normal, but a missing "promos", one that is not an object, or a
  // build given as a number means the document is not what was asked for, and that is an error.
  for (const char* text : {"[]", R"({"homepage": "x"})", R"({"promos": []})",
                           R"({"promos": {"1.20.1-recommended": 47}})", "<html></html>"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_forge_recommended(text, "1.20.1"));
  }
}

TEST(QuiltVersions, KeepTheServedOrderAndCallPreReleasesUnstable) {
  // Only the version inside each "loader" object matters. Entries that lack it, hold a string
  // there or are not objects at all are skipped one by one, so a single odd entry does not cost
  // the player the rest of the list.
  const std::string answer = R"([
    {"loader": {"separator": ".", "build": 0, "maven": "org.quiltmc:quilt-loader:0.27.0-beta.1",
                "version": "0.27.0-beta.1"},
     "hashed": {"maven": "org.quiltmc:hashed:1.20.1", "version": "1.20.1"},
     "intermediary": {"maven": "net.fabricmc:intermediary:1.20.1", "version": "1.20.1"},
     "launcherMeta": {"version": 1}},
    {"loader": {"separator": ".", "build": 0, "maven": "org.quiltmc:quilt-loader:0.26.4", "version": "0.26.4"}},
    {"loader": {"maven": "org.quiltmc:quilt-loader:0.26.3"}},
    {"loader": "0.26.2"},
    {"hashed": {}},
    42,
    {"loader": {"version": "0.17.0-pre.1"}},
    {"loader": {"version": "0.9.0"}}
  ])";
  auto versions = parse_quilt_loader_versions(answer);
  ASSERT_TRUE(versions) << versions.error();
  EXPECT_EQ(shown(*versions),
            (std::vector<std::string>{"0.27.0-beta.1", "0.26.4 stable", "0.17.0-pre.1", "0.9.0 stable"}));

  // Tolerance ends at the outermost value: an object there, or JSON that is cut off, fails as a
  // whole.
  auto object = parse_quilt_loader_versions(R"({"loader": {"version": "0.26.4"}})");
  ASSERT_FALSE(object);
  EXPECT_EQ(object.error(), "expected an array, found object");
  EXPECT_FALSE(parse_quilt_loader_versions("[{"));
}

}  // namespace
}  // namespace emberwick::launcher
