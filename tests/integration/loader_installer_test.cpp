// NeoForge and Forge installed from installers made by the tests in the
// real format, with processors that are real Java programs: the game
// started through emberwick-invoke with the loader's main class, class path
// and arguments; a processor that fails, and the launch after it; a
// tampered installer; the older installer format.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_text.hpp"
#include "launcher/download.hpp"
#include "launcher/loaders/loader_install.hpp"
#include "support/fake_installer.hpp"
#include "support/http_server.hpp"
#include "support/install_events.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"
#include "support/text.hpp"
#include "support/tiny_java_game.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using launcher::Loader;
using nlohmann::json;
using Strings = std::vector<std::string>;

// The tests install loaders from one loopback server, which serves the game and the loader
// repositories alike. A World sets up that server, a temporary home and the endpoints that lead to
// it, and then offers two routes. One runs the whole emberwick-invoke program and reads its events
// from standard error. The other makes the installation in process, fetches its files and then
// finishes it, reporting to a sink. What follows is checked through the messages, the class path
// and the files left in the data folder.
Strings split_lines(const std::string& text) {
  Strings lines;
  std::size_t start = 0;
  // The bound includes the text's size, so text that ends in a newline gives a last empty entry:
  // "a\n" becomes "a" and "". Empty text gives one empty entry.
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Splits at each colon and keeps empty entries, so the count and order are those the Java process
// reported. Text without a colon comes back as a single entry.
Strings split_class_path(const std::string& text) {
  Strings parts;
  std::size_t start = 0;
  while (true) {
    const auto colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return parts;
}

// The tiny game and a NeoForge build for it on one loopback server.
struct World {
  // Order matters in these members: the variable needs its folder, the game needs the server, and
  // the paths need the home. Destruction runs backwards, so TMPDIR is restored before the folder
  // it names is deleted.
  testing::TempHome home;
  testing::TempDir runtime_dir;
  testing::ScopedEnv tmpdir{"TMPDIR", runtime_dir.path().c_str()};
  testing::HttpServer server;
  testing::FakeGame game = testing::serve_tiny_java_game(server, {.asset_count = 4});
  testing::FakeInstaller installer;
  fs::path endpoints_file = home.path() / "endpoints.json";
  fs::path libraries = home.data_dir() / "libraries";

  explicit World(testing::FakeInstallerOptions options = {}) {
    // Unless a test says otherwise, the loader brings its own build of the game's first library.
    // The class path check relies on this to see the game's copy dropped.
    if (options.replaces.empty()) options.replaces = library_group_artifact(0);
    installer = testing::serve_fake_installer(server, options);
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // another process is told to read it.
    std::ofstream(endpoints_file) << json{{"version_manifest", server.base_url()},
                                          {"asset_objects", game.objects_base},
                                          {"neoforge_maven", installer.maven},
                                          {"forge_maven", installer.maven}}
                                         .dump();
  }

  // "group:artifact" of the game document's library number `i`.
  std::string library_group_artifact(std::size_t i) const {
    const std::string name = game.version["libraries"][i]["name"];
    // Cuts at the second colon: in "org.x:lib:1.2" the colons are at 5 and 9, and the first 9
    // characters are "org.x:lib". A name with fewer colons is returned whole.
    return name.substr(0, name.find(':', name.find(':') + 1));
  }

  // The in-process counterpart of the endpoints file. An address that one route needs has to be
  // changed in both, or the two would talk to different servers.
  Endpoints endpoints() const {
    Endpoints e = built_in_endpoints();
    game.apply_endpoints(e);
    e.neoforge_maven = installer.maven;
    e.forge_maven = installer.maven;
    return e;
  }

  testing::ProgramRun launch(const std::string& loader, const std::string& version) const {
    const json args = {{"instanceId", "modded"},    {"version", "1.20.1"},
                       {"loader", loader},          {"loaderVersion", version},
                       {"username", "Steve"},       {"accessToken", "token.abc"},
                       {"uuid", "069a79f444e94726a5befca90e38aaf5"},
                       {"ramMb", 128},              {"javaPath", "/usr/bin/java"},
                       {"jvmArgs", "-Xss1m"}};
    // The arguments travel as one JSON text, and the endpoints file is what keeps the separate
    // process on the loopback server.
    return testing::run_program(EMBERWICK_INVOKE_PATH, {"--endpoints", endpoints_file.string(), "--follow",
                                                        "launch_game", args.dump()});
  }

  // The loader's installation on its own, its files fetched one by one.
  Result<launcher::LoaderLaunch> install_directly(testing::RecordingSink& sink, const std::string& version,
                                                  Loader loader = Loader::NeoForge,
                                                  const std::string& game_version = "1.20.1") const {
    const fs::path data = home.data_dir();
    // The steps run in a fixed order: make the installation, list its files, fetch them, then
    // finish. A failure at any step returns its message at once, so a test can compare the error
    // without knowing which step raised it.
    auto made = launcher::make_loader_install({loader, version, game_version, data, data / "versions", libraries},
                                              endpoints());
    if (!made) return fail(made.error());
    auto files = (*made)->files();
    if (!files) return fail(files.error());
    for (const auto& file : *files) {
      // A file entry can carry its own problem, which ends the installation before that file is
      // fetched.
      if (!file.problem.empty()) return fail(file.problem);
      // Files already there are skipped, which is what lets a second attempt after a failure go on
      // from the first. The digest is passed along, so altered bytes fail here and not in a
      // processor.
      if (!file.present)
        if (auto fetched = launcher::download_file(file.url, file.local, file.sha1); !fetched)
          return fail(fetched.error());
    }
    // The client jar the processors read; its content does not matter here.
    const fs::path client = data / "versions" / "1.20.1.jar";
    testing::write_file(client, game.client_jar.bytes);
    // The callback keeps a reference to the sink, which belongs to the caller and outlives the
    // call to finish. It turns plain messages into the progress events that tests read back.
    launcher::GameParts parts{"/usr/bin/java", client, [&sink](const std::string& message) {
                                launcher::emit_progress(sink, launcher::LaunchStep::LoaderSetup, message);
                              }};
    return (*made)->finish(parts, sink);
  }
};

TEST(LoaderInstaller, InstallsNeoForgeThenStartsTheGameWithTheMergedVersion) {
  World world;
  const auto run = world.launch("neoforge", "47.1.106");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

  Strings progress, output;
  // Progress and game output arrive mixed on standard error, so they are separated here, each
  // keeping its own order.
  for (const auto& e : testing::invoke_event_lines(run.err)) {
    if (e["event"] == "download-progress") progress.push_back(e["payload"]["message"]);
    if (e["event"] == "game-log") output.push_back(e["payload"]["line"]);
  }
  const std::string label = "NeoForge 1.20.1-47.1.106";
  for (const std::string& step : {"Downloading " + label + "...", "Installing " + label + " (1/2)...",
                                  "Installing " + label + " (2/2)..."})
    EXPECT_NE(std::find(progress.begin(), progress.end(), step), progress.end()) << step << "\n" << run.err;

  // The loader's main class, with its arguments after the game's and every
  // placeholder of its JVM options expanded.
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(output[0], "loader-main:fake.loader.Bootstrap");
  const std::string libs = path_text(world.libraries);
  const auto version_at = std::find(output.begin(), output.end(), "arg:--version");
  ASSERT_NE(version_at, output.end());
  EXPECT_EQ(*(version_at + 1), "arg:" + world.installer.version_id);
  const Strings loader_args{"arg:--launchTarget", "arg:forgeclient", "arg:--fml.version", "arg:1.20.1-47.1.106"};
  // A search for the whole run of four, so the arguments have to be adjacent and in this order,
  // not merely present.
  EXPECT_NE(std::search(output.begin(), output.end(), loader_args.begin(), loader_args.end()), output.end());
  EXPECT_NE(std::find(output.begin(), output.end(), "prop:libraryDirectory=" + libs), output.end());
  EXPECT_NE(std::find(output.begin(), output.end(),
                      "prop:ignoreList=client-extra," + world.installer.version_id + ".jar"),
            output.end());

  // The loader's libraries first (the processor's output among them), the
  // game's after them less the one the loader brings its own build of, the
  // game's jar under the merged version's name last.
  const auto cp_line = std::find_if(output.begin(), output.end(),
                                    [](const std::string& l) { return l.starts_with("prop:java.class.path="); });
  ASSERT_NE(cp_line, output.end());
  const Strings class_path = split_class_path(cp_line->substr(std::string("prop:java.class.path=").size()));
  const json& loader_libraries = world.installer.version_document["libraries"];
  // Strictly greater, as game libraries and the game's jar must follow the loader's. It also keeps
  // the indexing in the loop below within bounds.
  ASSERT_GT(class_path.size(), loader_libraries.size());
  for (std::size_t i = 0; i < loader_libraries.size(); ++i)
    EXPECT_EQ(class_path[i], libs + "/" + loader_libraries[i]["downloads"]["artifact"]["path"].get<std::string>());
  // The first game library is the one the installer replaces by default, so its path in the game's
  // own version must not appear at all.
  const std::string replaced_prefix = libs + "/" + testing::maven_path(world.game.version["libraries"][0]["name"]);
  EXPECT_EQ(std::count(class_path.begin(), class_path.end(), replaced_prefix), 0);
  EXPECT_EQ(class_path.back(), path_text(world.home.data_dir() / "versions" / "neoforge-1.20.1-47.1.106" /
                                         (world.installer.version_id + ".jar")));
  EXPECT_EQ(testing::read_file(world.libraries / world.installer.patched_path), world.installer.patched_bytes);

  // The second launch runs no processor and asks the repository nothing.
  world.server.reset();
  const auto again = world.launch("neoforge", "47.1.106");
  ASSERT_EQ(again.exit_code, 0) << again.err;
  for (const auto& request : world.server.requests())
    EXPECT_FALSE(request.path.starts_with("/neoforge-maven")) << request.path;
  // Each processor step announces itself with this text, so its absence shows that none ran.
  EXPECT_EQ(again.err.find("Installing " + label), std::string::npos);
  EXPECT_NE(again.err.find("loader-main:fake.loader.Bootstrap"), std::string::npos);
}

TEST(LoaderInstaller, GivesProcessorsEveryKindOfValueAndOnlyTheClientSteps) {
  World world;
  testing::RecordingSink sink;
  // The version is given with the game's version in front here and without it in other tests; both
  // lead to the same installation folder.
  auto launch = world.install_directly(sink, "1.20.1-47.1.106");
  ASSERT_TRUE(launch) << launch.error();
  const fs::path data = world.home.data_dir();
  // The arguments the processor received lie beside its output, one to a line, so the test reads
  // what the Java program really got.
  const Strings args = split_lines(testing::read_file(world.libraries / (world.installer.patched_path + ".args")));
  // Answers "(missing)" when the option is absent or has nothing after it, so a failed check
  // prints something readable and the end is never dereferenced.
  auto value_after = [&](const std::string& option) {
    const auto at = std::find(args.begin(), args.end(), option);
    return at == args.end() || at + 1 == args.end() ? std::string("(missing)") : *(at + 1);
  };
  // "/entry" data: the file taken out of the installer into the work folder.
  EXPECT_TRUE(value_after("--input").ends_with("/data/client.lzma")) << value_after("--input");
  // Only the start of the work folder's name is checked, since what follows "work-" is not fixed
  // by the test.
  EXPECT_TRUE(value_after("--input").starts_with(path_text(data / "versions" / "neoforge-1.20.1-47.1.106" / "work-")));
  // "[coordinate]" data, and a bare "[coordinate]" argument.
  EXPECT_EQ(value_after("--output"), path_text(world.libraries / world.installer.patched_path));
  EXPECT_EQ(value_after("--mappings"), path_text(world.libraries / world.installer.mappings_path));
  // 'text' data and the built-in values.
  EXPECT_EQ(value_after("--text"), "hello world");
  EXPECT_EQ(value_after("--root"), path_text(data));
  EXPECT_EQ(value_after("--libs"), path_text(world.libraries));
  EXPECT_EQ(value_after("--side"), "client");
  EXPECT_EQ(value_after("--installer"), path_text(world.libraries / world.installer.installer.path));
  EXPECT_EQ(testing::read_file(world.libraries / world.installer.mappings_path), "from:-1;1.20.1");
  // The work folder goes with the installation.
  for (const auto& entry : fs::directory_iterator(data / "versions" / "neoforge-1.20.1-47.1.106"))
    EXPECT_FALSE(entry.path().filename().string().starts_with("work-")) << entry.path();
  // The full list is compared: a step meant for another side would add a message or raise the
  // total above 2.
  EXPECT_EQ(sink.progress_messages(), (Strings{"Installing NeoForge 1.20.1-47.1.106 (1/2)...",
                                               "Installing NeoForge 1.20.1-47.1.106 (2/2)..."}));
}

TEST(LoaderInstaller, AFailedProcessorLeavesNothingTrustedAndTheNextLaunchRetries) {
  World world;
  const fs::path record = world.home.data_dir() / "versions" / "neoforge-1.20.1-47.1.106" / "version.json";
  {
    // The processor inherits this variable and exits with the code it gives, 7, which returns in
    // the error. The block ends its life before the retry, which would otherwise fail too.
    testing::ScopedEnv failing("FAKE_PROCESSOR_FAIL", "7");
    testing::RecordingSink sink;
    auto launch = world.install_directly(sink, "47.1.106");
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error(),
              "Installing NeoForge 1.20.1-47.1.106 failed: fake.installer:processor:1.0 (PATCH) exited with 7");
    // The last 20 lines of its output reach the console.
    Strings lines;
    // The processor's last line is number 25, so the last 20 run from 6 to 25.
    for (const auto& [name, payload] : sink.events())
      if (name == "game-log") lines.push_back(payload["line"]);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.front(), "processor line 6");
    EXPECT_EQ(lines.back(), "processor line 25");
    // No version record is left behind by the failed installation, and the retry below has to
    // produce it.
    EXPECT_FALSE(fs::exists(record));
  }
  const fs::path mappings = world.libraries / world.installer.mappings_path;
  // Taken between the two attempts. The failing step was PATCH, so the mappings made before it are
  // still there; if the file were gone, this call would throw.
  const auto made_before = fs::last_write_time(mappings);

  testing::RecordingSink sink;
  auto launch = world.install_directly(sink, "47.1.106");
  ASSERT_TRUE(launch) << launch.error();
  EXPECT_TRUE(fs::exists(record));
  // The step whose output was already there with its digest did not run
  // again.
  EXPECT_EQ(fs::last_write_time(mappings), made_before);
  EXPECT_EQ(testing::read_file(world.libraries / world.installer.patched_path), world.installer.patched_bytes);
}

TEST(LoaderInstaller, RefusesATamperedInstallerAndOutputsThatDoNotMatch) {
  {
    World world;
    // Only the bytes change. The digest expected for the installer stays as it was, so the longer
    // content cannot match it.
    world.server.serve(world.installer.installer.url_path, world.installer.installer.bytes + "tampered");
    testing::RecordingSink sink;
    auto launch = world.install_directly(sink, "47.1.106");
    ASSERT_FALSE(launch);
    EXPECT_NE(launch.error().find("SHA-1 mismatch"), std::string::npos) << launch.error();
    // The refused download must not stay under its final name, where a later attempt could take it
    // for a file already present.
    EXPECT_FALSE(fs::exists(world.libraries / world.installer.installer.path));
  }
  {
    // A step whose output is not what the installer says it makes.
    World world({.wrong_output_sha1 = true});
    testing::RecordingSink sink;
    auto launch = world.install_directly(sink, "47.1.106");
    ASSERT_FALSE(launch);
    // The processor itself ends normally here; the refusal comes from comparing its output with
    // the digest named in the installer.
    EXPECT_EQ(launch.error(), "Installing NeoForge 1.20.1-47.1.106 failed: fake.installer:processor:1.0 (PATCH) wrote " +
                                  path_text(world.libraries / world.installer.patched_path) +
                                  " with another SHA-1 than it names");
    // A mismatch leaves no version record, just as a failed processor does.
    EXPECT_FALSE(fs::exists(world.home.data_dir() / "versions" / "neoforge-1.20.1-47.1.106" / "version.json"));
  }
}

TEST(LoaderInstaller, RefusesTheOlderForgeFormat) {
  {
    World world;
    world.server.reset();
    testing::RecordingSink sink;
    auto launch = world.install_directly(sink, "14.23.5.2860", Loader::Forge, "1.12.2");
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error(), "Forge for Minecraft 1.12.2 is not supported yet");
    // The refusal comes before a single request, so for this game version nothing is downloaded
    // first.
    EXPECT_EQ(world.server.request_count(), 0u);
  }
  {
    // The game version is one for which Forge is otherwise accepted, so the refusal has to come
    // from the old format of the installer being served. The message is the same and names the
    // game version.
    World world({.loader = Loader::Forge, .version = "1.20.1-47.1.0", .maven_prefix = "/forge-maven", .old_format = true});
    testing::RecordingSink sink;
    auto launch = world.install_directly(sink, "47.1.0", Loader::Forge);
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error(), "Forge for Minecraft 1.20.1 is not supported yet");
  }
}

}  // namespace
}  // namespace emberwick
