// Path text, the checks on names the page sends, and the small text helpers.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "support/text.hpp"

namespace emberwick {
namespace {

// Feeds the text helpers tables of input and expected output; the tests share nothing but this
// constant, the three UTF-8 bytes of the replacement character, so each R in an expected string
// stands for one replaced part. The first two tests cover decoding, once as a whole-string rewrite
// and once as a walk by offset. The rest cover path text, the refusal of names that are not a
// single component, and helpers that change or match ASCII letters only.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(LossyUtf8, ReplacesEachMaximalIllFormedPartOnce) {
  // The literal "a\xFF" "b" is split because a hex escape would otherwise take the b as a further
  // digit. The last row gives its length, 3, so the NUL byte stays inside the string.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\x80\x80", R + R},                    // lone continuation bytes, one each
      {"\xE2\x82", R},                        // truncated at the end: one replacement
      {"\xE2\x82x", R + "x"},                 // truncated before an ASCII byte
      {"\xC0\xAF", R + R},                    // overlong form
      {"\xE0\x80\xAF", R + R + R},            // overlong three-byte form
      {"\xED\xA0\x80", R + R + R},            // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},    // above U+10FFFF
      {"\xF0\x9F\x98", R},                    // truncated four-byte sequence
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(lossy_utf8(in), want) << ::testing::PrintToString(in);
    // Text is valid exactly when the rewrite leaves it unchanged, so one table checks both
    // functions.
    EXPECT_EQ(is_utf8(in), in == want) << ::testing::PrintToString(in);
  }
}

TEST(Utf8CharAt, DecodesCodePointsAndSpansIllFormedParts) {
  const std::string text = "a\xC3\xA9\xE3\x80\x80\xF0\x9F\x98\x80\xC0\xA0\xE2\x82";
  const std::vector<std::pair<char32_t, std::size_t>> want = {
      {U'a', 1}, {U'\u00E9', 2}, {U'\u3000', 3}, {U'\U0001F600', 4},
      {U'\uFFFD', 1}, {U'\uFFFD', 1},  // an overlong space is not a space
      {U'\uFFFD', 2},                   // truncated at the end
  };
  std::vector<std::pair<char32_t, std::size_t>> got;
  // The returned length is the only step, so it must be at least 1 or the loop never ends. Here
  // the lengths 1+2+3+4+1+1+2 add up to the 14 bytes of the text.
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = utf8_char_at(text, i);
    got.emplace_back(c, length);
    i += length;
  }
  EXPECT_EQ(got, want);
}

TEST(PathText, KeepsValidNamesAndReplacesBadBytes) {
  EXPECT_EQ(path_text("/home/ana/x"), "/home/ana/x");
  EXPECT_EQ(path_text("/home/\xFFna"), "/home/" + R + "na");
}

TEST(PlainNames, AcceptOneComponentOnly) {
  // Three dots are an ordinary name; only the exact "." and ".." are refused.
  for (const char* ok : {"sodium.jar", ".hidden", "...", "a b", "x.jar.disabled", "é"})
    EXPECT_TRUE(is_plain_name(ok)) << ok;
  // These are std::string, not const char*, so that the last one keeps its NUL and all 8 bytes.
  for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                          std::string("/abs"), std::string("../x.zip"), std::string("dir/"),
                          std::string("nul\0byte", 8)})
    EXPECT_FALSE(is_plain_name(bad)) << ::testing::PrintToString(bad);
}

TEST(PlainNames, RefusalsQuoteTheValue) {
  EXPECT_EQ(check_file_name("../x").error(), "Invalid file name \"../x\": it must be a single file name");
  EXPECT_EQ(check_instance_id("").error(), "Invalid instance id \"\": it must be a single folder name");
  EXPECT_TRUE(check_instance_id("0f1e2d3c-aaaa-4bbb-8ccc-123456789abc"));
}

TEST(TextHelpers, TrimLowerAndCompareTouchAsciiOnly) {
  EXPECT_EQ(trim(" \t\r\n text / plain \f\v"), "text / plain");
  EXPECT_EQ(trim(" \t "), "");
  EXPECT_EQ(ascii_lower("ChArSet=UTF-8 \xC3\x89"), "charset=utf-8 \xC3\x89");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // The two accented letters differ only in 0x89 against 0xA9, the same 0x20 bit that separates
  // ASCII cases, yet must stay unequal.
  for (const Case& c : std::initializer_list<Case>{{"Content-Type", "content-type", true},
                                                   {"LOCATION", "Location", true},
                                                   {"a", "ab", false},
                                                   // Only letters have a case: these differ in one bit too.
                                                   {"@", "`", false},
                                                   {"[", "{", false},
                                                   {"\xC3\x89", "\xC3\xA9", false}})
    EXPECT_EQ(equals_ignoring_case(c.a, c.b), c.equal) << c.a << " vs " << c.b;
}

TEST(TextHelpers, PercentEncodingKeepsLettersDigitsAndTheGivenBytes) {
  // The slash is not in the kept set, so it becomes %2F, and the two-byte letter is escaped byte
  // by byte.
  EXPECT_EQ(percent_encode("1.20.1-pre 2/\xC3\xA9", "-._~"), "1.20.1-pre%202%2F%C3%A9");
  EXPECT_EQ(percent_encode("a b*c&d", "*-._", SpaceAs::Plus), "a+b*c%26d");
  std::string out = "x";
  // The escape is added after the existing text, and a small byte keeps its leading zero.
  append_percent_escape(out, 0x0A);
  EXPECT_EQ(out, "x%0A");
}

}  // namespace
}  // namespace emberwick
