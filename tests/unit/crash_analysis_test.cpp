// Why a game crashed: each known cause read from a real-shaped crash report
// or log (tests/fixtures/crashes), the cause that wins when several show,
// damaged files named only inside their folders, the unknown cause quoting
// what the game wrote, the crash report a game names, version ranges in
// words, and the bounded tail of a game's output.

#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/crash_analysis.hpp"
#include "launcher/game_output.hpp"
#include "support/file_text.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// These tests feed the crash analyser a crash report, a list of log lines and the facts of one
// launch, then check the cause, title, detail and damaged library that come back. The facts come
// from facts(), and a test that needs a different Java or exit code changes its own copy. Fixture
// text reaches the analyser either whole as the report or split by lines_of as the log, and
// analyze_log covers tests with no report. The last tests exercise the pieces around it: finding a
// report's path in a log line, wording version ranges, and the tail that collects a game's output.
const fs::path kData = "/home/player/.local/share/varnock-launcher";
const fs::path kLibraries = kData / "libraries";
// The mods folder sits beside the libraries folder, not inside it, so a path under one can't count
// as being under the other. The tests create neither folder, and the expectations rest on the path
// text.
const fs::path kMods = kData / "instances" / "survival" / "mods";

// The baseline launch. Expected texts depend on these numbers: 2048 appears in the out-of-memory
// detail, 17 in the wrong-Java detail and 1 in the title of the unknown fixture, so changing a
// value here means changing those strings too.
CrashFacts facts() {
  CrashFacts f;
  f.ram_mb = 2048;
  f.java_major = 17;
  f.exit_code = 1;
  f.libraries_folder = kLibraries;
  f.mods_folder = kMods;
  return f;
}

// Splits on newlines and keeps blank lines in between, but adds no empty entry for a final
// newline: "a\n\nb\n" gives "a", "" and "b". Empty text gives an empty list. The list test also
// uses this to count the lines of a detail.
Strings lines_of(const std::string& text) {
  Strings lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    // The last piece has no newline, so the loop has to stop here. Without the break, start would
    // become npos + 1, which wraps to 0, and the same text would be split again without end.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// A missing fixture is recorded with its full path and the test carries on. The fatal ASSERT
// macros can't be used here, because they need a function that returns void.
std::string fixture(const std::string& name) {
  const fs::path path = fs::path(EMBERWICK_TEST_FIXTURES) / "crashes" / name;
  EXPECT_TRUE(fs::exists(path)) << path;
  return testing::read_file(path);
}

// Turns the path into its exact spelling before comparison. Comparing two fs::path values goes
// element by element and would overlook a doubled separator, while the native strings must match
// byte for byte. No path stays nullopt, which is different from an empty path.
std::optional<std::string> text_of(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path->native();
}

// The empty report means the cause has to come from the log lines alone.
CrashAnalysis analyze_log(const Strings& lines, const CrashFacts& f = facts()) {
  return analyze_crash({"", lines, f});
}

// Runs one fixture per row and compares the whole result, so wording changes show up here. The
// rows cover each cause the analyser is expected to name, with two rows for missing dependencies
// (one per loader's phrasing) and two for damaged files.
TEST(CrashAnalysis, EachFixtureIsExplainedByItsCause) {
  // Says which input the fixture goes into. The other one is left empty, so a row can't pass on
  // evidence found in the wrong place.
  enum class From { Report, Log };
  struct Case {
    std::string file;
    From from;
    std::string cause;
    std::string title;
    std::string detail;
    // Set in the broken-library row alone. The broken-mod row names its jar in the detail but
    // expects no path here.
    std::optional<fs::path> damaged_library;
  };
  const std::vector<Case> cases{
      {"wrong-java.log", From::Log, "wrong_java", "This game needs a newer Java",
       "This game needs Java 21; it was started with Java 17. Choose Java 21 or newer in Instance Settings.", std::nullopt},
      {"out-of-memory.txt", From::Report, "out_of_memory", "The game ran out of memory",
       "The game ran out of memory (2048 MB). Give it more in Instance Settings.", std::nullopt},
      {"missing-dependency-fabric.log", From::Log, "missing_dependency", "Some mods are missing what they need",
       "Copper Chutes needs Fabric API, which is not installed.\n"
       "Lantern Shaders needs Sodium 0.5.0 or later, which is not installed.\n"
       "Pack Rack needs Fabric API 0.92.2+1.20.1 or later, which is not installed.\n"
       "Trail Tools needs Fabric Loader 0.16.1 or later, but 0.15.11 is installed.", std::nullopt},
      {"missing-dependency-neoforge.log", From::Log, "missing_dependency", "Some mods are missing what they need",
       "airships needs skyframe 1.1.0 or later, which is not installed.\n"
       "windmills needs neoforge 21.1.90 or later, but 21.1.66 is installed.\n"
       "kitchenware needs cookbook 1.19 or later, below 1.20, which is not installed.", std::nullopt},
      {"duplicate-mods.log", From::Log, "duplicate_mods", "A mod is installed more than once",
       "quickrender is installed more than once: quickrender-mc1.20.1-0.7.1.jar, swiftrender-0.3.31+mc1.20.1.jar.\n"
       "swiftrender is installed more than once: fastpath-1.20.1-0.3.1.jar, swiftrender-0.3.31+mc1.20.1.jar.\n"
       "Keep one copy of each and remove the others from the mods folder.", std::nullopt},
      {"incompatible-mods.log", From::Log, "incompatible_mods", "Some mods cannot be used together",
       "Quick Frames cannot be used together with Shader Port.\nUpdate or remove one of them.", std::nullopt},
      {"mod-failed.log", From::Log, "mod_failed", "A mod failed to load",
       "lanternshaders failed to load — try updating or removing it.", std::nullopt},
      {"graphics-driver.log", From::Log, "graphics_driver", "The graphics driver cannot run the game",
       "Your graphics driver does not support OpenGL, which the game needs to draw its world. Install the newest "
       "driver from the maker of your graphics card, and on a computer with two graphics cards let the game use the "
       "more powerful one.", std::nullopt},
      {"broken-library.log", From::Log, "broken_file", "A file the game needs is damaged",
       "asm-commons-9.5.jar is damaged; it will be downloaded again the next time you press Play.",
       kLibraries / "org/ow2/asm/asm-commons/9.5/asm-commons-9.5.jar"},
      {"broken-mod.log", From::Log, "broken_file", "A file the game needs is damaged",
       "The mod file replay-viewer-1.18.1-2.6.3.jar is damaged. Remove it and install the mod again from the Mods "
       "page.", std::nullopt},
      {"unknown.txt", From::Report, "unknown", "Minecraft stopped unexpectedly (exit code 1)",
       "---- Minecraft Crash Report ----\n"
       "// Who set us up the TNT?\n"
       "Time: 2024-03-11 21:05:44\n"
       "Description: Ticking entity\n"
       "java.lang.NullPointerException: Cannot invoke \"net.minecraft.class_1297.method_5864()\" because \"entity\" "
       "is null\n"
       "at net.minecraft.class_1937.method_18472(class_1937.java:512)\n"
       "at net.minecraft.class_3218.method_18762(class_3218.java:742)\n"
       "at net.minecraft.server.MinecraftServer.method_3748(MinecraftServer.java:915)\n"
       "at net.minecraft.client.main.Main.main(Main.java:239)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string text = fixture(c.file);
    const Strings lines = c.from == From::Log ? lines_of(text) : Strings{};
    // A report fixture is passed as a view into text, so text must stay alive until the call
    // returns.
    const auto result = analyze_crash({c.from == From::Report ? std::string_view(text) : "", lines, facts()});
    EXPECT_EQ(result.cause, c.cause);
    EXPECT_EQ(result.title, c.title);
    EXPECT_EQ(result.detail, c.detail);
    EXPECT_EQ(text_of(result.damaged_library), text_of(c.damaged_library));
  }
}

// Lines that look like a signature but are not one, and signatures that
// hide behind a more general one.
TEST(CrashAnalysis, OnlyTheTellingLinesDecideTheCause) {
  // Rows check the cause and leave the wording to the other tests, so a row needs no more than the
  // few lines that compete with each other.
  struct Case {
    std::string name;
    Strings lines;
    std::string cause;
  };
  // Several rows pair two signatures to fix their precedence. In the Java row, class file version
  // 61.0 stands for Java 17, the same version facts() reports, and the cause is still wrong_java:
  // the error line decides it, not a comparison of the two numbers.
  const std::vector<Case> cases{
      {"a recommended mod is only a warning",
       {"[main/WARN]: Warnings were found!",
        " - Mod 'Map Helper' (maphelper) 0.12 recommends version 11 or later of waypoints, which is missing!"},
       "unknown"},
      {"the optional list after the mandatory one is not read",
       {"[main/ERROR]: Unsupported installed optional dependencies:",
        "\tMod ID: 'minimap', Requested by: 'airships', Expected range: '[4.0,)', Actual version: '3.2.1'"},
       "unknown"},
      {"a missing mod explains the loader's incompatible mod set",
       {"[main/ERROR]: Incompatible mods found!",
        "\t - Mod 'Trail Tools' (trailtools) 1.2.0 requires any version of fabric, which is missing!"},
       "missing_dependency"},
      {"the loader's refusal without a line of a known shape",
       {"[main/ERROR]: Incompatible mods found!", "More details:", "\t - Something 'odd' about 'mods'",
        "\tat net.fabricmc.loader.impl.FormattedException.ofLocalized(FormattedException.java:51)"},
       "incompatible_mods"},
      {"memory that ran out while a mod failed is the mod's fault",
       {"[main/ERROR]: Mixin apply failed vampire.mixins.json:MixinLivingEntity -> net.minecraft.entity.LivingEntity",
        "java.lang.OutOfMemoryError: Java heap space"},
       "mod_failed"},
      {"a Java too old for a class file beats everything after it",
       {"java.lang.UnsupportedClassVersionError: Bad (class file version 61.0)",
        "java.lang.OutOfMemoryError: Java heap space"},
       "wrong_java"},
      {"an exception that only mentions memory in passing",
       {"java.lang.IllegalStateException: OutOfMemory in texture atlas"}, "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(analyze_log(c.lines).cause, c.cause);
  }
}

// Checks where the mod's name comes from when a mixin fails, and the advice given when no name can
// be found.
TEST(CrashAnalysis, TheModThatFailedIsNamedFromWhatTheLoaderSays) {
  struct Case {
    Strings lines;
    std::string detail;
  };
  // In the first row the name is the part of the config file before ".mixins.json", giving
  // vampire. In the second, "from mod zoomify" wins over the config name, which would have given
  // zoom, and it is found although the first failure line names no mod. The third row names none,
  // so the detail speaks of the mods added last.
  const std::vector<Case> cases{
      // Forge's duplicate list says "from mod files:", which names no mod.
      {{"\tMod ID: 'quickrender' from mod files: a.jar, b.jar",
        "Mixin apply failed vampire.mixins.json:MixinLivingEntity -> net.minecraft.entity.LivingEntity: boom"},
       "vampire failed to load — try updating or removing it."},
      {{"java.lang.RuntimeException: Mixin transformation of net.minecraft.class_310 failed",
        "Caused by: org.spongepowered.asm.mixin.throwables.MixinApplyError: Mixin [zoom.mixins.json:Fov from mod "
        "zoomify] from phase [DEFAULT] in config [zoom.mixins.json] FAILED during APPLY"},
       "zoomify failed to load — try updating or removing it."},
      {{"java.lang.RuntimeException: Mixin transformation of net.minecraft.class_310 failed"},
       "One of the mods failed to load — try updating or removing the mods you added last."},
  };
  for (const auto& c : cases) {
    // These rows have no name of their own, so the last line labels a failure. Calling back() on
    // an empty vector is undefined, so each row needs at least one line.
    SCOPED_TRACE(c.lines.back());
    const auto result = analyze_log(c.lines);
    EXPECT_EQ(result.cause, "mod_failed");
    EXPECT_EQ(result.detail, c.detail);
  }
}

// The caller deletes what damaged_library names, so a path that only looks
// as if it were in the libraries folder must never come back as one.
TEST(CrashAnalysis, ADamagedFileIsOnlyNamedInsideItsFolders) {
  // This line is what makes the cause broken_file. It follows the line under test in each row, so
  // the rows differ only in how the damaged file is named.
  const std::string zip = "Caused by: java.util.zip.ZipException: zip END header not found";
  struct Case {
    std::string name;
    std::string line;
    std::optional<fs::path> library;
    std::string detail_start;
  };
  const std::string lib = kLibraries.native();
  // The paths are built from the folder text to probe the containment check. The climb begins with
  // the libraries folder but resolves to /home/player/.local/.ssh/keys.jar, and "libraries-old"
  // shares the leading characters without being the same folder. A plain prefix comparison would
  // accept both.
  const std::vector<Case> cases{
      {"a library", "Error reading module: " + lib + "/com/example/core/1.0/core-1.0.jar",
       kLibraries / "com/example/core/1.0/core-1.0.jar", "core-1.0.jar is damaged"},
      {"a climb out of the folder", "Error reading module: " + lib + "/../../../.ssh/keys.jar", std::nullopt,
       "The game could not read"},
      {"a folder that only starts like it", "Error reading module: " + lib + "-old/com/x/1/x-1.jar", std::nullopt,
       "The game could not read"},
      {"a jar elsewhere", "Error reading module: /opt/games/core-1.0.jar", std::nullopt, "The game could not read"},
      {"a mod is named but never removed", "Error analyzing [" + kMods.native() + "/sub/zoom 2.jar]: " + zip,
       std::nullopt, "The mod file zoom 2.jar is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = analyze_log({c.line, zip});
    // The cause stays broken_file even when the file lies outside both folders. What changes is
    // the detail, which falls back to saying what the game could not read, and the path, which is
    // left out.
    EXPECT_EQ(result.cause, "broken_file");
    EXPECT_EQ(text_of(result.damaged_library), text_of(c.library));
    EXPECT_TRUE(result.detail.starts_with(c.detail_start)) << result.detail;
  }
  // The file is looked for near the error, not anywhere in the log.
  Strings far{"Library: " + lib + "/com/example/core/1.0/core-1.0.jar"};
  // Thirty filler lines put the library path 31 lines before the error. Widening the analyser's
  // search window to reach that far would make this expectation fail.
  for (int i = 0; i < 30; ++i) far.push_back("[main/INFO]: loading");
  far.push_back(zip);
  EXPECT_FALSE(analyze_log(far).damaged_library);
}

// Covers which Java versions the message can state, depending on what the error line and the
// launch facts each provide.
TEST(CrashAnalysis, WrongJavaIsToldWithWhatIsKnown) {
  struct Case {
    std::string line;
    std::optional<std::uint32_t> java;
    std::string detail;
  };
  // Class file versions run 44 ahead of the Java version: 65 - 44 = 21 is needed and 61 - 44 = 17
  // is running. This one line therefore carries both numbers of the message.
  const std::string newer =
      "java.lang.UnsupportedClassVersionError: a/B has been compiled by a more recent version of the Java Runtime "
      "(class file version 65.0), this version of the Java Runtime only recognizes class file versions up to 61.0";
  // With no launch fact, the running version is taken from the line (17); with a fact of 16, the
  // fact wins over the line. Version 52.0 gives Java 8, and with no running version known from
  // either source that half of the sentence is dropped. An error without numbers gets the general
  // wording, with the fact 11 filled in.
  const std::vector<Case> cases{
      {newer, std::nullopt,
       "This game needs Java 21; it was started with Java 17. Choose Java 21 or newer in Instance Settings."},
      {newer, 16, "This game needs Java 21; it was started with Java 16. Choose Java 21 or newer in Instance Settings."},
      {"java.lang.UnsupportedClassVersionError: net/minecraft/client/main/Main : Unsupported major.minor version 52.0",
       std::nullopt, "This game needs Java 8. Choose Java 8 or newer in Instance Settings."},
      {"java.lang.UnsupportedClassVersionError", 11,
       "The game or one of its mods needs a newer Java than Java 11. Choose a newer Java in Instance Settings."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    CrashFacts f = facts();
    f.java_major = c.java;
    EXPECT_EQ(analyze_log({c.line}, f).detail, c.detail);
  }
}

// A long list is limited to twelve entries and a closing count, and an entry seen in both the
// report and the log counts once.
TEST(CrashAnalysis, ListsAreToldOnceEachAndCutShort) {
  Strings lines;
  for (int i = 1; i <= 15; ++i)
    lines.push_back("\t - Mod 'Mod " + std::to_string(i) + "' (m" + std::to_string(i) +
                    ") 1.0 requires any version of fabric-api, which is missing!");
  // A crash report repeats what the log said.
  std::string report;
  // The report holds the first three log lines again. Counted twice they would make 18 entries and
  // the last line would say 6 more; counted once, 15 - 12 leaves 3.
  for (int i = 1; i <= 3; ++i) report += lines[static_cast<std::size_t>(i - 1)] + "\n";
  const auto result = analyze_crash({report, lines, facts()});
  const Strings shown = lines_of(result.detail);
  // Twelve mods and the closing line make 13. This has to be fatal, since the indexes below would
  // run past the end of a shorter list.
  ASSERT_EQ(shown.size(), 13u) << result.detail;
  EXPECT_EQ(shown[0], "Mod 1 needs Fabric API, which is not installed.");
  EXPECT_EQ(shown[11], "Mod 12 needs Fabric API, which is not installed.");
  EXPECT_EQ(shown[12], "…and 3 more.");
}

// Covers the fallback when no known cause matches: which source is quoted, how it is tidied and
// how the exit code enters the title.
TEST(CrashAnalysis, AnUnknownEndQuotesWhatTheGameWrote) {
  struct Case {
    std::string name;
    std::string report;
    Strings lines;
    // Without a value the title leaves out the bracketed exit code.
    std::optional<int> exit_code;
    std::string title;
    std::string detail;
  };
  // Blank and whitespace-only log lines are dropped from the quote. When a report has text, the
  // log is not quoted at all. The byte E9 on its own is not valid UTF-8, so it comes back as the
  // replacement character, EF BF BD.
  const std::vector<Case> cases{
      {"the log's last lines without a report", "", {"first", "", "[main/INFO]: second", "  "}, 137,
       "Minecraft stopped unexpectedly (exit code 137)", "first\n[main/INFO]: second"},
      {"the report wins over the log", "Description: Ticking entity\n", {"log line"}, 255,
       "Minecraft stopped unexpectedly (exit code 255)", "Description: Ticking entity"},
      {"a report read on demand has no exit code", "", {}, std::nullopt, "Minecraft stopped unexpectedly",
       "The game wrote nothing that says why."},
      {"bytes that are not text", "Description: caf\xe9\n", {}, 1, "Minecraft stopped unexpectedly (exit code 1)",
       "Description: caf\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CrashFacts f = facts();
    f.exit_code = c.exit_code;
    const auto result = analyze_crash({c.report, c.lines, f});
    EXPECT_EQ(result.cause, "unknown");
    EXPECT_EQ(result.title, c.title);
    EXPECT_EQ(result.detail, c.detail);
  }
  // A line thousands of bytes long is cut, and stays text.
  const std::string long_line = std::string(299, 'a') + "\xc3\xa9" + std::string(5000, 'b');
  // The two bytes of é are the 300th and 301st of the line, so a cut after 300 bytes would split
  // the character. The expected text drops it whole and ends in an ellipsis after the 299 letters.
  const auto cut = analyze_crash({"", Strings{long_line}, facts()});
  EXPECT_EQ(cut.detail, std::string(299, 'a') + "…");
}

// Covers both forms of crash_report_named_in: one takes a single line, the other a whole log.
TEST(CrashReportName, IsReadFromTheGamesOwnLine) {
  struct Case {
    std::string line;
    std::optional<std::string> path;
  };
  // The path comes back as written, so backslashes and a relative start are kept. Nothing but
  // spaces after the marker counts as no path, and so does a line that mentions crash reports
  // without saying one was saved.
  const std::vector<Case> cases{
      {"#@!@# Game crashed! Crash report saved to: #@!@# /i/crash-reports/crash-1-client.txt",
       "/i/crash-reports/crash-1-client.txt"},
      {"#@!@# Game crashed! Crash report saved to: #@!@# .\\crash-reports\\crash-1.txt", ".\\crash-reports\\crash-1.txt"},
      {"[12:00:00] [Server thread/ERROR]: This crash report has been saved to: /i/crash-reports/c.txt",
       "/i/crash-reports/c.txt"},
      {"#@!@# Game crashed! Crash report saved to: #@!@#   ", std::nullopt},
      {"[main/INFO]: Crash reports are kept in crash-reports", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(crash_report_named_in(c.line), c.path) << c.line;
  const Strings lines{"Crash report saved to: /first.txt", "other", "Crash report saved to: /second.txt", "after"};
  // When a log names several reports the last one wins, even with other lines after it.
  EXPECT_EQ(crash_report_named_in(std::span<const std::string>(lines)), "/second.txt");
}

// Checks the wording that the missing-dependency details insert after a mod's name.
TEST(VersionRange, ReadsAsWords) {
  struct Case {
    std::string range;
    std::string words;
  };
  // Square brackets include the bound and round ones exclude it. Equal bounds shrink to the single
  // version, and a range that limits nothing, such as "*" or "(,)", becomes empty text. Input that
  // is not one simple interval is returned unchanged: several ranges, three bounds, or a single
  // version in round brackets.
  const std::vector<Case> cases{
      {"[1.2,)", "1.2 or later"},     {"(1.2,)", "later than 1.2"},
      {"[1.19,1.20)", "1.19 or later, below 1.20"},
      {"[1,2]", "1 or later, 2 or earlier"},
      {"(,2.0)", "below 2.0"},       {"(,2.0]", "2.0 or earlier"},
      {"[47.2.6,47.2.6]", "47.2.6"}, {"[3.0]", "3.0"},
      {"", ""},                      {"*", ""},
      {",", ""},                     {"(,)", ""},
      {"1.0", "1.0"},                {"[1,2),[3,)", "[1,2),[3,)"},
      {"[1,2,3]", "[1,2,3]"},        {"(3.0)", "(3.0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(readable_version_range(c.range), c.words) << c.range;
}

// Counts the events and ignores their content, so a test can compare how many lines were announced
// with how many were kept.
class NoEvents final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override { ++count; }
  int count = 0;
};

TEST(GameOutputTail, KeepsTheLastLinesOfBothStreamsCutToSize) {
  // Keeps three lines of at most eight bytes each. Five are added, so "one" and "two" fall out,
  // and "a line far too long" is stored as its first eight bytes, "a line f".
  OutputTail tail(3, 8);
  for (const std::string line : {"one", "two", "three", "a line far too long", "five"}) tail.add(line);
  EXPECT_EQ(tail.lines(), (Strings{"three", "a line f", "five"}));

  // Lines the console cannot show are kept all the same: an analysis reads
  // bytes, and the one line that explains a crash may carry a stray byte.
  OutputTail kept(10);
  NoEvents events;
  std::string bytes = "plain\nnot \xff text\nlast without end";
  // Stands in for a read on a pipe: it hands over up to size bytes, removes them from the source
  // and returns 0 once nothing is left, which the pump takes as the end of the stream.
  auto read = [&](char* buffer, std::size_t size) -> ssize_t {
    const std::size_t n = std::min(size, bytes.size());
    bytes.copy(buffer, n);
    bytes.erase(0, n);
    return static_cast<ssize_t>(n);
  };
  pump_game_output(read, GameStream::Stderr, events, &kept);
  // The final line has no newline and is still delivered when the stream ends.
  EXPECT_EQ(kept.lines(), (Strings{"plain", "not \xff text", "last without end"}));
  // Three lines were kept but two announced: the one holding the byte FF is not valid UTF-8 and
  // goes to the tail without an event.
  EXPECT_EQ(events.count, 2);
}

}  // namespace
}  // namespace emberwick::launcher
