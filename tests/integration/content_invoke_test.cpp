// The content commands through emberwick-invoke, as a script or a user runs
// them, against loopback services named in an --endpoints file.

#include <gtest/gtest.h>

#include <sstream>

#include <nlohmann/json.hpp>

#include "content_support.hpp"
#include "http_server.hpp"
#include "run_program.hpp"
#include "support/sha1.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

namespace fs = std::filesystem;
using testing::run_program;

// The build defines the path, so these tests start the real program as a separate process and see
// just its exit code and what it prints.
const std::string kInvoke = EMBERWICK_INVOKE_PATH;

// Drives the program the way a script would: SetUp writes an endpoints file that sends catalogue
// requests to the loopback server, and call() runs one command with it. Since a call is a new
// process, state passes from one call to the next only through files in the temporary home.
class ContentInvoke : public ::testing::Test {
 protected:
  testing::TempHome home;
  testing::TempDir config;
  testing::HttpServer server;
  // Members are initialised in the order they are declared, so this one has to stay below config,
  // whose path it reads.
  std::string endpoints_file = (config.path() / "endpoints.json").string();

  void SetUp() override {
    testing::write_text(endpoints_file, nlohmann::json{{"modrinth_api", server.base_url()}}.dump());
  }
  // An unexpected exit code is recorded but does not stop the test, as gtest's ASSERT macros
  // cannot be used in a function that returns a value. Output that is not JSON makes parse throw,
  // which also fails the test.
  nlohmann::json call(const std::string& name, const nlohmann::json& args, int expected_exit = 0) {
    auto run = run_program(kInvoke, {"--endpoints", endpoints_file, name, args.dump()});
    EXPECT_EQ(run.exit_code, expected_exit) << run.out << run.err;
    return nlohmann::json::parse(run.out);
  }
};

TEST_F(ContentInvoke, InstallModpackInstallsARealIndexInIndexOrder) {
  // tests/fixtures/modrinth/128mbpack-0.0.1a.modrinth.index.json (4194304/128mbpack).
  auto index = testing::fixture_json("modrinth/128mbpack-0.0.1a.modrinth.index.json");
  const auto names = testing::serve_index_files(server, index);
  server.serve("/128mbpack.mrpack", testing::make_mrpack(index));

  const auto answer = call("install_modpack", {{"instanceId", "pack-1"}, {"mrpackUrl", server.url("/128mbpack.mrpack")}});
  ASSERT_TRUE(answer.contains("ok")) << answer;
  nlohmann::json expected = nlohmann::json::array();
  // Cuts the four characters of ".jar" for the display name, so "abc.jar" (7 characters) gives
  // "abc". An index file with a longer extension would need another rule.
  for (const auto& name : names) expected.push_back({{"name", name.substr(0, name.size() - 4)}, {"file_name", name}});
  EXPECT_EQ(answer.at("ok"), expected);
  const auto mods = home.data_dir() / "instances" / "pack-1" / "mods";
  for (const auto& name : names) EXPECT_EQ(testing::read_text(mods / name), testing::mod_body(name));
}

TEST_F(ContentInvoke, InstallFabricApiAsksTheConfiguredCatalogue) {
  const std::string body = "fabric api jar";
  // json::array keeps the outer list an array. Inside it, a braced list of string-keyed pairs
  // becomes an object, so "files" is an array holding one object.
  nlohmann::json answer = nlohmann::json::array(
      {{{"version_number", "0.92.2+1.20.1"},
        {"files", {{{"url", server.url("/fapi.jar")}, {"filename", "fabric-api-0.92.2+1.20.1.jar"},
                    {"primary", true}, {"hashes", {{"sha1", sha1_hex(body)}}}}}}}});
  server.serve("/v2/project/P7dR8mSH/version", answer.dump(), "application/json");
  server.serve("/fapi.jar", body);
  EXPECT_EQ(call("install_fabric_api", {{"instanceId", "fab"}, {"gameVersion", "1.20.1"}}),
            (nlohmann::json{{"ok", {{"success", true},
                                    {"file_name", "fabric-api-0.92.2+1.20.1.jar"},
                                    {"version", "0.92.2+1.20.1"}}}}));
  EXPECT_EQ(server.requests_for("/v2/project/P7dR8mSH/version").size(), 1u);
}

TEST_F(ContentInvoke, DownloadResourcePackIsRegisteredAndStaysInsideTheFolder) {
  server.serve("/pack.zip", "pack");
  const auto folder = home.data_dir() / "instances" / "tex" / "resourcepacks";
  auto ok = call("download_resource_pack", {{"instanceId", "tex"}, {"url", server.url("/pack.zip")}, {"filename", "p.zip"}});
  EXPECT_EQ(ok.at("ok").at("message"), "Downloaded p.zip (4 bytes)") << ok;
  EXPECT_EQ(testing::read_text(folder / "p.zip"), "pack");

  auto refused = call("download_resource_pack",
                      {{"instanceId", "tex"}, {"url", server.url("/pack.zip")}, {"filename", "../x.zip"}}, 1);
  EXPECT_TRUE(refused.at("error").get<std::string>().starts_with("Invalid file name ")) << refused;
  // From the resourcepacks folder "../x.zip" leads to the instance folder, so that is where an
  // escaped file would turn up.
  EXPECT_FALSE(fs::exists(folder.parent_path() / "x.zip"));

  auto listed = call("list_texture_packs", {{"instanceId", "tex"}});
  // The whole list is compared, so the refused download must not show up here either.
  EXPECT_EQ(listed, (nlohmann::json{{"ok", {{{"name", "p"}, {"file_name", "p.zip"}, {"size_bytes", 4}}}}}));

  auto run = run_program(kInvoke, {"--list"});
  // The newline ends the match at the end of a name. Without it "import_texture_pack" would be
  // found inside "import_texture_pack_bytes" even if it were not listed itself.
  for (const char* name : {"install_fabric_api", "install_modpack", "download_mod", "download_resource_pack",
                           "list_texture_packs", "import_texture_pack", "import_texture_pack_bytes",
                           "delete_texture_pack"})
    EXPECT_NE(run.out.find(std::string(name) + "\n"), std::string::npos) << name;
}

TEST_F(ContentInvoke, ImportBytesTakesAnArrayOfBytesOnly) {
  auto wrong = call("import_texture_pack_bytes", {{"instanceId", "tex"}, {"fileName", "a.zip"}, {"data", "PK"}}, 1);
  EXPECT_TRUE(wrong.at("error").get<std::string>().starts_with(
      "invalid args `data` for command `import_texture_pack_bytes`: "))
      << wrong;
  // Checked before the valid import, so it speaks of the rejected call alone: bad arguments must
  // not even create the data folder.
  EXPECT_FALSE(fs::exists(home.data_dir()));
  // 80 and 75 are the codes of "P" and "K", the same content as the refused string, now as an
  // array of two numbers.
  auto right = call("import_texture_pack_bytes", {{"instanceId", "tex"}, {"fileName", "a.zip"}, {"data", {80, 75}}});
  EXPECT_EQ(right.at("ok").at("size_bytes"), 2) << right;
}

}  // namespace
}  // namespace emberwick
