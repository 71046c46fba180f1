// The Java command line of a launch, for both platform profiles: the fixed
// options, where the user's options go, the class path, and the game
// arguments filled in from either kind of template.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/command_line.hpp"
#include "launcher/version.hpp"
#include "platform/profile.hpp"

namespace emberwick::launcher {
namespace {

using Strings = std::vector<std::string>;

// Reads the stored 1.20.1 document and runs it through the real parser, so the tests start from
// the same record a launch would. ASSERT cannot be used in a function that returns a value, so a
// document that fails to parse is recorded as a failure and an empty VersionDetail comes back.
// When that happens, the mismatches reported further on in the same test are only consequences.
VersionDetail real_1_20_1() {
  std::ifstream in(std::string(EMBERWICK_TEST_FIXTURES) + "/mojang/versions/1.20.1.json");
  std::ostringstream text;
  text << in.rdbuf();
  auto detail = parse_version_detail(text.str());
  EXPECT_TRUE(detail) << detail.error();
  return detail.value_or(VersionDetail{});
}

// A complete input that each test copies and then changes in the few members it is about. The Java
// path, the user's JVM options, the loader's arguments and quick play stay at their defaults, so
// the command holds nothing from them unless a test sets them. Changing a value here also changes
// the full list expected by the macOS test.
LaunchCommandInput sample_input() {
  LaunchCommandInput input;
  input.memory_mb = 4096;
  input.natives_folder = "/home/p/.data/instances/survival/natives";
  input.class_path = {"/lib/a.jar", "/lib/b.jar", "/versions/1.20.1.jar"};
  input.main_class = "net.minecraft.client.main.Main";
  input.version = "1.20.1";
  input.username = "Steve";
  input.uuid = "069a79f444e94726a5befca90e38aaf5";
  input.access_token = "token.abc";
  input.instance_dir = "/home/p/.data/instances/survival";
  input.assets_folder = "/home/p/.data/assets";
  return input;
}

// Builds a document with just the templates under test. A nullopt leaves that template out
// altogether, which is a different case from an empty one. The asset index is set because
// ${assets_index_name} is filled from it, giving "5" in the expected lists. The second member of
// Arguments stays empty, so no options can come from it.
VersionDetail with_templates(std::optional<std::string> old_style, std::optional<std::vector<nlohmann::json>> game) {
  VersionDetail detail;
  detail.assetIndex.id = "5";
  detail.minecraftArguments = std::move(old_style);
  if (game) detail.arguments = Arguments{*game, {}};
  return detail;
}

// Everything after the main class.
Strings game_arguments(const LaunchCommand& command, const std::string& main_class) {
  // Takes the first element equal to the main class, so no option placed before it may have the
  // same text.
  const auto it = std::find(command.args.begin(), command.args.end(), main_class);
  EXPECT_NE(it, command.args.end());
  return Strings(it + 1, command.args.end());
}

// Compares the whole list, so an option that is missing, added or moved fails the test. The empty
// strings after --clientId and --xuid are real arguments: dropping them would make the game read
// the next option name as the value.
TEST(LaunchCommandLine, MacosProfileGivesTheFullCommandForTheReal1201Document) {
  const auto command = build_launch_command(sample_input(), real_1_20_1(), macos_profile());
  // The sample input sets no Java path, so the bare name is left for the PATH to resolve.
  EXPECT_EQ(command.program, "java");
  const Strings expected{
      "-Xmx4096m",
      "-Xms2048m",
      "-XX:+UseG1GC",
      "-XX:+ParallelRefProcEnabled",
      "-XX:MaxGCPauseMillis=200",
      "-XX:+UnlockExperimentalVMOptions",
      "-XX:G1NewSizePercent=20",
      "-XX:G1ReservePercent=20",
      "-XX:G1HeapRegionSize=32M",
      "-Djava.library.path=/home/p/.data/instances/survival/natives",
      "-Dminecraft.launcher.brand=varnock-launcher",
      "-Dminecraft.launcher.version=0.1.0",
      "-XstartOnFirstThread",
      "-Xdock:name=Minecraft",
      "-cp",
      "/lib/a.jar:/lib/b.jar:/versions/1.20.1.jar",
      "net.minecraft.client.main.Main",
      "--username", "Steve",
      "--version", "1.20.1",
      "--gameDir", "/home/p/.data/instances/survival",
      "--assetsDir", "/home/p/.data/assets",
      "--assetIndex", "5",
      "--uuid", "069a79f444e94726a5befca90e38aaf5",
      "--accessToken", "token.abc",
      "--clientId", "",
      "--xuid", "",
      "--userType", "msa",
      "--versionType", "release",
  };
  EXPECT_EQ(command.args, expected);
}

// Derives the expected list from the macOS result instead of repeating it. After the two macOS
// options are erased by value, everything else must match in content and order, including the
// colon between class path entries.
TEST(LaunchCommandLine, LinuxProfileLeavesOutOnlyTheMacosOptions) {
  const auto mac = build_launch_command(sample_input(), real_1_20_1(), macos_profile());
  const auto linux = build_launch_command(sample_input(), real_1_20_1(), linux_profile());
  Strings expected = mac.args;
  std::erase(expected, "-XstartOnFirstThread");
  std::erase(expected, "-Xdock:name=Minecraft");
  EXPECT_EQ(linux.args, expected);
  // Twelve options, at indexes 0 to 11, stand before the class path: two for memory, seven for the
  // garbage collector and three -D properties. On macOS the two extra options push -cp to index
  // 14.
  EXPECT_EQ(linux.args[12], "-cp");
}

// Order matters because a JVM lets a later -Xmx override an earlier one: the user's -Xmx2G takes
// effect only if it comes after the default -Xmx4096m. The user's options must also stay before
// the main class, since whatever follows that name goes to the game.
TEST(LaunchCommandLine, UserJvmArgsFollowEveryDefaultAndPrecedeTheClassPath) {
  auto input = sample_input();
  // Tabs, a double space and an ideographic space all separate options.
  input.jvm_args = " -Xmx2G\t-XX:+UseZGC  -Dsome.flag=a\xE3\x80\x80-Xss4m ";
  // Taking the addresses works because both profile functions return references to objects that
  // outlive the call.
  for (const PlatformProfile* profile : {&macos_profile(), &linux_profile()}) {
    const auto command = build_launch_command(input, real_1_20_1(), *profile);
    const auto cp = std::find(command.args.begin(), command.args.end(), "-cp");
    ASSERT_NE(cp, command.args.end());
    // Counts back from -cp by the four options expected. If the blanks at either end of the text
    // produced an empty argument, it would fall inside or just before this range and one of the
    // two checks below would fail.
    const auto first_user = cp - 4;
    EXPECT_EQ(Strings(first_user, cp), (Strings{"-Xmx2G", "-XX:+UseZGC", "-Dsome.flag=a", "-Xss4m"}));
    // The element just before the user's options must be the last fixed one. That is the profile's
    // own last option, such as -Xdock:name=Minecraft, or the launcher version property when the
    // profile has none.
    EXPECT_EQ(*(first_user - 1), profile->jvm_options.empty() ? "-Dminecraft.launcher.version=0.1.0"
                                                              : profile->jvm_options.back());
  }
}

// The initial heap is half the maximum, with the division rounding down, and a set Java path
// replaces the program name unchanged.
TEST(LaunchCommandLine, MemoryAndProgram) {
  struct Case {
    std::uint32_t memory;
    std::optional<std::string> java;
    std::string xmx, xms, program;
  };
  // For 1025 MB the half is 512.5, which becomes -Xms512m. Zero is passed on as it is, without a
  // minimum. The path with a space in it must stay one program name, with no splitting or quoting.
  const std::vector<Case> cases{
      {4096, std::nullopt, "-Xmx4096m", "-Xms2048m", "java"},
      {1025, "/opt/jdk 17/bin/java", "-Xmx1025m", "-Xms512m", "/opt/jdk 17/bin/java"},
      {0, "java17", "-Xmx0m", "-Xms0m", "java17"},
  };
  for (const auto& c : cases) {
    auto input = sample_input();
    input.memory_mb = c.memory;
    input.java_path = c.java;
    const auto command = build_launch_command(input, real_1_20_1(), linux_profile());
    EXPECT_EQ(command.program, c.program);
    EXPECT_EQ(command.args[0], c.xmx);
    EXPECT_EQ(command.args[1], c.xms);
  }
}

// An empty class path still yields -cp followed by an empty argument; without that placeholder the
// JVM would take the main class as the class path. The folder name holds the byte FF, which cannot
// occur in UTF-8.
TEST(LaunchCommandLine, ClassPathAndPathTextEdges) {
  auto input = sample_input();
  input.class_path.clear();
  input.natives_folder = "/home/p/bad\xFFname/natives";
  const auto command = build_launch_command(input, with_templates(std::nullopt, std::nullopt), linux_profile());
  // With neither template the list ends with the main class.
  ASSERT_GE(command.args.size(), 3u);
  EXPECT_EQ(Strings(command.args.end() - 3, command.args.end()),
            (Strings{"-cp", "", "net.minecraft.client.main.Main"}));
  // The invalid byte is replaced by the three bytes EF BF BD, the UTF-8 form of U+FFFD, and the
  // text around it stays intact. The library path is at index 9, right after the memory and
  // garbage collector options.
  EXPECT_EQ(command.args[9], "-Djava.library.path=/home/p/bad\xEF\xBF\xBDname/natives");
}

// The two template styles differ in how they treat white space and unknown values. Old-style text
// is split into arguments, while each string of the current list stays one argument whatever it
// contains.
TEST(LaunchCommandLine, GameArgumentTemplates) {
  struct Case {
    const char* what;
    std::optional<std::string> old_style;
    std::optional<std::vector<nlohmann::json>> game;
    Strings expected;
  };
  // The old style leaves ${clientid} and ${auth_xuid} as written, but the current style replaces
  // both with empty text. In the last string of the third case, the xuid vanishes and the asset
  // index becomes 5, so "dir=... ${auth_xuid}${assets_index_name}" ends in "survival 5". The
  // object holding --demo, the number and the null add no arguments there.
  const std::vector<Case> cases{
      {"old style splits at any white space, keeps unknown placeholders and the two new ones",
       "  --gameDir ${game_directory}\xE2\x80\x83--username\t${auth_player_name}\n"
       "--clientId ${clientid} --xuid ${auth_xuid} --x ${unknown}:${version_type} ",
       std::nullopt,
       {"--gameDir", "/home/p/My Games/survival", "--username", "Steve", "--clientId", "${clientid}", "--xuid",
        "${auth_xuid}", "--x", "${unknown}:release"}},
      {"old style wins over the current list",
       "--version ${version_name}",
       std::vector<nlohmann::json>{"--demo"},
       {"--version", "1.20.1"}},
      {"current style skips non-strings and keeps spaces and empty results",
       std::nullopt,
       std::vector<nlohmann::json>{"--version", "${version_name}",
                                   nlohmann::json{{"rules", nlohmann::json::array()}, {"value", "--demo"}},
                                   "--versionType", "${version_type}", 5, nullptr, "--clientId", "${clientid}",
                                   "dir=${game_directory} ${auth_xuid}${assets_index_name}"},
       {"--version", "1.20.1", "--versionType", "release", "--clientId", "", "dir=/home/p/My Games/survival 5"}},
      {"every occurrence is replaced",
       std::nullopt,
       std::vector<nlohmann::json>{"${user_type}${user_type}-${auth_uuid}"},
       {"msamsa-069a79f444e94726a5befca90e38aaf5"}},
  };
  auto input = sample_input();
  // The space in this folder shows that old-style text is split before values are filled in. With
  // the steps swapped, "My Games" would break into two arguments.
  input.instance_dir = "/home/p/My Games/survival";
  for (const auto& c : cases) {
    const auto command = build_launch_command(input, with_templates(c.old_style, c.game), macos_profile());
    EXPECT_EQ(game_arguments(command, input.main_class), c.expected) << c.what;
  }
}

// Replacement must be a single pass over the template. If filled-in text were scanned again, the
// user name below would turn into token.abc, putting the access token where a name is shown, and
// the folder would become a path ending in 1.20.1.
TEST(LaunchCommandLine, SubstitutedValuesAreNotSearchedForPlaceholdersAgain) {
  auto input = sample_input();
  // A folder name or user name that looks like a placeholder reaches the
  // game as it is.
  input.instance_dir = "/home/p/instances/${version_name}";
  input.username = "${auth_access_token}";
  const auto command = build_launch_command(
      input, with_templates(std::nullopt, std::vector<nlohmann::json>{"${game_directory}", "${auth_player_name}"}),
      linux_profile());
  EXPECT_EQ(game_arguments(command, input.main_class),
            (Strings{"/home/p/instances/${version_name}", "${auth_access_token}"}));
}

// A loader's JVM options go after the fixed ones and before the user's,
// which must be able to override them; its game arguments come after the
// game's; both have the loader's placeholders expanded, and ${version_name}
// becomes the merged version's name everywhere.
TEST(LaunchCommandLine, AppendsALoadersArgumentsWithItsPlaceholdersExpanded) {
  LaunchCommandInput input = sample_input();
  input.jvm_args = "-Dmine=1";
  input.libraries_folder = "/data/libraries";
  // Once set, this name takes the place of the plain version for ${version_name}, both in the
  // loader's options and in the game's own template. The other tests leave it unset and get
  // 1.20.1.
  input.version_name = "neoforge-21.1.77";
  // The second path entry shows the separator placeholder taking the platform's own character, a
  // colon here, with the library folder filled in twice within one argument.
  input.loader_jvm_args = {"-DlibraryDirectory=${library_directory}", "-p",
                           "${library_directory}/a.jar${classpath_separator}${library_directory}/b.jar",
                           "-DignoreList=client-extra,${version_name}.jar"};
  input.loader_game_args = {"--fml.neoForgeVersion", "21.1.77", "--where", "${game_directory}"};
  const auto command = build_launch_command(input, with_templates(std::nullopt, {{"--version", "${version_name}"}}),
                                            linux_profile());
  const auto& args = command.args;
  const auto loader_first = std::find(args.begin(), args.end(), "-DlibraryDirectory=/data/libraries");
  ASSERT_NE(loader_first, args.end());
  // Four loader options and then the user's -Dmine=1 must be adjacent, so five elements are
  // compared as one run.
  EXPECT_EQ(Strings(loader_first, loader_first + 5),
            (Strings{"-DlibraryDirectory=/data/libraries", "-p", "/data/libraries/a.jar:/data/libraries/b.jar",
                     "-DignoreList=client-extra,neoforge-21.1.77.jar", "-Dmine=1"}));
  EXPECT_LT(std::find(args.begin(), args.end(), "-XX:+UseG1GC"), loader_first);
  // The game's own pair comes first and the loader's arguments follow it, with ${game_directory}
  // expanded in them as well.
  EXPECT_EQ(game_arguments(command, input.main_class),
            (Strings{"--version", "neoforge-21.1.77", "--fml.neoForgeVersion", "21.1.77", "--where",
                     "/home/p/.data/instances/survival"}));
}

// The 1.20.1 document carries its quick play options behind rules, so choosing a kind must switch
// on just that feature and leave the rest off.
TEST(LaunchCommandLine, QuickPlayUsesTheDocumentsOwnOptionsOrTheOldServerOptions) {
  const VersionDetail modern = real_1_20_1();
  EXPECT_TRUE(supports_quick_play(modern, QuickPlay::Kind::Singleplayer));
  LaunchCommandInput input = sample_input();
  input.quick_play = QuickPlay{QuickPlay::Kind::Singleplayer, "My World"};
  Strings args = game_arguments(build_launch_command(input, modern, macos_profile()), input.main_class);
  // The quick play pair is the last thing on the line, and a world name with a space stays one
  // argument.
  EXPECT_EQ(Strings(args.end() - 2, args.end()), (Strings{"--quickPlaySingleplayer", "My World"}));
  EXPECT_EQ(std::count(args.begin(), args.end(), "--quickPlayPath"), 0) << "other features stay off";
  EXPECT_EQ(std::count(args.begin(), args.end(), "--demo"), 0);

  input.quick_play = QuickPlay{QuickPlay::Kind::Multiplayer, "play.example.net:25570"};
  args = game_arguments(build_launch_command(input, modern, macos_profile()), input.main_class);
  EXPECT_EQ(Strings(args.end() - 2, args.end()), (Strings{"--quickPlayMultiplayer", "play.example.net:25570"}));

  // A version from before quick play joins a server by host and port and
  // cannot open a world.
  const VersionDetail old = with_templates("--username ${auth_player_name}", std::nullopt);
  EXPECT_FALSE(supports_quick_play(old, QuickPlay::Kind::Multiplayer));
  struct Case {
    std::string address;
    Strings expected;
  };
  // Without a port the result uses 25565. Brackets mark where an IPv6 host ends and are removed,
  // so "[2001:db8::1]:25570" gives host 2001:db8::1 and port 25570. A bare IPv6 address has
  // several colons, and its last group must not be mistaken for a port.
  for (const auto& [address, expected] : {Case{"mc.example.net", {"--server", "mc.example.net", "--port", "25565"}},
                                          Case{"mc.example.net:25570", {"--server", "mc.example.net", "--port", "25570"}},
                                          Case{"[2001:db8::1]:25570", {"--server", "2001:db8::1", "--port", "25570"}},
                                          Case{"2001:db8::1", {"--server", "2001:db8::1", "--port", "25565"}}})
    EXPECT_EQ(quick_play_arguments(old, {QuickPlay::Kind::Multiplayer, address}).value_or(Strings{}), expected) << address;
  const auto world = quick_play_arguments(old, {QuickPlay::Kind::Singleplayer, "My World"});
  // Must stop the test here when a value comes back, because error() may be read only from a
  // failed result.
  ASSERT_FALSE(world);
  EXPECT_NE(world.error().find("cannot open a world directly"), std::string::npos);
}

}  // namespace
}  // namespace emberwick::launcher
