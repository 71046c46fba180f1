// The game's output as the console sees it: lines cut from a byte stream,
// their levels, dropped undecodable lines, and how a reader ends.

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "launcher/game_output.hpp"
#include "support/install_events.hpp"

namespace emberwick::launcher {
namespace {

using Strings = std::vector<std::string>;

// Feeds the chunks through one splitter, as successive reads would, and then asks for the
// unfinished rest. Without finish() a last line that lacks a line feed would be lost.
Strings split(const Strings& chunks) {
  LineSplitter splitter;
  Strings lines;
  for (const auto& chunk : chunks) splitter.feed(chunk, lines);
  if (auto last = splitter.finish()) lines.push_back(*last);
  return lines;
}

TEST(GameOutputLines, CutAtLineFeedsWhateverTheChunks) {
  struct Case {
    Strings chunks;
    Strings lines;
  };
  // A carriage return is dropped only directly before a line feed, even when the two arrive in
  // different chunks, as in "it\r" and "\nacross\n"; elsewhere it stays in the line. Blank lines
  // are kept, but "a\n" followed by an empty chunk must not produce an extra empty line at the
  // end.
  const std::vector<Case> cases{
      {{"one\ntwo\n"}, {"one", "two"}},
      {{"crlf\r\n", "bare\rcr\n"}, {"crlf", "bare\rcr"}},
      {{"spl", "it\r", "\nacross\n"}, {"split", "across"}},
      {{"\n\r\n"}, {"", ""}},
      {{"no end"}, {"no end"}},
      {{"a\n", ""}, {"a"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.chunks), c.lines) << ::testing::PrintToString(c.chunks);
}

TEST(GameOutputLines, LevelsByStream) {
  struct Case {
    GameStream stream;
    std::string line;
    std::string level;
  };
  // On stderr the upper-case words decide, and ERROR outranks WARN even when it comes later in the
  // line. On stdout the same ERROR marker stays at info.
  const std::vector<Case> cases{
      {GameStream::Stderr, "[12:00:01] [Render thread/WARN]: Missing sound", "warn"},
      {GameStream::Stderr, "WARN and then ERROR", "error"},
      {GameStream::Stderr, "[main/FATAL]: crash", "error"},
      {GameStream::Stderr, "a warning in lower case: warn", "info"},
      {GameStream::Stderr, "Error: mixed case", "info"},
      {GameStream::Stderr, "", "info"},
      {GameStream::Stdout, "[Render thread/ERROR]: on stdout", "info"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_level(c.stream, c.line), c.level) << c.line;
}

// Plays a script of reads: text is returned (at most `size` bytes at a
// time), an int is a failed read with that errno; after the script, end of
// stream or, with `fail_forever`, failures without end.
struct ScriptedPipe {
  std::deque<std::variant<std::string, int>> steps;
  bool fail_forever = false;
  // Counts failed reads and the end of stream too, which lets a test check how long the reader
  // keeps trying.
  int reads = 0;

  // Follows the contract of POSIX read(): a positive count for data, 0 at the end, -1 with errno
  // set on failure. An empty text step would return 0 and look like the end of the stream, so
  // scripts must not contain one.
  ssize_t operator()(char* buffer, std::size_t size) {
    ++reads;
    if (steps.empty()) {
      if (!fail_forever) return 0;
      errno = EIO;
      return -1;
    }
    auto& step = steps.front();
    if (auto* err = std::get_if<int>(&step)) {
      errno = *err;
      steps.pop_front();
      return -1;
    }
    auto& text = std::get<std::string>(step);
    // Hands out at most what the buffer holds and keeps the rest as the front step, so a long text
    // takes several reads.
    const std::size_t n = std::min(size, text.size());
    std::copy_n(text.data(), n, buffer);
    text.erase(0, n);
    if (text.empty()) steps.pop_front();
    return static_cast<ssize_t>(n);
  }
};

// Also checks that each event is a game-log with exactly a level and a line, so a stray member
// fails whichever test uses it.
std::vector<std::pair<std::string, std::string>> game_logs(const testing::RecordingSink& sink) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, payload] : sink.events()) {
    EXPECT_EQ(name, "game-log");
    EXPECT_EQ(payload.size(), 2u);
    out.emplace_back(payload.at("level").get<std::string>(), payload.at("line").get<std::string>());
  }
  return out;
}

TEST(GameOutputReader, SendsEveryDecodableLineAndSurvivesPassingReadErrors) {
  // Longer than three buffers, so the line has to be joined from at least four reads.
  const std::string long_line(3 * kGameOutputBuffer + 17, 'x');
  ScriptedPipe pipe;
  // The interrupted read and the two EIO failures in a row are followed by more data, which must
  // still arrive. Byte C3 needs a continuation byte and 28 is not one, so that whole line is
  // dropped while the valid line after it is kept. "half" and " a line" come from separate steps
  // and form one warning.
  pipe.steps = {std::string("[main/INFO]: start\r\n"),
                EINTR,
                std::string("bad \xC3\x28 bytes\n\xE2\x82\xAC fine \xF0\x9F\x98\x80\n"),
                EIO,
                EIO,
                std::string(long_line + "\n[main/WARN]: half"),
                std::string(" a line\nlast without end")};
  testing::RecordingSink sink;
  pump_game_output(std::ref(pipe), GameStream::Stderr, sink);
  const std::vector<std::pair<std::string, std::string>> expected{
      {"info", "[main/INFO]: start"},
      {"info", "\xE2\x82\xAC fine \xF0\x9F\x98\x80"},
      {"info", long_line},
      {"warn", "[main/WARN]: half a line"},
      {"info", "last without end"},
  };
  EXPECT_EQ(game_logs(sink), expected);
}

TEST(GameOutputReader, ARepeatingReadErrorEndsTheStream) {
  ScriptedPipe pipe;
  pipe.steps = {std::string("before the fault\nunfinished")};
  pipe.fail_forever = true;
  testing::RecordingSink sink;
  // Passed by reference so that the read count ends up in this pipe and not in a copy.
  pump_game_output(std::ref(pipe), GameStream::Stdout, sink);
  EXPECT_EQ(game_logs(sink), (std::vector<std::pair<std::string, std::string>>{
                                 {"info", "before the fault"}, {"info", "unfinished"}}));
  // One read returns the text, and then the failures run up to the limit. The unfinished line is
  // still sent when the reader gives up.
  EXPECT_EQ(pipe.reads, 1 + kReadFailuresBeforeEnd);
}

}  // namespace
}  // namespace emberwick::launcher
