// Outside JSON nested too deep to be read safely: the limit is counted over
// arrays and objects only, never over brackets inside strings, and every
// reader built on the shared parser refuses such text with a message
// instead of running out of stack.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "minecraft/catalogue.hpp"
#include "support/json_read.hpp"

namespace emberwick {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "0") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 ? "{\"k\":" : "[";
  text += inner;
  for (std::size_t i = depth; i-- > 0;) text += i % 2 ? "}" : "]";
  return text;
}

TEST(JsonNesting, CountsArraysAndObjectsButNotBracketsInStrings) {
  const std::string too_deep = "JSON nested deeper than 512 levels";
  struct Case {
    std::string text;
    bool refused;
  };
  const std::vector<Case> cases = {
      {nested(512), false},
      {nested(513), true},
      {nested(12000), true},
      {"\"" + std::string(5000, '[') + "\"", false},
      // An escaped quote does not end the string that hides the brackets.
      {"[\"\\\"" + std::string(5000, '{') + "\"]", false},
      {"[\"\\\\\"," + nested(600) + "]", true},
      // Closing brackets never bring the count below zero.
      {std::string(600, ']') + nested(512), false},
      {"not json at all", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    const auto error = json_read::nesting_error(c.text);
    EXPECT_EQ(error.has_value(), c.refused);
    if (error) {
      EXPECT_EQ(*error, too_deep);
    }
  }
  EXPECT_EQ(json_read::nesting_error(nested(3), 2), "JSON nested deeper than 2 levels");
}

TEST(JsonNesting, DocumentsFromTheNetworkAreRefusedWithTheirReadersMessage) {
  const std::string deep = nested(100000);
  EXPECT_EQ(minecraft::parse_version_manifest(deep).error(), "JSON nested deeper than 512 levels");
  EXPECT_EQ(minecraft::parse_fabric_loader_versions(deep).error(), "JSON nested deeper than 512 levels");
  EXPECT_EQ(json_read::parse_text(deep).error(), "JSON nested deeper than 512 levels");
}

}  // namespace
}  // namespace emberwick
