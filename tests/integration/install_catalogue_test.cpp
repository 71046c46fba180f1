// The version catalogue against a loopback manifest service and Fabric meta
// service, directly and through emberwick-invoke.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "minecraft/catalogue.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace emberwick::minecraft {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;

// Checks how the version list and the Fabric loader list are fetched, filtered and reported when
// something fails, with loopback servers playing both services. A test registers an answer for a
// path, points the endpoints at the server and calls the catalogue function, then compares the
// parsed result or the error text. The last test sends the same requests through the
// emberwick-invoke program, which reads its endpoints from a file, and looks at its exit code and
// JSON output.
const std::string kManifestPath = "/mc/game/version_manifest_v2.json";

std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(EMBERWICK_TEST_FIXTURES) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Starts from the built-in endpoints and redirects just the two services tested here; the other
// members keep their built-in values.
Endpoints served_by(const HttpServer& server) {
  Endpoints endpoints = built_in_endpoints();
  endpoints.version_manifest = server.base_url();
  endpoints.fabric_meta = server.base_url();
  return endpoints;
}

// Gives an address where connecting is refused. The server holds a port only until the inner block
// ends, so the number was free a moment ago, which a fixed number could not promise. It relies on
// nothing else taking the port before the test connects.
std::string closed_port_base() {
  int port;
  {
    testing::RawServer server;
    port = server.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

// The JSON library turns a braced list of pairs that start with a string into an object, while the
// vector of versions becomes an array.
nlohmann::json manifest_with(std::vector<nlohmann::json> versions) {
  return {{"latest", {{"release", "1"}, {"snapshot", "2"}}}, {"versions", versions}};
}

// The sha1 member is there to be dropped: the filter test expects output without it. The value "t"
// is not a real time, so the tests also need releaseTime to pass through as plain text.
nlohmann::json entry(const std::string& id, const std::string& type) {
  return {{"id", id}, {"type", type}, {"url", "http://x/" + id + ".json"}, {"releaseTime", "t"}, {"sha1", "s"}};
}

TEST(McVersions, KeepsExactlyTheReleasesOfTheRealManifestInOrder) {
  HttpServer server;
  server.serve(kManifestPath, fixture("mojang/version_manifest_v2.json"), "application/json");
  auto versions = get_mc_versions(served_by(server));
  ASSERT_TRUE(versions) << versions.error();
  // The count together with the first and last id pins both the filter and the order, which must
  // stay that of the manifest.
  ASSERT_EQ(versions->size(), 88u);
  EXPECT_EQ(versions->front().id, "1.21.1");
  EXPECT_EQ(versions->back().id, "1.0");
  for (const auto& version : *versions) EXPECT_EQ(version.type, "release");
  const auto requests = server.requests();
  // A single request means the list is fetched once, with no retry or second lookup.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_FALSE(requests[0].header("User-Agent")) << "no User-Agent of our own";
}

TEST(McVersions, FiltersByTheExactType) {
  HttpServer server;
  server.get(kManifestPath, [](const testing::RecordedRequest&, httplib::Response& res) {
    // Only "c" may pass. "Release" differs in case and "release " has a trailing space, so a
    // comparison that ignored case or trimmed the text would let one of them through.
    res.set_content(manifest_with({entry("a", "snapshot"), entry("b", "Release"), entry("c", "release"),
                                   entry("d", "old_beta"), entry("e", "release ")})
                        .dump(),
                    "application/json");
  });
  auto versions = get_mc_versions(served_by(server));
  ASSERT_TRUE(versions) << versions.error();
  ASSERT_EQ(versions->size(), 1u);
  // Comparing the dumped text also fixes the order of the members, with releaseTime last, which a
  // comparison of parsed values would not notice.
  EXPECT_EQ(versions->front().to_json().dump(),
            R"({"id":"c","type":"release","url":"http://x/c.json","releaseTime":"t"})");

  // A manifest without a single release is a success with an empty list, not an error.
  server.serve(kManifestPath, manifest_with({entry("a", "snapshot"), entry("b", "snapshot")}).dump());
  auto none = get_mc_versions(served_by(server));
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->empty());
}

TEST(McVersions, FailsWithTheFetchOrParseMessage) {
  HttpServer server;
  Endpoints endpoints = served_by(server);
  nlohmann::json incomplete = manifest_with({entry("a", "release"), entry("b", "release")});
  // Index 1 is the second entry, which is why the expected message below names versions[1]. One
  // incomplete release fails the whole list instead of being skipped.
  incomplete["versions"][1].erase("releaseTime");
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string message_start;
  };
  const std::string refused = closed_port_base();
  const std::string manifest_url = server.url(kManifestPath);
  // The order matters, because the lambdas change the shared endpoints and server. The first case
  // points the manifest at a closed port and the second restores the working endpoints, which the
  // later cases use without setting them again.
  const Case cases[] = {
      {"refused connection", [&] { endpoints.version_manifest = refused; }, "Failed to fetch version manifest: "},
      // The status speaks before the body, whatever the body holds.
      {"error page", [&] { endpoints = served_by(server), server.status(kManifestPath, 404, "<html>gone</html>"); },
       "HTTP 404 Not Found for " + manifest_url},
      {"rate limited", [&] { server.status(kManifestPath, 429, R"({"error": "slow down"})"); },
       "HTTP 429 Too Many Requests for " + manifest_url},
      {"error answer with a valid manifest",
       [&] { server.status(kManifestPath, 503, manifest_with({entry("a", "release")}).dump()); },
       "HTTP 503 Service Unavailable for " + manifest_url},
      {"entry missing releaseTime", [&] { server.serve(kManifestPath, incomplete.dump()); },
       "Failed to parse version manifest: missing member versions[1]"},
      {"body cut short", [&] { server.short_body(kManifestPath, std::string(4000, ' '), 10); },
       "Failed to parse version manifest: "},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto versions = get_mc_versions(endpoints);
    ASSERT_FALSE(versions) << c.what;
    EXPECT_TRUE(versions.error().starts_with(c.message_start)) << c.what << ": " << versions.error();
    // An HTTP status message is known in full and must match exactly. The others end in detail
    // from the network or the parser, so only their start is fixed, and the size check makes sure
    // some detail follows it.
    if (!c.message_start.starts_with("HTTP "))
      EXPECT_GT(versions.error().size(), c.message_start.size()) << c.what;
    else
      EXPECT_EQ(versions.error(), c.message_start);
  }
}

TEST(FabricVersions, ReadsTheLoaderListForTheGameVersion) {
  HttpServer server;
  // The game version is the last part of the path, so each version asked for in this test can have
  // an answer of its own.
  server.serve("/v2/versions/loader/1.19.3", fixture("fabric/loader-list/1.19.3.trimmed.json"), "application/json");
  auto loaders = fetch_fabric_loader_versions(served_by(server), "1.19.3");
  ASSERT_TRUE(loaders) << loaders.error();
  ASSERT_EQ(loaders->size(), 2u);
  EXPECT_EQ((*loaders)[0].version, "0.14.12");
  EXPECT_TRUE((*loaders)[0].stable);

  // An empty array is a valid answer, meaning no loader for that game version.
  server.serve("/v2/versions/loader/9.9", "[]");
  auto empty = fetch_fabric_loader_versions(served_by(server), "9.9");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());

  // An error answer is not an empty list, even when its body reads as one.
  server.status("/v2/versions/loader/9.8", 404, "[]");
  EXPECT_EQ(fetch_fabric_loader_versions(served_by(server), "9.8").error(),
            "HTTP 404 Not Found for " + server.url("/v2/versions/loader/9.8"));

  // An object is valid JSON but not a list, so it must be reported as a parse failure and not read
  // as zero loaders.
  server.serve("/v2/versions/loader/obj", "{}");
  auto object = fetch_fabric_loader_versions(served_by(server), "obj");
  ASSERT_FALSE(object);
  EXPECT_TRUE(object.error().starts_with("Failed to parse Fabric versions: ")) << object.error();

  // The status and parse failures above come from a server that answers. Here nothing listens, so
  // the message must start with "Failed to fetch" instead.
  Endpoints refused = served_by(server);
  refused.fabric_meta = closed_port_base();
  auto unreachable = fetch_fabric_loader_versions(refused, "1.19.3");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().starts_with("Failed to fetch Fabric versions: ")) << unreachable.error();
}

// The commands as the page reaches them, through emberwick-invoke pointed at
// the loopback services.
TEST(CatalogueCommands, AnswerThroughEmberwickInvoke) {
  HttpServer server;
  server.serve(kManifestPath, manifest_with({entry("s", "snapshot"), entry("1.20.1", "release")}).dump());
  // The second loader has no "stable" member, and the expected answer further down lists only
  // 0.16.9.
  server.serve("/v2/versions/loader/1.20.1",
               R"([{"loader": {"version": "0.16.9", "stable": true}}, {"loader": {"version": "0.16.8"}}])");
  testing::TempHome home;
  const fs::path endpoints_file = home.path() / "endpoints.json";
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // program below reads it.
  std::ofstream(endpoints_file) << nlohmann::json{{"version_manifest", server.base_url()},
                                                  {"fabric_meta", server.base_url()}}
                                       .dump();

  auto versions = testing::run_program(EMBERWICK_INVOKE_PATH,
                                       {"--endpoints", endpoints_file.string(), "get_mc_versions", "{}"});
  EXPECT_EQ(versions.exit_code, 0) << versions.err;
  // Both sides are parsed before comparing, so spacing and member order in the program's output do
  // not matter here. The snapshot from the manifest must be gone.
  EXPECT_EQ(nlohmann::json::parse(versions.out),
            nlohmann::json::parse(R"({"ok":[{"id":"1.20.1","type":"release","url":"http://x/1.20.1.json",
                                           "releaseTime":"t"}]})"));

  auto loaders = testing::run_program(EMBERWICK_INVOKE_PATH, {"--endpoints", endpoints_file.string(),
                                                              "get_fabric_versions", R"({"gameVersion":"1.20.1"})"});
  EXPECT_EQ(loaders.exit_code, 0) << loaders.err;
  EXPECT_EQ(nlohmann::json::parse(loaders.out), nlohmann::json::parse(R"({"ok":[{"version":"0.16.9","stable":true}]})"));

  // The arguments lack gameVersion, so the command must end with exit code 1 even though the
  // service is up.
  auto missing = testing::run_program(EMBERWICK_INVOKE_PATH,
                                      {"--endpoints", endpoints_file.string(), "get_fabric_versions", "{}"});
  EXPECT_EQ(missing.exit_code, 1);

  // Opening the file again empties it first, so fabric_meta is gone and only the manifest address
  // remains, now at a closed port.
  std::ofstream(endpoints_file) << nlohmann::json{{"version_manifest", closed_port_base()}}.dump();
  auto down = testing::run_program(EMBERWICK_INVOKE_PATH,
                                   {"--endpoints", endpoints_file.string(), "get_mc_versions", "{}"});
  EXPECT_EQ(down.exit_code, 1);
  // A failed command still prints JSON on standard output, with the message under "error" where a
  // success has "ok". If that member were absent, at() would throw and the test would fail.
  EXPECT_TRUE(nlohmann::json::parse(down.out).at("error").get<std::string>().starts_with(
      "Failed to fetch version manifest: "))
      << down.out;
}

}  // namespace
}  // namespace emberwick::minecraft
