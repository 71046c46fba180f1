// Which Java a launch starts, decided from plain records: the player's Java
// path, what each search place holds, and what happens when the runtime
// cannot be fetched; the version texts Java homes state; and the checks a
// runtime's file list must pass before anything touches the disk.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "launcher/java_choice.hpp"
#include "launcher/java_runtime.hpp"
#include "launcher/version.hpp"

namespace emberwick::launcher {
namespace {

using Found = std::vector<InstalledJava>;

// Describes an installation without touching the disk: the program is always home plus /bin/java,
// so "/jdk22" is expected back as "/jdk22/bin/java". That lets the choice be tested from lists
// made up on the spot.
InstalledJava java(JavaSource source, const std::string& home, std::uint32_t major) {
  return InstalledJava{source, home, home + "/bin/java", major};
}

// The need shared by the cases of the first test: major version 17 exactly.
const JavaNeed kNeed17{"java-runtime-gamma", 17, "1.20.1"};

// The finds in each case are listed in search order: runtimes folder, JAVA_HOME, system, PATH. A
// result without a program is not an error but a request to download the runtime.
TEST(JavaChoice, PicksTheFirstExactMajorOrAsksForTheDownload) {
  const auto runtimes = java(JavaSource::Runtimes, "/data/runtimes/java-runtime-gamma", 17);
  const auto home21 = java(JavaSource::JavaHome, "/opt/jdk21", 21);
  const auto home17 = java(JavaSource::JavaHome, "/opt/jdk17", 17);
  const auto system8 = java(JavaSource::System, "/usr/lib/jvm/java-8", 8);
  const auto system17 = java(JavaSource::System, "/usr/lib/jvm/java-17", 17);
  const auto path17 = java(JavaSource::Path, "/usr/local/jdk17", 17);
  const auto path25 = java(JavaSource::Path, "/usr/local/jdk25", 25);
  struct Case {
    const char* name;
    std::optional<std::string> setting;
    Found found;
    std::optional<std::string> program;  // none: download
  };
  // A set path is taken as it stands, without being looked up among the finds, while an empty one
  // counts as unset. At this stage a newer Java does not do: with 21, 8 and 25 installed and 17
  // needed, the answer is still to download. Taking a newer one is left to fall_back_java.
  const std::vector<Case> cases{
      {"a set path wins over an exact match", "/my/java", {runtimes}, "/my/java"},
      {"a set path is used even if nothing is installed", "relative-java", {}, "relative-java"},
      {"an empty setting means none", "", {system17}, "/usr/lib/jvm/java-17/bin/java"},
      {"our runtimes folder comes first", std::nullopt, {runtimes, home17, system17, path17},
       "/data/runtimes/java-runtime-gamma/bin/java"},
      {"JAVA_HOME of the right major", std::nullopt, {home17, system17}, "/opt/jdk17/bin/java"},
      {"JAVA_HOME of another major is passed over", std::nullopt, {home21, system8, system17},
       "/usr/lib/jvm/java-17/bin/java"},
      {"the PATH when nothing else fits", std::nullopt, {home21, system8, path25, path17}, "/usr/local/jdk17/bin/java"},
      {"only newer or older installed: download", std::nullopt, {home21, system8, path25}, std::nullopt},
      {"nothing installed: download", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const JavaChoice choice = choose_java(kNeed17, c.setting, c.found);
    if (c.program) {
      ASSERT_TRUE(choice.program) << c.name;
      EXPECT_EQ(choice.program->string(), *c.program) << c.name;
    } else {
      // The streamed text is evaluated only when the expectation fails, that is, when a program is
      // present, so the dereference has a value to read.
      EXPECT_FALSE(choice.program) << c.name << ": " << choice.program->string();
    }
  }
}

// This is the step after a failed download, when a newer Java is better than none but an older one
// still cannot run the version.
TEST(JavaChoice, WithoutTheDownloadTakesTheClosestNewerJavaElseSaysWhatIsMissing) {
  const JavaNeed need21{"java-runtime-delta", 21, "1.21.1"};
  // 25 is listed first and 17 is nearest to the end, yet 22 must win because it is the smallest
  // major not below 21. Neither list order nor search place decides here.
  const Found newer{java(JavaSource::Path, "/jdk25", 25), java(JavaSource::System, "/jdk22", 22),
                    java(JavaSource::System, "/jdk17", 17)};
  auto chosen = fall_back_java(need21, newer, "no network");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->string(), "/jdk22/bin/java");

  // Nothing installed and only an older Java installed are refused with the same message, which
  // carries the download error at its end so that the player sees both causes.
  for (const Found& found : {Found{}, Found{java(JavaSource::System, "/jdk17", 17)}}) {
    auto refused = fall_back_java(need21, found, "Download failed http://x/all.json: Could not resolve host");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Minecraft 1.21.1 needs Java 21. None was found and it could not be downloaded: "
              "Download failed http://x/all.json: Could not resolve host");
  }
}

// The key must match in full: JAVA_RUNTIME_VERSION comes first in the opening case and stands
// alone in a later one, where nothing is read from it. The old numbering puts the major second, so
// 1.8.0_382 gives 8 while 17.0.15 gives 17. Missing quotes, a carriage return or no final line
// feed make no difference.
TEST(JavaChoice, ReadsTheMajorVersionFromAReleaseFile) {
  const std::vector<std::pair<std::string, std::optional<std::uint32_t>>> cases{
      {"IMPLEMENTOR=\"Debian\"\nJAVA_RUNTIME_VERSION=\"17.0.15+6\"\nJAVA_VERSION=\"17.0.15\"\n", 17},
      {"JAVA_VERSION=\"1.8.0_382\"\r\nOS_NAME=\"Linux\"\r\n", 8},
      {"JAVA_VERSION=\"21\"", 21},
      {"JAVA_VERSION=22.0.1\n", 22},
      {"JAVA_RUNTIME_VERSION=\"17.0.15\"\n", std::nullopt},
      {"JAVA_VERSION=\"\"\n", std::nullopt},
      {"JAVA_VERSION=\"jdk\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, major] : cases) EXPECT_EQ(java_major_from_release(text), major) << text;
}

// Keeps the document as JSON so that one member can be removed or altered and the text parsed
// again, with everything else still as in the stored file.
TEST(JavaChoice, AVersionDocumentNamesItsJavaOrNeedsJava8) {
  std::ifstream in(std::string(EMBERWICK_TEST_FIXTURES) + "/mojang/versions/1.20.1.json");
  std::ostringstream text;
  text << in.rdbuf();
  auto document = nlohmann::json::parse(text.str());
  auto detail = parse_version_detail(document.dump());
  ASSERT_TRUE(detail) << detail.error();
  const JavaNeed need = java_need(*detail, "1.20.1");
  EXPECT_EQ(need.component, "java-runtime-gamma");
  EXPECT_EQ(need.major, 17u);

  // Documents without this member must still lead to a usable Java, so the need falls back to
  // jre-legacy and major 8.
  document.erase("javaVersion");
  auto old = parse_version_detail(document.dump());
  ASSERT_TRUE(old) << old.error();
  EXPECT_EQ(java_need(*old, "1.6.4").component, "jre-legacy");
  EXPECT_EQ(java_need(*old, "1.6.4").major, 8u);

  // A major version given as text fails the parse. Treating it like a missing member would quietly
  // pick Java 8 for a version that needs 21.
  document["javaVersion"] = {{"component", "java-runtime-delta"}, {"majorVersion", "21"}};
  EXPECT_FALSE(parse_version_detail(document.dump()));
}

// A file entry that passes by default, with a checksum of 40 hex digits. Passing an empty string
// gives the entry that has to be refused because its download could not be verified.
nlohmann::json file_entry(const std::string& sha1 = std::string(40, 'a')) {
  return {{"type", "file"},
          {"executable", false},
          {"downloads", {{"raw", {{"sha1", sha1}, {"size", 3}, {"url", "http://h/raw"}}}}}};
}

nlohmann::json link_entry(const std::string& target) { return {{"type", "link"}, {"target", target}}; }

// Paths and link targets come from a downloaded list, so they are judged from the text alone
// before a file or link is created. An empty error in a case means that the list must be accepted.
TEST(RuntimeFileList, KeepsEveryPathAndLinkInsideTheRuntimeFolder) {
  struct Case {
    const char* name;
    nlohmann::json files;
    std::string error;  // empty: accepted
  };
  // Targets are resolved from the link's own folder and through other links. From lib/server,
  // "../libjsig.so" is lib/libjsig.so and stays inside. "deep/up" points to the runtime folder
  // itself, so "deep/up/.." lands above it, although shortening the text alone would give "deep".
  // A loop has no final target and is refused like an escape. A file below a link is refused even
  // when the link stays inside.
  const std::vector<Case> cases{
      {"links that stay inside, through other links",
       {{"lib", {{"type", "directory"}}},
        {"lib/libjsig.so", file_entry()},
        {"lib/server/libjsig.so", link_entry("../libjsig.so")},
        {"lib/jsig", link_entry("server/libjsig.so")},
        {"legal", link_entry("lib/.")}},
       ""},
      {"a link that climbs out", {{"lib/evil", link_entry("../../etc/passwd")}},
       "link lib/evil points outside the runtime folder (../../etc/passwd)"},
      {"an absolute link", {{"bin/java", link_entry("/usr/bin/java")}},
       "link bin/java points outside the runtime folder (/usr/bin/java)"},
      {"a link that leaves through another link",
       {{"deep/up", link_entry("..")}, {"escape", link_entry("deep/up/..")}},
       "link escape points outside the runtime folder (deep/up/..)"},
      {"links that loop", {{"a", link_entry("b")}, {"b", link_entry("a/x")}},
       "link a points outside the runtime folder (b)"},
      {"a file below a link", {{"up", link_entry(".")}, {"up/file", file_entry()}},
       "up/file: the path lies below a link"},
      {"a path that climbs out", {{"lib/../../x", file_entry()}}, "lib/../../x: the path leaves the runtime folder"},
      {"an absolute path", {{"/etc/x", {{"type", "directory"}}}}, "/etc/x: the path leaves the runtime folder"},
      {"a file that cannot be checked", {{"bin/java", file_entry("")}},
       "bin/java: no SHA-1 to check the file against"},
  };
  for (const auto& c : cases) {
    auto entries = parse_runtime_files(nlohmann::json{{"files", c.files}}.dump());
    if (c.error.empty())
      EXPECT_TRUE(entries) << c.name << ": " << entries.error();
    else
      EXPECT_EQ(entries ? std::string("accepted") : entries.error(), c.error) << c.name;
  }
}

// The list is keyed by system and then by component, and each component holds an array of builds
// whose manifest gives the download.
TEST(RuntimeFileList, FindsTheComponentForThisSystem) {
  const nlohmann::json list = {
      {"linux",
       {{"java-runtime-gamma",
         {{{"manifest", {{"sha1", std::string(40, 'b')}, {"size", 10}, {"url", "http://h/gamma.json"}}}}}},
        {"jre-legacy", nlohmann::json::array()}}},
      {"mac-os-arm64", nlohmann::json::object()}};
  auto found = parse_runtime_list(list.dump(), "linux", "java-runtime-gamma");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->url, "http://h/gamma.json");
  // An empty array means the publisher knows the component but offers no build for this system. It
  // is reported just like a component that is absent, as the next check shows.
  EXPECT_EQ(parse_runtime_list(list.dump(), "linux", "jre-legacy").error(),
            "the publisher has no Java runtime jre-legacy for linux");
  EXPECT_EQ(parse_runtime_list(list.dump(), "mac-os-arm64", "java-runtime-gamma").error(),
            "the publisher has no Java runtime java-runtime-gamma for mac-os-arm64");
  // A system missing from the list altogether gets a message of its own, which does not name the
  // component.
  EXPECT_EQ(parse_runtime_list(list.dump(), "linux-i386", "java-runtime-gamma").error(),
            "the publisher lists no Java runtimes for linux-i386");
}

}  // namespace
}  // namespace emberwick::launcher
