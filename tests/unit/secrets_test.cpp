// Token members taken out of texts that quote an answer: whole values of
// every kind, names in any case or escaped, and text cut short or not JSON.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/secrets.hpp"

namespace emberwick {
namespace {

TEST(RedactTokens, ReplacesEveryTokenValueAndNothingElse) {
  const struct {
    std::string text;
    std::string redacted;
  } cases[] = {
      {R"({"access_token":"a.b.c","token_type":"bearer"})", R"({"access_token":"[redacted]","token_type":"bearer"})"},
      {R"({"Token": "x\"y", "DisplayClaims": {"xui": [{"uhs": "1"}]}})",
       R"({"Token": "[redacted]", "DisplayClaims": {"xui": [{"uhs": "1"}]}})"},
      {R"({"ID_TOKEN":12345,"refresh_token" : null})", R"({"ID_TOKEN":"[redacted]","refresh_token" : "[redacted]"})"},
      {R"({"userToken":{"a":"}","b":[1]},"next":1})", R"({"userToken":"[redacted]","next":1})"},
      // Names written with escapes are names all the same.
      {R"({"access_\u0074oken":"s"})", R"({"access_\u0074oken":"[redacted]"})"},
      // Cut short inside the value: redacted to the end.
      {R"({"refresh_token":"M.R3_BAY.abc)", R"({"refresh_token":"[redacted]")"},
      {R"({"refresh_token":{"x":"y)", R"({"refresh_token":"[redacted]")"},
      // "token" as a value, or a name not ending in it, is left alone.
      {R"({"grant_type":"refresh_token","tokens":"t","token_count":2})",
       R"({"grant_type":"refresh_token","tokens":"t","token_count":2})"},
      {"<html>token: abc</html>", "<html>token: abc</html>"},
      {R"({"access_token":)", R"({"access_token":)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(redact_tokens(c.text), c.redacted);
  }
}

TEST(RedactTokens, ParserExcerptsGoOnlyWhenTheBodyHoldsAToken) {
  const std::string description =
      "[json.exception.parse_error.101] parse error at line 1, column 18: syntax error while parsing value - "
      "invalid literal; last read: '{\"access_token\":e'; expected something";
  EXPECT_EQ(parse_error_text(description, R"({"access_token":eyJ})"),
            "[json.exception.parse_error.101] parse error at line 1, column 18: syntax error while parsing value - "
            "invalid literal");
  EXPECT_EQ(parse_error_text(description, "<html>busy</html>"), description);
  EXPECT_TRUE(holds_token_member(R"({"a": {"Token" : 1}})"));
  EXPECT_FALSE(holds_token_member(R"({"grant_type": "refresh_token"})"));
}

}  // namespace
}  // namespace emberwick
