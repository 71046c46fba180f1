// The builds each loader offers, read from loopback stand-ins for the Fabric,
// Quilt, NeoForge and Forge services, directly and through emberwick-invoke.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/loaders/loader.hpp"
#include "support/http_server.hpp"
#include "support/run_program.hpp"
#include "support/temp_home.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;

// Runs the loader version lookup against one in-process HTTP server that plays several services at
// once, told apart by request path. Canned documents go onto that server, the endpoint bases are
// pointed at it, and the tests compare the returned versions and, for successful lookups, the
// requests the server recorded. Failure cases start from the same healthy set-up and then break
// one document or one base address, so each message is tied to a single cause. The last test takes
// the same route from outside, running the built program and parsing what it prints.
const std::string kQuiltPath = "/v3/versions/loader/1.20.1";
const std::string kFabricPath = "/v2/versions/loader/1.20.1";
const std::string kNeoForgePath = "/net/neoforged/neoforge/maven-metadata.xml";
// Read instead of kNeoForgePath when the game is 1.20.1. Builds in this list carry the game
// version in front, as in 1.20.1-47.1.106, while the other list holds bare numbers such as
// 21.1.100.
const std::string kNeoForgeFirstPath = "/net/neoforged/forge/maven-metadata.xml";
const std::string kForgePath = "/net/minecraftforge/forge/maven-metadata.xml";
const std::string kPromotionsPath = "/net/minecraftforge/forge/promotions_slim.json";

// Joins the text without XML escaping, so the arguments must hold no markup characters such as <
// or &. Versions stay in the order given, which lets a caller list them unsorted and see whether
// the reader sorts them.
std::string maven_metadata(const std::string& group, const std::string& artifact,
                           const std::vector<std::string>& versions) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<metadata>\n  <groupId>" + group +
                    "</groupId>\n  <artifactId>" + artifact + "</artifactId>\n  <versioning>\n    <versions>\n";
  for (const auto& version : versions) out += "      <version>" + version + "</version>\n";
  return out + "    </versions>\n    <lastUpdated>20241016182812</lastUpdated>\n  </versioning>\n</metadata>\n";
}

// Every loader service answered by one server.
void serve_every_loader(HttpServer& server) {
  // The stable build comes first although 0.16.10-beta.1 has the higher number. The Fabric case
  // expects this same order back, with stability taken from the flag.
  server.serve(kFabricPath, R"([{"loader": {"version": "0.16.9", "stable": true}},
                                {"loader": {"version": "0.16.10-beta.1", "stable": false}}])",
               "application/json");
  // These entries have no stable flag, so stability has to come from the version text: the -beta
  // suffix makes 0.27.0-beta.1 unstable.
  server.serve(kQuiltPath,
               R"([{"loader": {"separator": ".", "build": 0, "maven": "org.quiltmc:quilt-loader:0.27.0-beta.1",
                                           "version": "0.27.0-beta.1"}},
                               {"loader": {"separator": ".", "build": 0, "maven": "org.quiltmc:quilt-loader:0.26.4",
                                           "version": "0.26.4"}}])",
               "application/json");
  // Unsorted, and with 21.1.9 beside 21.1.100, which a plain text comparison would rank the wrong
  // way round.
  server.serve(kNeoForgePath,
               maven_metadata("net.neoforged", "neoforge", {"20.4.237", "21.1.9", "21.1.100", "21.1.99", "21.0.3"}),
               "application/xml");
  server.serve(kNeoForgeFirstPath,
               maven_metadata("net.neoforged", "forge", {"1.20.1-47.1.3", "1.20.1-47.1.106", "1.20.1-47.1.7-beta"}),
               "application/xml");
  // 1.20-46.0.14 is there because its game version is a prefix of 1.20.1; it must not show up
  // among the 1.20.1 builds.
  server.serve(kForgePath,
               maven_metadata("net.minecraftforge", "forge",
                              {"1.20.1-47.1.0", "1.20.1-47.1.10", "1.20.1-47.1.3", "1.20-46.0.14"}),
               "application/xml");
  // Promotions name the build without its game version, so 47.1.3 has to be matched to
  // 1.20.1-47.1.3. Being recommended is what makes a Forge build stable here; being the latest
  // does not.
  server.serve(kPromotionsPath,
               R"({"homepage": "https://files.minecraftforge.net/net/minecraftforge/forge/",
                   "promos": {"1.20.1-latest": "47.1.10", "1.20.1-recommended": "47.1.3"}})",
               "application/json");
}

// A base that is not overwritten keeps its built-in address, so a service added later needs its
// own line here or its test would leave the loopback.
Endpoints served_by(const HttpServer& server) {
  Endpoints endpoints = built_in_endpoints();
  endpoints.fabric_meta = server.base_url();
  endpoints.quilt_meta = server.base_url();
  endpoints.neoforge_maven = server.base_url();
  endpoints.forge_maven = server.base_url();
  endpoints.forge_promotions = server.base_url();
  return endpoints;
}

// Learns a port by starting a server on it, then lets the inner scope destroy that server before
// the address is used. With the server still alive, a connection would succeed and the unreachable
// cases would not be exercised.
std::string closed_port_base() {
  int port;
  {
    testing::RawServer server;
    port = server.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

// Folds number and flag into one string, so a single vector comparison checks order, text and
// stability: a stable 0.26.4 becomes "0.26.4 stable".
std::vector<std::string> shown(const std::vector<LoaderVersion>& versions) {
  std::vector<std::string> out;
  for (const auto& v : versions) out.push_back(v.version + (v.stable ? " stable" : ""));
  return out;
}

TEST(FetchLoaderVersions, ReadsEachLoadersOwnDocuments) {
  HttpServer server;
  serve_every_loader(server);
  struct Case {
    Loader loader;
    std::string game;
    std::vector<std::string> want;
    std::vector<std::string> asked;
  };
  // NeoForge numbers drop the game's leading 1: game 1.21.1 selects 21.1.x, and 1.21, lacking a
  // third part, selects 21.0.x. Sorted results run from the highest number down, part by part, so
  // 100 precedes 99 and 9. The 1.12.2 row shows that Forge's promotions are requested even when no
  // build matches.
  const std::vector<Case> cases = {
      {Loader::Vanilla, "1.20.1", {}, {}},
      {Loader::Fabric, "1.20.1", {"0.16.9 stable", "0.16.10-beta.1"}, {kFabricPath}},
      {Loader::Quilt, "1.20.1", {"0.27.0-beta.1", "0.26.4 stable"}, {kQuiltPath}},
      {Loader::NeoForge, "1.21.1", {"21.1.100 stable", "21.1.99 stable", "21.1.9 stable"}, {kNeoForgePath}},
      {Loader::NeoForge, "1.21", {"21.0.3 stable"}, {kNeoForgePath}},
      {Loader::NeoForge,
       "1.20.1",
       {"1.20.1-47.1.106 stable", "1.20.1-47.1.7-beta", "1.20.1-47.1.3 stable"},
       {kNeoForgeFirstPath}},
      {Loader::Forge,
       "1.20.1",
       {"1.20.1-47.1.10", "1.20.1-47.1.3 stable", "1.20.1-47.1.0"},
       {kForgePath, kPromotionsPath}},
      {Loader::Forge, "1.12.2", {}, {kForgePath, kPromotionsPath}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(loader_key(c.loader)) + " " + c.game);
    // Clears the previous row's requests from the log. The documents set up before the loop are
    // still served afterwards.
    server.reset();
    auto versions = fetch_loader_versions(served_by(server), c.loader, c.game);
    ASSERT_TRUE(versions) << versions.error();
    EXPECT_EQ(shown(*versions), c.want);
    std::vector<std::string> asked;
    for (const auto& request : server.requests()) asked.push_back(request.method + " " + request.path);
    std::vector<std::string> want_asked;
    for (const auto& path : c.asked) want_asked.push_back("GET " + path);
    // Order counts as well: for Forge the build list must be requested before the promotions.
    // Vanilla must cause no request.
    EXPECT_EQ(asked, want_asked);
  }
}

TEST(FetchLoaderVersions, FailuresNameTheServiceAndWhy) {
  HttpServer server;
  const std::string unreachable = closed_port_base();
  struct Case {
    std::string what;
    Loader loader;
    std::function<void(HttpServer&, Endpoints&)> arrange;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"Quilt's service is down", Loader::Quilt, [](HttpServer& s, Endpoints&) { s.status(kQuiltPath, 503, "[]"); },
       "Could not read the Quilt versions: HTTP 503 Service Unavailable from " + server.url(kQuiltPath)},
      {"NeoForge's repository is down", Loader::NeoForge,
       [](HttpServer& s, Endpoints&) { s.status(kNeoForgeFirstPath, 503); },
       "Could not read the NeoForge versions: HTTP 503 Service Unavailable from " + server.url(kNeoForgeFirstPath)},
      {"Forge's repository is down", Loader::Forge, [](HttpServer& s, Endpoints&) { s.status(kForgePath, 503); },
       "Could not read the Forge versions: HTTP 503 Service Unavailable from " + server.url(kForgePath)},
      {"Forge's promotions are down", Loader::Forge,
       [](HttpServer& s, Endpoints&) { s.status(kPromotionsPath, 503, "{\"promos\": {}}"); },
       "Could not read Forge's recommended builds: HTTP 503 Service Unavailable from " + server.url(kPromotionsPath)},
      {"an error page served as the list", Loader::NeoForge,
       [](HttpServer& s, Endpoints&) { s.serve(kNeoForgeFirstPath, "<html><body>Maintenance</body></html>"); },
       "Could not read the NeoForge versions: the answer from " + server.url(kNeoForgeFirstPath) +
           " is not Maven metadata (the root element is <html>, not <metadata>)"},
      {"a promotions document of another shape", Loader::Forge,
       [](HttpServer& s, Endpoints&) { s.serve(kPromotionsPath, "[]"); },
       "Could not read Forge's recommended builds: the answer from " + server.url(kPromotionsPath) +
           " is not a promotions document ("},
      {"a Quilt list of another shape", Loader::Quilt, [](HttpServer& s, Endpoints&) { s.serve(kQuiltPath, "{}"); },
       "Could not read the Quilt versions: the answer from " + server.url(kQuiltPath) +
           " is not a Quilt loader list (expected an array, found object)"},
      {"Forge unreachable", Loader::Forge, [&](HttpServer&, Endpoints& e) { e.forge_maven = unreachable; },
       "Could not read the Forge versions: " + unreachable + kForgePath + " is unreachable ("},
      {"NeoForge unreachable", Loader::NeoForge, [&](HttpServer&, Endpoints& e) { e.neoforge_maven = unreachable; },
       "Could not read the NeoForge versions: " + unreachable + kNeoForgeFirstPath + " is unreachable ("},
      {"Quilt unreachable", Loader::Quilt, [&](HttpServer&, Endpoints& e) { e.quilt_meta = unreachable; },
       "Could not read the Quilt versions: " + unreachable + kQuiltPath + " is unreachable ("},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Document and endpoints are restored for each row, because the row before may have replaced
    // one. The row's own fault has to be applied last, or this set-up would undo it.
    serve_every_loader(server);
    Endpoints endpoints = served_by(server);
    c.arrange(server, endpoints);
    // Every row asks for 1.20.1, which is why the NeoForge faults are placed on
    // kNeoForgeFirstPath.
    auto versions = fetch_loader_versions(endpoints, c.loader, "1.20.1");
    ASSERT_FALSE(versions);
    // A wanted text ending in an opening bracket is matched as a prefix; any other is compared
    // whole.
    if (c.message.ends_with("(")) {
      // The rest is the client's own account of what went wrong.
      EXPECT_TRUE(versions.error().starts_with(c.message)) << versions.error();
      EXPECT_TRUE(versions.error().ends_with(")")) << versions.error();
      // The prefix and the closing bracket take size + 1 characters, so empty brackets fail here.
      EXPECT_GT(versions.error().size(), c.message.size() + 1) << versions.error();
    } else {
      EXPECT_EQ(versions.error(), c.message);
    }
  }
}

// The command as the page reaches it, through emberwick-invoke pointed at
// the loopback services.
TEST(LoaderVersionsCommand, AnswersThroughEmberwickInvoke) {
  HttpServer server;
  serve_every_loader(server);
  testing::TempHome home;
  const fs::path endpoints_file = home.path() / "endpoints.json";
  // The unnamed stream is destroyed at the end of this statement, which closes the file before the
  // program is started to read it.
  std::ofstream(endpoints_file) << nlohmann::json{{"neoforge_maven", server.base_url()}}.dump();
  auto invoke = [&](const std::string& args) {
    return testing::run_program(EMBERWICK_INVOKE_PATH,
                                {"--endpoints", endpoints_file.string(), "get_loader_versions", args});
  };

  auto listed = invoke(R"({"loader": "neoforge", "gameVersion": "1.21"})");
  EXPECT_EQ(listed.exit_code, 0) << listed.err;
  // Parsing empty text would throw, so empty output becomes a null value and shows up as an
  // ordinary mismatch.
  EXPECT_EQ(listed.out.empty() ? nlohmann::json() : nlohmann::json::parse(listed.out),
            nlohmann::json::parse(R"({"ok": [{"version": "21.0.3", "stable": true}]})"));

  auto unknown = invoke(R"({"loader": "rift", "gameVersion": "1.21"})");
  EXPECT_EQ(unknown.exit_code, 1);
  // The extra brackets around the second value keep the macro from splitting it at the comma
  // inside the braces.
  EXPECT_EQ(
      unknown.out.empty() ? nlohmann::json() : nlohmann::json::parse(unknown.out),
      (nlohmann::json{{"error", "Unknown mod loader \"rift\" (choose vanilla, fabric, quilt, forge or neoforge)"}}));
  // The one request belongs to the neoforge listing; the unknown loader was turned down without
  // asking this server.
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace emberwick::launcher
