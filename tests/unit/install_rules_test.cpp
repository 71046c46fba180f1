// Which libraries a platform uses, which jar holds its native code, where
// Maven coordinates and document paths land, and the progress record.

#include <gtest/gtest.h>

#include "launcher/download.hpp"
#include "launcher/natives.hpp"
#include "launcher/version.hpp"
#include "platform/profile.hpp"

namespace emberwick::launcher {
namespace {

// Without an argument the rule has no os member and so applies on every platform; with one it
// applies to that system alone.
Rule allow(std::optional<std::string> os = std::nullopt) {
  return Rule{"allow", os ? std::optional<OsRule>(OsRule{os}) : std::nullopt};
}
// The action can be replaced so that a case can use a word that is neither allow nor disallow.
Rule refuse(std::optional<std::string> os = std::nullopt, std::string action = "disallow") {
  return Rule{std::move(action), os ? std::optional<OsRule>(OsRule{os}) : std::nullopt};
}
// An `os` object that names no system (only an architecture, say).
Rule allow_os_without_name() { return Rule{"allow", OsRule{std::nullopt}}; }

Library with_rules(std::optional<std::vector<Rule>> rules) { return Library{"g:a:1", std::nullopt, std::move(rules), {}}; }

// A library without a rule list is allowed. With a list, at least one rule has to apply and every
// rule that applies has to say exactly "allow"; order does not matter. For [refuse osx, allow]
// both rules apply on macOS and the refusal wins, while on Linux the second alone applies and
// allows. An empty list has no applying rule, so it refuses.
TEST(LibraryRules, DecideByTheRulesThatApplyToThePlatform) {
  struct Case {
    const char* what;
    std::optional<std::vector<Rule>> rules;
    bool on_macos;
    bool on_linux;
  };
  const Case cases[] = {
      {"no rules", std::nullopt, true, true},
      {"an empty rule list", std::vector<Rule>{}, false, false},
      {"[allow]", std::vector<Rule>{allow()}, true, true},
      {"[allow, refuse osx]", std::vector<Rule>{allow(), refuse("osx")}, false, true},
      {"[refuse osx, allow]", std::vector<Rule>{refuse("osx"), allow()}, false, true},
      {"[allow linux]", std::vector<Rule>{allow("linux")}, false, true},
      {"[allow osx]", std::vector<Rule>{allow("osx")}, true, false},
      {"[refuse windows, allow]", std::vector<Rule>{refuse("windows"), allow()}, true, true},
      {"[os without name]", std::vector<Rule>{allow_os_without_name()}, false, false},
      {"[allow, os without name refusing]", std::vector<Rule>{allow(), Rule{"disallow", OsRule{}}}, true, true},
      {"[Allow]", std::vector<Rule>{Rule{"Allow", std::nullopt}}, false, false},
      {"[allow, odd action]", std::vector<Rule>{allow(), refuse(std::nullopt, "maybe")}, false, false},
      {"[allow OSX]", std::vector<Rule>{allow("OSX")}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(library_allowed(with_rules(c.rules), macos_profile()), c.on_macos) << c.what;
    EXPECT_EQ(library_allowed(with_rules(c.rules), linux_profile()), c.on_linux) << c.what;
  }
}

LibraryArtifact jar(std::string path) { return LibraryArtifact{std::move(path), "http://x/" + path, "", 1}; }

// The downloads member is filled even when classifiers is empty, so the cases reach the lookup of
// classifiers and not a library without downloads. The main artifact is left out.
Library with_natives(std::optional<std::map<std::string, std::string>> natives,
                     std::optional<std::map<std::string, LibraryArtifact>> classifiers) {
  return Library{"g:a:1", LibraryDownloads{std::nullopt, std::move(classifiers)}, std::nullopt, std::move(natives)};
}

TEST(NativeClassifier, PicksThePlatformsJar) {
  using Map = std::map<std::string, std::string>;
  using Jars = std::map<std::string, LibraryArtifact>;
  const Jars both{{"natives-osx", jar("osx.jar")}, {"natives-linux", jar("linux.jar")}};
  struct Case {
    const char* what;
    std::optional<Map> natives;
    std::optional<Jars> classifiers;
    std::optional<std::string> macos;
    std::optional<std::string> linux;
  };
  // A natives map, when present, decides alone: an empty map, or one naming a missing classifier,
  // gives no jar even if natives-osx exists. Without a map the classifier is natives- followed by
  // the profile's rule_os_name, so macOS looks for natives-osx and passes over natives-macos.
  // Names are compared literally, with ${arch} left as it stands.
  const Case cases[] = {
      {"natives map to present classifiers", Map{{"osx", "natives-osx"}, {"linux", "natives-linux"}}, both,
       "osx.jar", "linux.jar"},
      {"natives map naming only another system", Map{{"windows", "natives-windows"}},
       Jars{{"natives-windows", jar("w.jar")}}, std::nullopt, std::nullopt},
      {"no natives map, platform classifier present", std::nullopt, both, "osx.jar", "linux.jar"},
      {"no natives map, only a macos-spelled classifier", std::nullopt, Jars{{"natives-macos", jar("m.jar")}},
       std::nullopt, std::nullopt},
      {"empty natives map", Map{}, both, std::nullopt, std::nullopt},
      {"natives map to a missing classifier", Map{{"osx", "natives-osx-x"}}, both, std::nullopt, std::nullopt},
      {"placeholder is not expanded", Map{{"osx", "natives-osx-${arch}"}},
       Jars{{"natives-osx-64", jar("64.jar")}}, std::nullopt, std::nullopt},
      {"no classifiers at all", Map{{"osx", "natives-osx"}}, std::nullopt, std::nullopt, std::nullopt},
      {"empty classifiers", std::nullopt, Jars{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const Library library = with_natives(c.natives, c.classifiers);
    // Reducing the artifact to its path lets a missing jar and a found one be compared in a single
    // check.
    auto path_of = [](const std::optional<LibraryArtifact>& a) -> std::optional<std::string> {
      return a ? std::optional<std::string>(a->path) : std::nullopt;
    };
    EXPECT_EQ(path_of(native_classifier(library, macos_profile())), c.macos) << c.what;
    EXPECT_EQ(path_of(native_classifier(library, linux_profile())), c.linux) << c.what;
  }
}

TEST(MavenToPath, BuildsTheRepositoryLayout) {
  // Dots become slashes in the group alone; the version keeps its own. A fourth piece is appended
  // to the file name, and text after @ replaces the jar extension. Fewer than three pieces, more
  // than four, or an empty extension give no path. Empty pieces are accepted: "::" has three,
  // which leaves the separators and gives "///-.jar".
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"org.example:lib:1.2", "org/example/lib/1.2/lib-1.2.jar"},
      {"org.example:lib:1.2:natives", "org/example/lib/1.2/lib-1.2-natives.jar"},
      {"net.neoforged:neoform:1.21.1-20240808.144430:mappings@txt",
       "net/neoforged/neoform/1.21.1-20240808.144430/neoform-1.21.1-20240808.144430-mappings.txt"},
      {"de.oceanlabs.mcp:mcp_config:1.20.1@zip", "de/oceanlabs/mcp/mcp_config/1.20.1/mcp_config-1.20.1.zip"},
      {"g:a:1:c:extra", std::nullopt},
      {"g:a:1@", std::nullopt},
      {"org.example:lib", std::nullopt},
      {"", std::nullopt},
      {"net.fabricmc:sponge-mixin:0.12.5+mixin.0.8.5", "net/fabricmc/sponge-mixin/0.12.5+mixin.0.8.5/sponge-mixin-0.12.5+mixin.0.8.5.jar"},
      {"::", "///-.jar"},
  };
  for (const auto& [coordinate, path] : cases) EXPECT_EQ(maven_to_path(coordinate), path) << coordinate;
}

TEST(PathInside, KeepsDocumentPathsInsideTheirFolder) {
  const std::filesystem::path folder = "/data/libraries";
  EXPECT_EQ(path_inside(folder, "org/lwjgl/lwjgl.jar"), folder / "org" / "lwjgl" / "lwjgl.jar");
  // Each component is checked, not just where the path ends up: "a/./b.jar" stays inside the
  // folder and is still refused, as are empty components. An absolute path needs refusing because
  // joining it with std::filesystem would discard the folder.
  for (const char* bad : {"", "/etc/passwd", "../x.jar", "a/../../x.jar", "a/./b.jar", "a//b.jar", "a/b/", ".", ".."})
    EXPECT_FALSE(path_inside(folder, bad)) << bad;
  // Coordinates whose pieces are dots become paths that climb, and are refused.
  EXPECT_FALSE(path_inside(folder, *maven_to_path("a:..:1")));
  // The dots of the group turn into slashes, so this path begins with slashes and is refused as
  // absolute, whereas the one before it contains a ".." component.
  EXPECT_FALSE(path_inside(folder, *maven_to_path("..:x:1")));
}

TEST(NativeEntries, AreLibrariesOutsideMetaInfByExactExtension) {
  // The extension is what follows the last dot, compared with case: lib.so.1 ends in "1" and
  // fails, and a bare "so" counts as its own extension. The exclusion is a prefix test on META-INF
  // without a slash, so META-INFO.so is left out too, while a META-INF folder further down the
  // path does not matter.
  const std::pair<const char*, bool> cases[] = {
      {"org/lwjgl/liblwjgl.dylib", true}, {"liblwjgl.so", true},    {"lwjgl64.dll", true},
      {"libjinput-osx.jnilib", true},     {"liblwjgl.DYLIB", false}, {"META-INF/x.so", false},
      {"META-INFO.so", false},            {"natives/", false},       {"so", true},
      {"lib.so.1", false},                {"a.class", false},        {"x/META-INF/y.so", true},
  };
  for (const auto& [name, native] : cases) EXPECT_EQ(is_native_entry(name), native) << name;
}

TEST(DownloadProgressRecord, HasItsKeysInOrderAndNoDivisionByZero) {
  // The fraction comes from current and total, 6 / 10 = 0.6, and not from the 3/4 in the message.
  // The dumped text also pins the key order.
  EXPECT_EQ(make_progress("downloading", "Assets: 3/4", 6, 10).to_json().dump(),
            R"({"stage":"downloading","message":"Assets: 3/4","current":6,"total":10,"progress":0.6})");
  // A total of zero gives 0.0 even with a current of 3; dividing would give infinity, which JSON
  // cannot express.
  EXPECT_EQ(make_progress("preparing", "x", 3, 0).progress, 0.0);
  EXPECT_EQ(make_progress("running", "x", 10, 10).progress, 1.0);
}

}  // namespace
}  // namespace emberwick::launcher
