/*
 * Answers the launcher's reads about players from fixture files: body pictures, preset skins and
 * profiles are fixed routes on one server. Skin uploads go to the sign-in server instead, so the
 * route that lists them is added there and builds its answer from the requests that server has
 * recorded. The list is therefore made afresh at each read, while the other answers are settled
 * during setup.
 */
#include "player_services.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "support/sha1.hpp"

namespace emberwick::e2e {
namespace {

using nlohmann::json;
namespace t = emberwick::testing;

// A file that cannot be opened gives an empty string rather than an error, so its route would then
// serve an empty body.
std::string skin_fixture(const std::string& name) {
  std::ifstream in(std::string(EMBERWICK_TEST_FIXTURES) + "/skins/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page reads profiles itself, from its own origin.
void serve_profile(t::HttpServer& players, const std::string& name, const std::string& skin_file, bool slim) {
  players.serve("/skins/" + skin_file, skin_fixture(skin_file), "image/png");
  // The id is the first 32 of the digest's 40 hex digits, the length of a UUID without dashes, and
  // stays the same for a name from run to run.
  const json profile = {{"id", sha1_hex(name).substr(0, 32)},
                        {"username", name},
                        {"textures", {{"slim", slim}, {"skin", {{"url", players.url("/skins/" + skin_file)}}}}}};
  players.get("/mojang/v2/user/" + name, [body = profile.dump()](const t::RecordedRequest&, httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(body, "application/json");
  });
}

}  // namespace

void serve_player_services(t::HttpServer& players, t::FakeAuthServices& auth) {
  const std::string body = skin_fixture("body.png");
  // Eight names at four sizes make 32 paths, all with the same bytes: the size in the path does
  // not change the picture.
  for (const char* name : {"Steve", "Alex", "Ari", "Zuri", "Noor", "Sunny", "Ash_Wren", "lukethehacker23"})
    for (const char* size : {"48", "56", "120", "160"})
      players.serve(std::string("/body/") + name + "/" + size, body, "image/png");
  for (const char* preset : {"steve", "alex", "ari", "zuri", "noor", "sunny"})
    players.serve(std::string("/SkinTemplates/") + preset + ".png",
                  skin_fixture(std::string("template-") + preset + ".png"), "image/png");
  // Any other name is unknown, with the same cross-origin allowance, so the
  // page sees the status rather than a refused read.
  players.route_prefix("GET", "/mojang/v2/user/", [](const t::RecordedRequest&, httplib::Response& res) {
    res.status = 404;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content(R"({"error":"Not Found","message":"No player by that name"})", "application/json");
  });
  serve_profile(players, "Ash_Wren", "ash-wren.png", true);
  // A player whose body picture the image service does not have.
  serve_profile(players, "Quiet_Fox", "template-zuri.png", false);

  t::HttpServer& server = auth.server();
  server.get("/e2e/skin-uploads", [&server](const t::RecordedRequest&, httplib::Response& res) {
    json uploads = json::array();
    for (const t::RecordedRequest& request : server.requests_for("/minecraft/profile/skins")) {
      // Tells only whether a bearer token was sent, not which one; a request without the header
      // counts as false.
      json upload = {{"bearer", request.header("Authorization").value_or("").starts_with("Bearer ")}};
      // Parts may come in any order, and a key is absent when its part was not sent, so an upload
      // without a "variant" part lists no variant.
      for (const t::RecordedPart& part : request.parts) {
        if (part.name == "variant") upload["variant"] = part.data;
        if (part.name == "file")
          upload.update({{"file_name", part.file_name},
                         {"content_type", part.content_type},
                         {"size", part.data.size()},
                         {"sha1", sha1_hex(part.data)}});
      }
      uploads.push_back(upload);
    }
    res.set_content(uploads.dump(), "application/json");
  });
}

}  // namespace emberwick::e2e
