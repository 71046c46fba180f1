// The pure text pieces of the HTTP client: status texts, form encoding and
// the address normalisation applied to every request.

#include <gtest/gtest.h>

#include "net/http.hpp"

namespace emberwick::net {
namespace {

TEST(HttpStatusText, ShowsTheCodeWithItsStandardPhrase) {
  struct Case {
    long status;
    std::string sent;
    std::string expected;
  };
  const Case cases[] = {
      {404, "Not Found", "404 Not Found"},
      {404, "", "404 Not Found"},                 // no phrase on the wire (HTTP/2, terse servers)
      {404, "Nope", "404 Not Found"},             // the standard phrase, whatever was sent
      {500, "", "500 Internal Server Error"},
      {429, "", "429 Too Many Requests"},
      {200, "Okay", "200 OK"},
      {599, "Custom Failure", "599 Custom Failure"},  // no standard phrase: what was sent
      {599, "", "599"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_text(c.status, c.sent), c.expected) << c.status << " " << c.sent;
}

TEST(HttpFormEncode, EncodesLikeAnHtmlForm) {
  EXPECT_EQ(form_encode("abcXYZ019-._*"), "abcXYZ019-._*");
  EXPECT_EQ(form_encode("a b"), "a+b");
  EXPECT_EQ(form_encode("urn:ietf:params:oauth:grant-type:device_code"),
            "urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  EXPECT_EQ(form_encode("XboxLive.signin offline_access"), "XboxLive.signin+offline_access");
  EXPECT_EQ(form_encode("a&b=c+d%/"), "a%26b%3Dc%2Bd%25%2F");
  EXPECT_EQ(form_encode("\xC3\xA9"), "%C3%A9");
}

TEST(HttpNormalizeUrl, EncodesWhatAUrlMayNotHoldAndKeepsTheRest) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      // JSON arrays written into a query: quotes encoded, brackets kept.
      {R"(http://h/v2/project/P/version?game_versions=["1.20.1"]&loaders=["fabric"])",
       "http://h/v2/project/P/version?game_versions=[%221.20.1%22]&loaders=[%22fabric%22]"},
      {"http://h/a b?c d", "http://h/a%20b?c%20d"},
      {"http://h/%20already", "http://h/%20already"},
      {"http://h/{x}?{y}", "http://h/%7Bx%7D?{y}"},
      {"http://h/p?it's", "http://h/p?it%27s"},
      {"http://h/caf\xC3\xA9", "http://h/caf%C3%A9"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_url(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace emberwick::net
