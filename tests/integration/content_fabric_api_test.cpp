// install_fabric_api against a loopback catalogue and file host.

#include <gtest/gtest.h>

#include "content/fabric_api.hpp"
#include "content_support.hpp"
#include "http_server.hpp"
#include "minecraft/paths.hpp"
#include "support/sha1.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

// Used both to serve the catalogue's answers and to look up the recorded queries, so it has to
// equal the path that install_fabric_api requests.
const std::string kVersionsPath = "/v2/project/P7dR8mSH/version";

// The order of the members matters: endpoints reads the server's address and mods uses platform,
// so each must be declared after what it depends on.
class ContentFabricApi : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::HttpServer server;
  const PlatformProfile& platform = current_profile();
  Endpoints endpoints = [this] {
    Endpoints e = built_in_endpoints();
    e.modrinth_api = server.base_url();
    return e;
  }();
  // This only computes the path. The folder does not exist until an install, or a test, creates
  // it.
  fs::path mods = minecraft::get_instance_path("inst", platform) / "mods";

  // A real catalogue answer (tests/fixtures/modrinth/chunky.fabric.1.21.1.json,
  // from itzg/mc-image-helper) whose file is served here.
  nlohmann::json catalogue_answer(const std::string& file_name, const std::string& body) {
    // The fixture's version number is left alone, which is why a successful install reports
    // 1.4.16. File name, address and digest are replaced together so that they agree with the body
    // served here. The caller may still change the answer and must then pass it to answer_with,
    // since nothing is published at the versions path yet.
    auto answer = testing::fixture_json("modrinth/chunky.fabric.1.21.1.json");
    auto& file = answer[0]["files"][0];
    file["filename"] = file_name;
    file["url"] = server.url("/data/P7dR8mSH/" + file_name);
    file["hashes"]["sha1"] = sha1_hex(body);
    server.serve("/data/P7dR8mSH/" + file_name, body);
    return answer;
  }
  // Calling it again replaces the earlier answer, which lets one test go through several answers
  // in turn.
  void answer_with(const nlohmann::json& answer) { server.serve(kVersionsPath, answer.dump(), "application/json"); }
  Result<content::FabricApiInstallResult> install(const std::string& game_version = "1.21.1") {
    return content::install_fabric_api("inst", game_version, endpoints, platform);
  }
};

TEST_F(ContentFabricApi, AnythingNamedLikeFabricApiCountsAsInstalledWithoutARequest) {
  // The names cover mixed case, underscores in place of hyphens, text before the match, a
  // switched-off jar and even a bare folder.
  for (const std::string name : {"Fabric-API-0.92.jar", "my_FABRIC_API.jar.disabled", "fabric-api"}) {
    // Starting from an empty folder leaves one matching name per pass. Otherwise a match from an
    // earlier pass could be the one reported.
    fs::remove_all(mods);
    fs::create_directories(mods);
    write_text(mods / "sodium.jar", "s");
    if (name == "fabric-api")
      fs::create_directory(mods / name);
    else
      write_text(mods / name, "old");
    auto result = install();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->file_name, name) << "the name keeps its case on disk";
    EXPECT_EQ(result->version, "already installed");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ContentFabricApi, InstallsThePrimaryFileOfTheFirstVersion) {
  auto answer = catalogue_answer("fabric-api-0.102.0+1.21.1.jar", "primary jar");
  // A non-primary file listed first, and a second version, are both passed over.
  answer[0]["files"].insert(answer[0]["files"].begin(),
                            {{"url", server.url("/other.jar")}, {"filename", "other.jar"}, {"primary", false}});
  // The copy points to the same file as the first version, so only the version number, 1.4.16 or
  // "older", shows which of the two was chosen.
  answer.push_back(answer[0]);
  answer[1]["version_number"] = "older";
  answer_with(answer);

  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->to_json().dump(),
            R"({"success":true,"file_name":"fabric-api-0.102.0+1.21.1.jar","version":"1.4.16"})");
  EXPECT_EQ(read_text(mods / "fabric-api-0.102.0+1.21.1.jar"), "primary jar");
  // The listing also shows that no temporary file stays behind after the download.
  EXPECT_EQ(testing::folder_names(mods), std::vector<std::string>{"fabric-api-0.102.0+1.21.1.jar"});

  const auto queries = server.requests_for(kVersionsPath);
  ASSERT_EQ(queries.size(), 1u);
  // The quotes inside the two JSON lists are percent-encoded as %22 while the brackets are sent as
  // they are. The check is on the raw query text, so a change of encoding fails it too.
  EXPECT_EQ(queries[0].query, "game_versions=[%221.21.1%22]&loaders=[%22fabric%22]");
  EXPECT_EQ(queries[0].header("User-Agent"), "EmberwickLauncher/1.0.0");
  const auto downloads = server.requests_for("/data/P7dR8mSH/fabric-api-0.102.0+1.21.1.jar");
  ASSERT_EQ(downloads.size(), 1u);
  EXPECT_EQ(downloads[0].header("User-Agent"), std::nullopt) << "the file download carries no custom header";

  // Clears the request count. The second install has to stop at the jar that the first one left in
  // the folder.
  server.reset();
  auto again = install();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->version, "already installed");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(ContentFabricApi, AVersionWithoutANumberIsUnknownAndWithoutPrimaryTakesTheFirstFile) {
  auto answer = catalogue_answer("fapi.jar", "first");
  answer[0].erase("version_number");
  answer[0]["files"][0].erase("primary");
  // Nothing is served at this address, so choosing the second file would end in a failed download.
  answer[0]["files"].push_back({{"url", server.url("/second.jar")}, {"filename", "second.jar"}});
  answer_with(answer);
  auto result = install();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->file_name, "fapi.jar");
  EXPECT_EQ(result->version, "unknown");
}

TEST_F(ContentFabricApi, CatalogueAnswersThatCannotBeInstalledFailWithTheirMessages) {
  const std::string url = server.url("/f.jar");
  // The cases go step by step deeper into the answer, each failing at the next thing needed. An
  // object in place of the files list counts as no files at all, while an empty list gets a
  // message of its own. The last three are names that must never be joined to the mods path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "Parse Modrinth versions: "},
      {R"({"versions": []})", "Parse Modrinth versions: "},
      {"[]", "No Fabric API version found for Minecraft 1.21.1"},
      {R"([{"version_number": "1"}])", "No files in version"},
      {R"([{"files": {}}])", "No files in version"},
      {R"([{"files": []}])", "No downloadable file"},
      {R"([{"files": [{"filename": "f.jar", "url": 7}]}])", "No URL"},
      {R"([{"files": [{"url": ")" + url + R"("}]}])", "No filename"},
      {R"([{"files": [{"url": ")" + url + R"(", "filename": "../f.jar"}]}])", R"(Invalid file name "../f.jar")"},
      {R"([{"files": [{"url": ")" + url + R"(", "filename": ".."}]}])", R"(Invalid file name "..")"},
      {R"([{"files": [{"url": ")" + url + R"(", "filename": ""}]}])", R"(Invalid file name "")"},
  };
  // Only the start is compared, because the parse errors carry further detail after the prefix.
  for (const auto& [body, message] : cases) {
    server.serve(kVersionsPath, body, "application/json");
    auto result = install();
    ASSERT_FALSE(result) << body;
    EXPECT_TRUE(result.error().starts_with(message)) << body << "\n" << result.error();
  }
  EXPECT_TRUE(server.requests_for("/f.jar").empty()) << "nothing was downloaded";
  // is_empty throws when the folder is missing, so this also shows that mods is created before the
  // catalogue's answer is examined.
  EXPECT_TRUE(fs::is_empty(mods));
}

TEST_F(ContentFabricApi, RequestFailuresFailWithTheirMessages) {
  server.status(kVersionsPath, 404, "gone");
  EXPECT_EQ(install().error(), "Modrinth returned HTTP 404 Not Found");
  server.short_body(kVersionsPath, R"([{"files": []}])", 3);
  EXPECT_TRUE(install().error().starts_with("Parse Modrinth versions: ")) << "a body that breaks off is unreadable";

  auto answer = catalogue_answer("fapi.jar", "real bytes");
  // From here on the catalogue's answer is good and the download is what fails. Nothing is served
  // at this address, hence the 404.
  answer[0]["files"][0]["url"] = server.url("/missing.jar");
  answer_with(answer);
  EXPECT_EQ(install().error(), "Download HTTP 404 Not Found");

  answer[0]["files"][0]["url"] = server.url("/data/P7dR8mSH/fapi.jar");
  answer[0]["files"][0]["hashes"]["sha1"] = sha1_hex("other bytes");
  answer_with(answer);
  EXPECT_TRUE(install().error().starts_with("Download failed: SHA-1 mismatch for " + server.url("/data/P7dR8mSH/fapi.jar")));

  // The right digest is put back so that the cut-off body is the only fault left, and the error
  // must be about reading, not about a mismatch.
  answer[0]["files"][0]["hashes"]["sha1"] = sha1_hex("real bytes");
  server.short_body("/data/P7dR8mSH/fapi.jar", "real bytes", 4);
  answer_with(answer);
  EXPECT_TRUE(install().error().starts_with("Read failed: ")) << install().error();

  // The first address should refuse the connection, as nothing is expected to listen on port 1.
  // The second checks that a file: address from the catalogue is not read from the local disk.
  for (const char* address : {"http://127.0.0.1:1/fapi.jar", "file:///etc/hostname"}) {
    answer[0]["files"][0]["url"] = address;
    answer_with(answer);
    EXPECT_TRUE(install().error().starts_with("Download failed: ")) << address;
  }
  EXPECT_TRUE(fs::is_empty(mods)) << "no failed download left a file";

  // Moves to a fresh path, because the old one still serves the cut-off body.
  answer[0]["files"][0]["url"] = server.url("/fapi.jar");
  server.serve("/fapi.jar", "real bytes");
  // A folder under the target name lets the download succeed and makes only the final write fail.
  // The name "fapi.jar" does not look like Fabric API, so the folder is not taken for an installed
  // copy.
  fs::create_directory(mods / "fapi.jar");
  answer_with(answer);
  EXPECT_EQ(install().error(), "Write failed: Is a directory");

  // Changes the fixture's own endpoints, so every later install in this test would fail as well.
  // It has to stay last.
  endpoints.modrinth_api = "http://127.0.0.1:1";
  EXPECT_TRUE(install().error().starts_with("Modrinth API failed: ")) << install().error();
}

TEST_F(ContentFabricApi, AModsFolderThatCannotBeMadeOrABadInstanceIdFailsFirst) {
  // With a plain file in place of the instance folder, creating mods below it fails with "Not a
  // directory".
  write_text(home.data_dir() / "instances" / "blocked", "a file where the instance folder goes");
  EXPECT_EQ(content::install_fabric_api("blocked", "1.21.1", endpoints, platform).error(),
            "mkdir failed: Not a directory");
  EXPECT_TRUE(content::install_fabric_api("../x", "1.21.1", endpoints, platform).error().starts_with(
      "Invalid instance id"));
  // Neither failure may reach the catalogue: the instance id and the folder are dealt with before
  // the first request.
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace emberwick
