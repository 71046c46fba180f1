// Skin upload from bytes and from an address, against the fake Minecraft
// services on loopback.

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "commands/skin.hpp"
#include "fake_auth.hpp"
#include "http_server.hpp"
#include "run_program.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::FakeAuthServices;

// The tests send this token and then search error texts and the child program's stderr for it, so
// it has to be a string that would not turn up there by chance.
constexpr const char* kToken = "mc-secret-access-token";
// A PNG signature with a zero byte and high bytes, so the body must go as
// it is, byte for byte.
const std::string kImage("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);

// The iterator pair copies all 18 bytes of kImage, zeros included. kImage is built with an
// explicit length because a plain C string would stop at the first zero, after 8 bytes. Keep that
// 18 in step with the literal if the bytes change.
std::vector<std::uint8_t> image_bytes() { return {kImage.begin(), kImage.end()}; }

TEST(SkinUpload, PostsTheVariantThenTheFileWithTheBearerToken) {
  FakeAuthServices fake;
  // Each pair is the model passed in and the variant expected on the wire. Only the exact
  // lower-case "slim" stays slim; "Slim" and the unknown "wide" both become classic rather than an
  // error.
  for (const auto& [model, variant] : std::vector<std::pair<std::string, std::string>>{
           {"slim", "slim"}, {"Slim", "classic"}, {"classic", "classic"}, {"wide", "classic"}}) {
    // Requests from the previous round must be gone, or the count of exactly one below would fail
    // from the second model on.
    fake.server().reset();
    auto done = commands::upload_skin(fake.endpoints(), kToken, image_bytes(), model);
    ASSERT_TRUE(done) << done.error();
    auto requests = fake.requests_for("/minecraft/profile/skins");
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_TRUE(request.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
    // ASSERT rather than EXPECT, because the lines below index both parts and must not run on a
    // shorter list.
    ASSERT_EQ(request.parts.size(), 2u);
    EXPECT_EQ(request.parts[0].name, "variant");
    EXPECT_EQ(request.parts[0].data, variant) << model;
    EXPECT_EQ(request.parts[0].file_name, "");
    EXPECT_EQ(request.parts[1].name, "file");
    EXPECT_EQ(request.parts[1].file_name, "skin.png");
    EXPECT_EQ(request.parts[1].content_type, "image/png");
    EXPECT_EQ(request.parts[1].data, kImage);
  }
}

TEST(SkinUpload, RefusalsBecomeReadableMessages) {
  FakeAuthServices fake;
  // A string errorMessage wins, then a string error, and either is shown without the status. That
  // is why the first 401 reads "Unauthorized" and not the session text. A number in errorMessage
  // is skipped, so that case falls through to "InvalidImage". With neither field usable, the
  // status goes in parentheses, followed by fixed text for 401, 403 and 429 or by the raw body
  // otherwise; an empty 502 body therefore leaves a trailing space.
  const struct {
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {401, R"({"path":"/minecraft/profile/skins","errorType":"UnauthorizedOperationException","error":"UnauthorizedOperationException","errorMessage":"Unauthorized"})",
       "Skin upload failed: Unauthorized"},
      {401, "", "Skin upload failed (401): Your session has expired. Please log out and log back in."},
      {401, "<html>no</html>", "Skin upload failed (401): Your session has expired. Please log out and log back in."},
      {403, "", "Skin upload failed (403): Not authorized to change this skin. Make sure you own Minecraft."},
      {429, "{}", "Skin upload failed (429): Too many requests. Please wait a moment and try again."},
      {500, "Internal Server Error", "Skin upload failed (500): Internal Server Error"},
      {502, "", "Skin upload failed (502): "},
      {400, R"({"error":"ForbiddenOperationException"})", "Skin upload failed: ForbiddenOperationException"},
      {400, R"({"errorMessage":5,"error":"InvalidImage"})", "Skin upload failed: InvalidImage"},
      {400, R"(["not","an","object"])", R"(Skin upload failed (400): ["not","an","object"])"},
  };
  for (const auto& c : cases) {
    // The HTML and plain text bodies are also labelled application/json, so the upload has to cope
    // with a body that does not parse.
    fake.skins({c.status, c.body, "application/json"});
    auto done = commands::upload_skin(fake.endpoints(), kToken, image_bytes(), "slim");
    ASSERT_FALSE(done) << c.status << " " << c.body;
    EXPECT_EQ(done.error(), c.expected);
  }
  // An empty 204 also counts as success, so a good answer needs no body.
  fake.skins({204, "", "application/json"});
  EXPECT_TRUE(commands::upload_skin(fake.endpoints(), kToken, image_bytes(), "slim"));
}

TEST(SkinUpload, TransportFailuresNeverShowTheToken) {
  Endpoints dead = built_in_endpoints();
  // Only the Minecraft services address is replaced. Nothing is expected to listen on port 1 of
  // loopback, so the connection itself fails and there is no HTTP status to report.
  dead.minecraft_services = "http://127.0.0.1:1";
  auto done = commands::upload_skin(dead, kToken, image_bytes(), "slim");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Skin upload failed: ")) << done.error();
  EXPECT_EQ(done.error().find(kToken), std::string::npos);

  // A token that cannot go into a header is refused without being quoted.
  FakeAuthServices fake;
  // CR LF would end the Authorization line and start a second header. The string still begins with
  // kToken, so the search below also catches a message that quotes the whole broken value.
  const std::string broken = std::string(kToken) + "\r\nX-Injected: 1";
  done = commands::upload_skin(fake.endpoints(), broken, image_bytes(), "slim");
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().starts_with("Skin upload failed: ")) << done.error();
  EXPECT_EQ(done.error().find(kToken), std::string::npos) << done.error();
  EXPECT_EQ(fake.requests_for("/minecraft/profile/skins").size(), 0u);
}

TEST(SkinFromAddress, FollowsFiveRedirectsAndUploadsWhatItFetched) {
  FakeAuthServices fake;
  testing::HttpServer skins;
  skins.serve("/skin.png", kImage, "image/png");
  // Five hops is the most that is followed; the six-hop chain in the next test fails.
  const std::string five = skins.redirect_chain("/five", 5, "/skin.png");
  auto done = commands::upload_skin_url(fake.endpoints(), kToken, five, "slim");
  ASSERT_TRUE(done) << done.error();
  auto uploads = fake.requests_for("/minecraft/profile/skins");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].parts.at(1).data, kImage);
  EXPECT_EQ(uploads[0].parts.at(0).data, "slim");
  // The image host gets no token.
  for (const auto& request : skins.requests()) EXPECT_FALSE(request.header("Authorization").has_value());
}

TEST(SkinFromAddress, FetchFailuresEndBeforeAnyUpload) {
  FakeAuthServices fake;
  testing::HttpServer skins;
  skins.serve("/skin.png", kImage, "image/png");
  skins.status("/missing.png", 404, "gone");
  // The first address is plain http here, so the refusal of file: has to hold for redirect targets
  // as well as for the address passed in.
  skins.redirect("/to-file", "file:///etc/hostname");
  testing::RawServer raw;
  // The failure comes while the body is being read, hence "Skin read failed" where the other
  // transport errors say "Skin fetch failed".
  raw.route("/cut.png", testing::RawReply::reset_mid_body(std::string(4096, 'x'), 100));
  // The expected message repeats this reason phrase, so the text after 599 has to come from the
  // server's status line.
  raw.route("/teapot.png", testing::RawReply::with_status_line("HTTP/1.1 599 Network Read Timeout", "x"));

  const struct {
    std::string url;
    std::string expected;
    bool prefix_only;
  } cases[] = {
      {skins.redirect_chain("/six", 6, "/skin.png"), "Skin fetch failed: Maximum (5) redirects followed", false},
      {skins.url("/missing.png"), "Skin fetch returned HTTP 404 Not Found", false},
      {raw.url("/teapot.png"), "Skin fetch returned HTTP 599 Network Read Timeout", false},
      {raw.url("/cut.png"), "Skin read failed: ", true},
      {"file:///etc/hostname", "Skin fetch failed: ", true},
      {skins.url("/to-file"), "Skin fetch failed: ", true},
      {"http://127.0.0.1:1/skin.png", "Skin fetch failed: ", true},
      {"not an address", "Skin fetch failed: ", true},
  };
  for (const auto& c : cases) {
    auto done = commands::upload_skin_url(fake.endpoints(), kToken, c.url, "classic");
    ASSERT_FALSE(done) << c.url;
    // For these cases only the start of the message is fixed; the rest is left open and printed if
    // the check fails.
    if (c.prefix_only)
      EXPECT_TRUE(done.error().starts_with(c.expected)) << c.url << ": " << done.error();
    else
      EXPECT_EQ(done.error(), c.expected) << c.url;
    EXPECT_EQ(done.error().find(kToken), std::string::npos);
  }
  // The fake is not reset in this test, so zero covers all the cases above. The check has to stay
  // ahead of the last upload, which does reach the fake.
  EXPECT_EQ(fake.requests_for("/minecraft/profile/skins").size(), 0u);

  // The upload's own refusal comes back unchanged after a good fetch.
  fake.skins({401, "", "text/plain"});
  EXPECT_EQ(commands::upload_skin_url(fake.endpoints(), kToken, skins.url("/skin.png"), "slim").error(),
            "Skin upload failed (401): Your session has expired. Please log out and log back in.");
}

TEST(SkinUpload, ThroughInvokeTakesTheImageAsAnArrayOfBytes) {
  testing::TempHome home;
  testing::TempDir dir;
  FakeAuthServices fake;
  const auto endpoints_file = dir.path() / "endpoints.json";
  // The temporary stream closes at the end of this statement, so the file is fully written before
  // the program is started with its path.
  std::ofstream(endpoints_file) << fake.endpoints_json().dump();
  // The byte vector turns into a JSON array of numbers, beginning 137, 80, 78, 71 for the PNG
  // signature, so zero and high bytes survive the command line as text.
  const json args = {{"accessToken", kToken}, {"skinData", image_bytes()}, {"model", "slim"}};
  auto run = testing::run_program(EMBERWICK_INVOKE_PATH,
                                  {"--endpoints", endpoints_file.string(), "upload_skin", args.dump()});
  // A successful upload has no value to return, so the program prints null under "ok", and nothing
  // else may appear on stdout.
  EXPECT_EQ(run.out, "{\"ok\":null}\n") << run.err;
  auto uploads = fake.requests_for("/minecraft/profile/skins");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].parts.at(1).data, kImage);
  EXPECT_EQ(run.err.find(kToken), std::string::npos);
}

}  // namespace
}  // namespace emberwick
