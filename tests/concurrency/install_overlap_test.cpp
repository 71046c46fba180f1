// The files of a launch arrive from several threads at once: the batch's
// own, and the one that reads the Fabric profile and adds its jars while
// the batch runs. Run under ThreadSanitizer, with a failure that calls
// everything off while those jars are still being added.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "launcher/install.hpp"
#include "launcher/version.hpp"
#include "platform/profile.hpp"
#include "support/endpoints.hpp"
#include "support/fake_game.hpp"
#include "support/http_server.hpp"
#include "support/install_events.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;

// One install is run twice against the same server, first to a full success and then with one
// library answering 404, so the loader's jars join the batch in both runs.
TEST(InstallOverlap, FabricJarsJoinTheRunningBatchAndAFailureCallsEverythingOff) {
  testing::TempHome home;
  testing::HttpServer server;
  const testing::FakeGame game = testing::serve_fake_game(server, {.asset_count = 40});
  Endpoints endpoints = built_in_endpoints();
  game.apply_endpoints(endpoints);
  // The loader profile is then read from the test server too; this has to be set before
  // make_loader_install is given the endpoints.
  endpoints.fabric_meta = server.base_url();

  // Each jar has its own contents and so its own digest. The served path follows the Maven layout
  // of the name: net.fabricmc:part3:1.0 lies under net/fabricmc/part3/1.0/ as part3-1.0.jar.
  nlohmann::json libraries = nlohmann::json::array();
  for (int i = 0; i < 12; ++i) {
    const std::string jar = testing::make_zip({{"META-INF/MANIFEST.MF", "loader " + std::to_string(i)}});
    const std::string name = "net.fabricmc:part" + std::to_string(i) + ":1.0";
    server.serve("/maven/net/fabricmc/part" + std::to_string(i) + "/1.0/part" + std::to_string(i) + "-1.0.jar", jar);
    libraries.push_back({{"name", name}, {"url", server.url("/maven/")}, {"sha1", sha1_hex(jar)}});
  }
  server.serve("/v2/versions/loader/1.20.1/0.15.0/profile/json",
               nlohmann::json{{"mainClass", "net.fabricmc.loader.Knot"}, {"libraries", libraries}}.dump(),
               "application/json");
  // The delay keeps downloads under way while the profile is read; with instant answers the two
  // threads might hardly overlap.
  server.set_latency(std::chrono::milliseconds(5));
  const auto detail = parse_version_detail(game.version_file.bytes);
  ASSERT_TRUE(detail) << detail.error();
  const fs::path data = home.data_dir();
  auto fabric = make_loader_install({Loader::Fabric, "0.15.0", "1.20.1", data, data / "versions", data / "libraries"},
                                    endpoints);
  ASSERT_TRUE(fabric && *fabric);
  InstallTarget target{"1.20.1", data / "versions", data / "libraries", data / "assets",
                       data / "instances" / "x" / "natives", fabric->get(), std::nullopt};

  {
    testing::RecordingSink sink;
    auto installed = install_game_files(sink, endpoints, linux_profile(), *detail, target);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(installed->main_class, "net.fabricmc.loader.Knot");
    // The 12 are the jars the profile lists, so a loader jar lost or added twice changes the total
    // of 65.
    EXPECT_EQ(installed->class_path.size(), 52u + 12u + 1u);
    EXPECT_EQ(sink.progress_messages().back(), "Assets: 40/40");
  }
  {
    // Files left by the first run could otherwise spare the second one the download that is meant
    // to fail.
    fs::remove_all(data);
    const std::string path = game.version["libraries"][30]["downloads"]["artifact"]["path"];
    server.status(game.library(path)->url_path, 404);
    testing::RecordingSink sink;
    auto installed = install_game_files(sink, endpoints, linux_profile(), *detail, target);
    ASSERT_FALSE(installed);
    // The error must name the file that failed first, not one of the downloads called off because
    // of it.
    EXPECT_EQ(installed.error(), "HTTP 404 Not Found for " + game.library(path)->url);
  }
}

}  // namespace
}  // namespace emberwick::launcher
