// A Fabric modpack installed and played through emberwick-invoke, the way
// the page does it: install_modpack, then launch_game for an instance the
// page recorded with loader "fabric" and no loader version. The pack is the
// real 128mbpack-0.0.1a index (tests/fixtures/modrinth) with override
// folders added; the Fabric profile is the published 0.14.21 profile
// (tests/fixtures/fabric/profile) moved to the pack's loader version, whose
// loader jar holds a stand-in KnotClient that reports what it finds.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content_support.hpp"
#include "launcher/version.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_java_game.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

constexpr const char* kKnotClient = "net.fabricmc.loader.impl.launch.knot.KnotClient";

// Started in the instance folder, it prints the mods folder and the
// configuration the pack's overrides put there, as the real loader would
// find them.
const std::string kKnotSource = R"(package net.fabricmc.loader.impl.launch.knot;

public final class KnotClient {
  public static void main(String[] args) throws Exception {
    String[] mods = new java.io.File("mods").list();
    java.util.Arrays.sort(mods);
    System.out.println("knot mods: " + String.join(",", mods));
    System.out.println("knot config: " + java.nio.file.Files.readString(java.nio.file.Path.of("config", "sodium.json")));
  }
}
)";

const std::string& knot_jar() {
  static const std::string jar = testing::compile_java_jar(kKnotClient, kKnotSource);
  return jar;
}

struct PackWorld {
  testing::TempHome home;
  testing::TempDir runtime_dir;
  testing::ScopedEnv xdg{"XDG_RUNTIME_DIR", runtime_dir.path().c_str()};
  testing::ScopedEnv tmpdir{"TMPDIR", runtime_dir.path().c_str()};
  testing::HttpServer server;
  testing::FakeGame game = testing::serve_tiny_java_game(server, {.asset_count = 4});
  fs::path endpoints_file = home.path() / "endpoints.json";
  fs::path instance = home.data_dir() / "instances" / "survival";
  Strings pack_mods;

  PackWorld() {
    std::ofstream(endpoints_file) << json{{"version_manifest", server.base_url()},
                                          {"asset_objects", game.objects_base},
                                          {"fabric_meta", server.base_url()},
                                          {"fabric_maven", server.url("/maven")}}
                                         .dump();
    auto index = testing::fixture_json("modrinth/128mbpack-0.0.1a.modrinth.index.json");
    pack_mods = testing::serve_index_files(server, index);
    server.serve("/pack.mrpack", testing::make_mrpack(index, {{"overrides/config/sodium.json", "from overrides"},
                                                              {"client-overrides/config/sodium.json", "from client"},
                                                              {"overrides/mods/bundled.jar", "bundled"}}));

    // Every profile the meta service is asked for names the published
    // libraries, with the loader jar at the pack's version holding the
    // stand-in loader.
    json profile = testing::fixture_json("fabric/profile/fabric-loader-0.14.21-1.20.1.json");
    for (auto& library : profile["libraries"]) {
      std::string name = library["name"];
      if (name == "net.fabricmc:fabric-loader:0.14.21") name = "net.fabricmc:fabric-loader:0.14.24";
      library["name"] = name;
      library["url"] = server.url("/maven/");
      const std::string path = *launcher::maven_to_path(name);
      const std::string jar =
          name.find("fabric-loader") != std::string::npos ? knot_jar() : testing::make_zip({{"library.txt", name}});
      server.serve("/maven/" + path, jar);
      server.serve("/maven/" + path + ".sha1", sha1_hex(jar));
    }
    server.route_prefix("GET", "/v2/versions/loader/1.20.1/", [profile](const auto&, httplib::Response& res) {
      res.set_content(profile.dump(), "application/json");
    });
    // The published list for another game version, oldest first here so
    // that the newest entry is not a stable one.
    json loaders = testing::fixture_json("fabric/loader-list/1.19.3.trimmed.json");
    std::reverse(loaders.begin(), loaders.end());
    server.serve("/v2/versions/loader/1.20.1", loaders.dump(), "application/json");
  }

  testing::ProgramRun invoke(const std::vector<std::string>& args) const {
    std::vector<std::string> all{"--endpoints", endpoints_file.string()};
    all.insert(all.end(), args.begin(), args.end());
    return testing::run_program(EMBERWICK_INVOKE_PATH, all);
  }

  testing::ProgramRun launch(const json& loader_version) const {
    const json args{{"instanceId", "survival"}, {"version", "1.20.1"},     {"loader", "fabric"},
                    {"loaderVersion", loader_version}, {"username", "Steve"}, {"accessToken", "token.abc"},
                    {"uuid", "069a79f444e94726a5befca90e38aaf5"}, {"ramMb", 128}, {"javaPath", "/usr/bin/java"},
                    {"jvmArgs", nullptr}};
    return invoke({"--follow", "launch_game", args.dump()});
  }

  // The loader versions whose profiles were asked for, in order.
  Strings profiles_asked() const {
    Strings out;
    const std::string prefix = "/v2/versions/loader/1.20.1/";
    for (const auto& request : server.requests())
      if (request.path.starts_with(prefix)) out.push_back(request.path.substr(prefix.size()));
    return out;
  }
};

// Every event line of one event name in a run's standard error.
std::vector<json> events_named(const std::string& err, const std::string& name) {
  std::vector<json> out;
  std::istringstream lines(err);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("{\"event\":")) continue;
    json event = json::parse(line);
    if (event["event"] == name) out.push_back(event["payload"]);
  }
  return out;
}

TEST(LaunchModpack, AnInstalledFabricPackStartsItsLoaderWithItsModsAndOverrides) {
  PackWorld world;
  const auto installed = world.invoke(
      {"install_modpack", json{{"instanceId", "survival"}, {"mrpackUrl", world.server.url("/pack.mrpack")}}.dump()});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  Strings listed;
  const json answer = json::parse(installed.out);
  for (const auto& mod : answer.at("ok")) listed.push_back(mod.at("file_name"));
  EXPECT_EQ(listed, world.pack_mods);
  const auto progress = events_named(installed.err, "modpack-progress");
  ASSERT_FALSE(progress.empty()) << installed.err;
  EXPECT_EQ(progress.back().at("message"), "Extracting overrides...");
  EXPECT_EQ(progress[progress.size() - 2].at("message"), "Files: 8/8");

  world.server.reset();
  const auto run = world.launch(nullptr);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(world.profiles_asked(), (Strings{"0.14.24/profile/json"})) << "the pack's own loader version";
  EXPECT_TRUE(world.server.requests_for("/v2/versions/loader/1.20.1").empty());
  EXPECT_EQ(world.server.requests_for("/maven/net/fabricmc/fabric-loader/0.14.24/fabric-loader-0.14.24.jar").size(),
            1u);

  Strings knot;
  for (const auto& line : events_named(run.err, "game-log"))
    if (line.at("line").get<std::string>().starts_with("knot ")) knot.push_back(line.at("line"));
  Strings mods = world.pack_mods;
  mods.push_back("bundled.jar");
  std::sort(mods.begin(), mods.end());
  std::string joined;
  for (const auto& mod : mods) joined += (joined.empty() ? "" : ",") + mod;
  EXPECT_EQ(knot, (Strings{"knot mods: " + joined, "knot config: from client"})) << run.err;
}

// Instances the page recorded differently: its own loader version wins over
// the pack's, and one with neither starts the newest stable loader.
TEST(LaunchModpack, TheLoaderVersionComesFromThePageThenThePackThenTheNewestStable) {
  struct Case {
    bool pack_installed;
    json given;
    Strings asked;
  };
  const std::vector<Case> cases{
      {true, "0.15.11", {"0.15.11/profile/json"}},
      {false, nullptr, {"0.14.12/profile/json"}},
      {false, "", {"0.14.12/profile/json"}},
  };
  for (const auto& c : cases) {
    PackWorld world;
    if (c.pack_installed) {
      const auto installed = world.invoke(
          {"install_modpack", json{{"instanceId", "survival"}, {"mrpackUrl", world.server.url("/pack.mrpack")}}.dump()});
      ASSERT_EQ(installed.exit_code, 0) << installed.err;
    } else {
      testing::write_text(world.instance / "config" / "sodium.json", "by hand");
      fs::create_directories(world.instance / "mods");
    }
    world.server.reset();
    const auto run = world.launch(c.given);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(world.profiles_asked(), c.asked) << c.given;
    EXPECT_EQ(world.server.requests_for("/v2/versions/loader/1.20.1").size(), c.pack_installed ? 0u : 1u);
  }
}

}  // namespace
}  // namespace emberwick
