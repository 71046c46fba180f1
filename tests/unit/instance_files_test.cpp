// The pure rules over an instance's screenshots and logs: a PNG's size from
// its first bytes, which relative names are logs that may be read, and where
// a long log's text is cut.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "instance/logs.hpp"
#include "instance/screenshots.hpp"

namespace emberwick {
namespace {

using namespace instance;

std::string be32(std::uint32_t value) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
  return out;
}

const std::string kSignature = "\x89PNG\r\n\x1A\n";

// The first 33 bytes of a PNG: signature, then the IHDR chunk (8-bit RGBA,
// check value left zero: the listing does not read it).
std::string png_head(std::uint32_t width, std::uint32_t height, std::uint32_t length = 13,
                     const std::string& type = "IHDR") {
  return kSignature + be32(length) + type + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5) +
         be32(0);
}

TEST(ScreenshotPng, SizeComesFromTheHeaderOfARealPngOnly) {
  const std::vector<std::pair<std::string, std::optional<std::pair<std::uint32_t, std::uint32_t>>>> cases = {
      {png_head(1920, 1080), std::pair{1920u, 1080u}},
      {png_head(1, 1) + "IDAT and the rest", std::pair{1u, 1u}},
      {png_head(0x7FFFFFFF, 3), std::pair{0x7FFFFFFFu, 3u}},
      {png_head(1920, 1080).substr(0, 32), std::nullopt},  // cut short
      {png_head(1920, 1080).substr(0, 24), std::nullopt},
      {"", std::nullopt},
      {"\xFF\xD8\xFF\xE0" + png_head(1920, 1080).substr(4), std::nullopt},  // a JPEG's start
      {"\x89PNG\n\r\x1A\n" + png_head(1920, 1080).substr(8), std::nullopt},  // line ends swapped in transfer
      {png_head(1920, 1080, 13, "IDAT"), std::nullopt},
      {png_head(1920, 1080, 12), std::nullopt},
      {png_head(0, 1080), std::nullopt},
      {png_head(1920, 0), std::nullopt},
      {png_head(0x80000000, 1), std::nullopt},
      {std::string(33, 'x'), std::nullopt},
  };
  for (const auto& [head, want] : cases) {
    const auto size = png_size(head);
    const auto got = size ? std::optional(std::pair{size->width, size->height}) : std::nullopt;
    EXPECT_EQ(got, want) << ::testing::PrintToString(head);
  }
}

TEST(ScreenshotPng, NamesEndingInPngInAnyCaseAreConsidered) {
  for (const char* name : {"2024-05-01_10.00.00.png", "a.PNG", "b.Png", "x.jpg.png"})
    EXPECT_TRUE(is_screenshot_name(name)) << name;
  for (const char* name : {".png", "png", "a.png.txt", "a.jpg", "a.pn", ""}) EXPECT_FALSE(is_screenshot_name(name)) << name;
}

TEST(LogNames, OnlyTheListedKindsOfNameAreLogs) {
  const std::vector<std::pair<std::string, std::optional<LogKind>>> cases = {
      {"logs/latest.log", LogKind::Latest},
      {"logs/2024-05-01-1.log.gz", LogKind::Log},
      {"logs/debug.log", LogKind::Log},
      {"logs/debug-2.log.gz", LogKind::Log},
      {"crash-reports/crash-2024-05-01_10.00.00-client.txt", LogKind::Crash},
      {"logs/.log", std::nullopt},
      {"logs/.log.gz", std::nullopt},
      {"logs/notes.txt", std::nullopt},
      {"logs/latest.log.bak", std::nullopt},
      {"crash-reports/crash.log", std::nullopt},
      {"crash-reports/.txt", std::nullopt},
      {"latest.log", std::nullopt},
      {"instance.json", std::nullopt},
      {"../instance.json", std::nullopt},
      {"logs/../instance.json", std::nullopt},
      {"logs/../../x", std::nullopt},
      {"logs/../../x.log", std::nullopt},
      {"logs/..", std::nullopt},
      {"logs/sub/x.log", std::nullopt},
      {"logs//latest.log", std::nullopt},
      {"/logs/latest.log", std::nullopt},
      {"./logs/latest.log", std::nullopt},
      {"Logs/latest.log", std::nullopt},
      {"screenshots/a.png", std::nullopt},
      {"crash-reports/../logs/latest.log", std::nullopt},
      {std::string("logs/a\0.log", 11), std::nullopt},
      {"logs/\xFF.log", std::nullopt},  // not text: the page could not name it back
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(log_kind_of(name), kind) << ::testing::PrintToString(name);
}

TEST(LogNames, KindsAreWrittenAsThePageReadsThem) {
  EXPECT_EQ(log_kind_text(LogKind::Latest), "latest");
  EXPECT_EQ(log_kind_text(LogKind::Log), "log");
  EXPECT_EQ(log_kind_text(LogKind::Crash), "crash");
}

TEST(LogTail, LongTextIsCutToTheLimitAtALineStart) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"short\n", "short\n"},
      {"0123456789", "0123456789"},               // exactly the limit
      {"aaaa\nbbbb\ncccc\n", "bbbb\ncccc\n"},     // the cut falls on a line start
      {"aaaaaa\nbbb\ncc\n", "bbb\ncc\n"},         // the cut falls inside a line
      {"aaaaa\nbbbbbbbbb\n", "bbbbbbbbb\n"},      // the last line alone fills the limit
      {"aaaaaaaaaaaaaaa\n", "aaaaaaaaa\n"},       // one line longer than the limit
      {"x\n" + std::string(20, 'a'), std::string(10, 'a')},
      {"x\r\ny\r\nzzzz\r\n", "y\r\nzzzz\r\n"},
  };
  for (const auto& [text, tail] : cases) EXPECT_EQ(line_start_tail(text, 10), tail) << ::testing::PrintToString(text);
}

}  // namespace
}  // namespace emberwick
