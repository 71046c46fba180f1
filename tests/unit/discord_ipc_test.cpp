// The Discord frame codec, the handshake's two acceptance rules, the nonce,
// and the request and activity messages, over socket pairs.

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "discord/ipc.hpp"
#include "discord/presence.hpp"

namespace emberwick::discord {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Checks the Discord client code against a local socket pair: ours goes to the code under test and
// theirs plays the Discord client. A frame is an eight-byte header, opcode then payload length,
// followed by JSON. The tests build frames with header and raw_frame instead of write_frame, so
// the writer is not checked against itself. Replies are usually queued before the call under test,
// and drain then shows what was sent or left unread. The nonce and presence tests need no socket
// and compare exact text.
struct SocketPair {
  UniqueFd ours, theirs;
  SocketPair() {
    int fds[2];
    // A constructor can't use the fatal ASSERT macros, so a failure is thrown and ends the test
    // that declared the pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    ours.reset(fds[0]);
    theirs.reset(fds[1]);
  }
};

// Writes both numbers lowest byte first, whatever the machine's own byte order: a length of 7
// becomes 07 00 00 00. The length is taken as given, so a test can announce more than it sends.
std::string header(std::uint32_t opcode, std::uint32_t length) {
  std::string h;
  for (std::uint32_t v : {opcode, length})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return h;
}

// The payload is not checked, which lets the tests wrap broken JSON in a correct header.
std::string raw_frame(std::uint32_t opcode, const std::string& payload) {
  return header(opcode, static_cast<std::uint32_t>(payload.size())) + payload;
}

// Expects one write to take everything. The callers read nothing meanwhile, so bytes beyond what
// the socket can buffer would block here. A failed assertion leaves this helper but not the
// calling test.
void send_bytes(int fd, const std::string& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Everything readable on `fd` right now.
std::string drain(int fd) {
  std::string all;
  char buffer[4096];
  for (;;) {
    // MSG_DONTWAIT makes an empty socket return an error instead of waiting. End of stream and
    // errors stop the loop alike, so an empty result doesn't tell a closed peer from a silent one.
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) return all;
    all.append(buffer, static_cast<std::size_t>(n));
  }
}

TEST(DiscordFrame, IsALittleEndianHeaderAndCompactSortedJson) {
  SocketPair pair;
  // The four bytes of the opcode all differ, so a wrong byte order can't go unnoticed. The keys
  // are given out of order on purpose: nlohmann::json stores them sorted, and the expected payload
  // starts with "a".
  ASSERT_TRUE(write_frame(pair.ours.get(), 0x01020304, json{{"v", 1}, {"client_id", "42"}, {"a", {1, 2}}}));
  const std::string payload = R"({"a":[1,2],"client_id":"42","v":1})";
  // The opcode bytes are spelled out by hand, and substr(4) keeps just the length half of the
  // helper's header.
  EXPECT_EQ(drain(pair.theirs.get()),
            std::string("\x04\x03\x02\x01", 4) + header(0, payload.size()).substr(4) + payload);
}

TEST(DiscordFrame, FramesSentBackToBackAreReadOneAtATime) {
  SocketPair pair;
  // Both frames are waiting before the first read. A reader that took more than the announced
  // length would swallow the start of the second frame, and the final drain shows that nothing is
  // left over.
  send_bytes(pair.theirs.get(), raw_frame(1, R"({"n":1})") + raw_frame(7, R"(["second"])"));
  auto first = read_frame(pair.ours.get());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, json({{"n", 1}}));
  auto second = read_frame(pair.ours.get());
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, json::array({"second"}));
  EXPECT_EQ(drain(pair.ours.get()), "");
}

// The 23 bytes arrive one at a time, so the eight-byte header is split as well as the payload. The
// reader has to keep collecting after short reads.
TEST(DiscordFrame, AFrameArrivingInPiecesIsReadWhole) {
  SocketPair pair;
  const std::string bytes = raw_frame(1, R"({"evt":"READY"})");
  std::thread writer([&] {
    for (char c : bytes) {
      (void)::write(pair.theirs.get(), &c, 1);
      std::this_thread::sleep_for(1ms);
    }
  });
  auto value = read_frame(pair.ours.get(), {.deadline = std::chrono::steady_clock::now() + 5s});
  // The thread must be joined before any assertion that can leave the test. Destroying a joinable
  // std::thread ends the program, and the thread still uses pair and bytes by reference.
  writer.join();
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(*value, json({{"evt", "READY"}}));
}

TEST(DiscordFrame, BadFramesAreErrors) {
  struct Case {
    const char* what;
    std::string bytes;
    // Closing the peer lets the reader reach the end of the stream, which is how the short header
    // and the short payload are recognised.
    bool close_after = true;
  };
  const std::vector<Case> cases{
      {"an empty payload is not JSON", header(1, 0)},
      {"invalid JSON", raw_frame(1, "{\"evt\":")},
      {"two JSON values in one payload", raw_frame(1, "{} {}")},
      {"a short header", std::string("\x01\x00\x00", 3)},
      {"a payload shorter than announced", header(1, 10) + "{}"},
      {"nesting too deep to read safely", raw_frame(1, std::string(20000, '[') + std::string(20000, ']'))},
      // Only the header arrives and the peer stays connected: a reader that
      // tried to take the announced payload would wait here.
      {"a length above the limit", header(1, kMaxFrameLength + 1), false},
  };
  for (const auto& c : cases) {
    SocketPair pair;
    send_bytes(pair.theirs.get(), c.bytes);
    // Bytes already sent stay readable after the close, so the reader gets them first and then the
    // end of the stream.
    if (c.close_after) pair.theirs.reset();
    const auto started = std::chrono::steady_clock::now();
    auto value = read_frame(pair.ours.get(), {.deadline = started + 3s});
    EXPECT_FALSE(value) << c.what;
    // The deadline is three seconds away, so finishing within two shows that the frame itself was
    // refused and the reader did not just time out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << c.what;
  }
}

TEST(DiscordFrame, ALengthAtTheLimitIsAccepted) {
  SocketPair pair;
  // 998 letters and two quotes make exactly 1000 bytes, which equals max_length below: the limit
  // itself is allowed. The parsed string has 998 characters because the quotes are JSON syntax.
  const std::string payload = "\"" + std::string(1000 - 2, 'x') + "\"";
  send_bytes(pair.theirs.get(), raw_frame(1, payload));
  auto value = read_frame(pair.ours.get(), {.max_length = 1000, .deadline = std::nullopt});
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ(value->get<std::string>().size(), 998u);
}

TEST(DiscordFrame, ASilentPeerEndsTheReadAtTheDeadline) {
  SocketPair pair;
  // Announces 20 bytes but sends 11 and keeps the connection open, so neither the payload nor the
  // end of the stream arrives and the deadline alone can end the read.
  send_bytes(pair.theirs.get(), header(1, 20) + "{\"partial\":");
  const auto started = std::chrono::steady_clock::now();
  auto value = read_frame(pair.ours.get(), {.deadline = started + 100ms});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(value);
  EXPECT_GE(took, 100ms);
  EXPECT_LT(took, 2s);
}

TEST(DiscordFrame, WritingToAPeerThatLeftIsAnErrorNotASignal) {
  SocketPair pair;
  pair.theirs.reset();
  // Without MSG_NOSIGNAL this would end the test program with SIGPIPE.
  EXPECT_FALSE(write_frame(pair.ours.get(), 1, json{{"cmd", "SET_ACTIVITY"}}));
}

// Runs a handshake against replies already waiting on the socket, then
// reports the outcome and what the handshake left unread.
struct HandshakeRun {
  bool ok;
  bool socket_open;
  // What the handshake wrote, as the other end received it.
  std::string sent;
  // Also empty when the handshake closed the socket, so a test that cares has to look at
  // socket_open too.
  std::string left_unread;
};

HandshakeRun run_handshake(HandshakeRule rule, const std::vector<std::string>& replies, bool close_after) {
  SocketPair pair;
  std::string bytes;
  for (const auto& r : replies) bytes += r;
  if (!bytes.empty()) send_bytes(pair.theirs.get(), bytes);
  // Closes one direction only. The handshake meets the end of the stream after the queued replies,
  // yet its own request can still be written and read back. A full close would make the write fail
  // instead, which is a different path.
  if (close_after) ::shutdown(pair.theirs.get(), SHUT_WR);
  HandshakeRun run;
  run.ok = handshake(pair.ours, "1234567890123456789", rule, 2s);
  // Must come before the drain below, since a handshake that fails may have closed the descriptor.
  run.socket_open = static_cast<bool>(pair.ours);
  run.sent = drain(pair.theirs.get());
  run.left_unread = run.socket_open ? drain(pair.ours.get()) : "";
  return run;
}

TEST(DiscordHandshake, SendsTheClientIdAndVersionOne) {
  auto run = run_handshake(HandshakeRule::FirstConnection, {raw_frame(1, R"({"evt":"READY"})")}, false);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.sent, raw_frame(0, R"({"client_id":"1234567890123456789","v":1})"));
}

// Each row ends with a marker frame that must still be unread. That shows exactly how many replies
// were taken: one too many would lose the marker, one too few would leave another frame in front
// of it.
TEST(DiscordHandshake, FirstConnectionRuleStopsAtTheFirstReadyOrDispatch) {
  const std::string waiting = raw_frame(1, R"({"cmd":"SUBSCRIBE","evt":null})");
  const std::string ready = raw_frame(1, R"({"cmd":"DISPATCH","evt":"READY"})");
  const std::string lower = raw_frame(1, R"({"evt":"ready"})");
  const std::string dispatch = raw_frame(1, R"({"cmd":"DISPATCH","evt":"SOMETHING"})");
  const std::string after = raw_frame(1, R"({"after":true})");
  struct Case {
    const char* what;
    std::vector<std::string> replies;
    std::string left;
  };
  // An evt that is null or a list doesn't count as READY and must not raise an error. In the last
  // row, five replies without a match use up the limit, and the handshake still succeeds.
  const std::vector<Case> cases{
      {"READY in the second reply", {waiting, ready, after}, after},
      {"lower-case ready", {lower, after}, after},
      {"any DISPATCH", {dispatch, after}, after},
      {"an evt that is not a string", {raw_frame(1, R"({"evt":["READY"]})"), ready, after}, after},
      {"the fifth reply ends it whatever it holds",
       {waiting, waiting, waiting, waiting, waiting, after},
       after},
  };
  for (const auto& c : cases) {
    auto run = run_handshake(HandshakeRule::FirstConnection, c.replies, false);
    EXPECT_TRUE(run.ok) << c.what;
    EXPECT_EQ(run.left_unread, c.left) << c.what;
  }
}

// Tries both ways a read can fail: the stream ends before any reply, and a second reply is not
// JSON. The WAIT reply alone is not accepted, so the handshake goes on to the bad frame.
TEST(DiscordHandshake, FirstConnectionRuleFailsAndClosesOnAReadError) {
  for (const auto& replies : std::vector<std::vector<std::string>>{
           {}, {raw_frame(1, R"({"evt":"WAIT"})"), raw_frame(1, "not json")}}) {
    auto run = run_handshake(HandshakeRule::FirstConnection, replies, true);
    EXPECT_FALSE(run.ok);
    EXPECT_FALSE(run.socket_open);
  }
}

TEST(DiscordHandshake, FirstConnectionRuleFailsWhenTheClientIsSilent) {
  SocketPair pair;
  const auto started = std::chrono::steady_clock::now();
  // The other end stays open and says nothing, so the 100 ms limit is what ends the wait.
  EXPECT_FALSE(handshake(pair.ours, "1", HandshakeRule::FirstConnection, 100ms));
  EXPECT_FALSE(pair.ours);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST(DiscordHandshake, ReconnectionRuleTakesTheFirstFrameThatReadsWithoutLookingAtIt) {
  const std::string bad = raw_frame(1, "not json");
  const std::string any = raw_frame(1, R"({"evt":"ERROR"})");
  const std::string after = raw_frame(1, R"({"after":true})");
  // Two unreadable replies are skipped and the ERROR reply is accepted, because its content isn't
  // examined. Each bad payload is consumed whole, which keeps the next read at the start of a
  // frame.
  auto run = run_handshake(HandshakeRule::Reconnection, {bad, bad, any, after}, false);
  EXPECT_TRUE(run.ok);
  EXPECT_EQ(run.left_unread, after);

  // Five failed reads still leave the connection standing.
  run = run_handshake(HandshakeRule::Reconnection, {bad, bad, bad, bad, bad, after}, false);
  EXPECT_TRUE(run.ok);
  EXPECT_TRUE(run.socket_open);
  EXPECT_EQ(run.left_unread, after);
}

TEST(DiscordHandshake, AFailedWriteClosesTheSocketUnderEitherRule) {
  for (auto rule : {HandshakeRule::FirstConnection, HandshakeRule::Reconnection}) {
    SocketPair pair;
    // With the peer gone the first write fails, before the two rules can differ in how they treat
    // replies.
    pair.theirs.reset();
    EXPECT_FALSE(handshake(pair.ours, "1", rule, 1s));
    EXPECT_FALSE(pair.ours);
  }
}

// Zero-key SipHash-1-3 of the bytes 00 01 .. (n-1): the published reference
// values (also what CPython 3.11's hash(bytes(range(n))) gives with
// PYTHONHASHSEED=0).
TEST(DiscordNonce, SipHash13MatchesTheReferenceValues) {
  // SipHash takes its input in eight-byte words and folds the remainder and the length into a
  // final one, so the lengths sit on and around 8 and 16, with empty and nearly full input at the
  // ends.
  const std::vector<std::pair<std::size_t, std::uint64_t>> vectors{
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {7, 0x2f098ab0c751325aULL},
      {8, 0xead411e67ebe2eeaULL},  {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL},
      {16, 0x8972188433a5c5b7ULL}, {17, 0x4883c49a2c009c1dULL}, {63, 0x385d3e39e5f37359ULL},
  };
  std::vector<std::uint8_t> message;
  for (int i = 0; i < 64; ++i) message.push_back(static_cast<std::uint8_t>(i));
  for (const auto& [length, expected] : vectors)
    EXPECT_EQ(siphash13(std::span(message).first(length)), expected) << "length " << length;
}

// Expected values computed independently (CPython's SipHash-1-3 over the
// 16-byte little-endian layout).
TEST(DiscordNonce, HashesSecondsNanosecondsAndPidAsLowerCaseHexWithoutLeadingZeros) {
  EXPECT_EQ(nonce_for(1700000000, 123456789, 4242), "5ad7d5970165185e");
  EXPECT_EQ(nonce_for(1, 2, 3), "3d4ee8c39e612309");
  // This hash has 14 digits where a full one has 16, so it is the case that would fail if leading
  // zeros were printed.
  EXPECT_EQ(nonce_for(1700000000, 0, 424), "11d1aa1bebd5da");
}

TEST(DiscordNonce, NowIsHexAndChangesFromCallToCall) {
  const std::string a = nonce();
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  // Zeros are not padded, so a leading 0 would mean the formatting had changed.
  EXPECT_NE(a.front(), '0') << a;
  // The nanoseconds differ between two calls.
  std::this_thread::sleep_for(1ms);
  EXPECT_NE(nonce(), a);
}

TEST(DiscordPresence, ActivitiesAndRequestsAreTheseExactBytes) {
  struct Case {
    const char* what;
    json value;
    std::string bytes;
  };
  // Keys appear in sorted order, as dump writes them. The clear request sends activity as null
  // instead of leaving it out. The playing row closes and reopens its raw string around the middle
  // dot, because escapes such as \xC2 are not processed inside a raw literal.
  const std::vector<Case> cases{
      {"idle", idle_activity(),
       R"({"assets":{"large_image":"emberwick_logo","large_text":"Emberwick Launcher"},)"
       R"("details":"In the Launcher","state":"Browsing instances"})"},
      {"launching", launching_activity("3f2a-uuid", "1.20.1"),
       R"({"assets":{"large_image":"minecraft_grass","large_text":"Minecraft 1.20.1",)"
       R"("small_image":"emberwick_logo","small_text":"Emberwick Launcher"},)"
       R"("details":"Launching 3f2a-uuid","state":"Minecraft 1.20.1"})"},
      {"playing", playing_activity("3f2a-uuid", "1.20.1", "fabric", 1700000000),
       R"({"assets":{"large_image":"minecraft_grass","large_text":"Minecraft 1.20.1",)"
       R"("small_image":"emberwick_logo","small_text":"Emberwick Launcher"},)"
       R"("details":"Playing Minecraft 1.20.1","state":"3f2a-uuid )" "\xC2\xB7" R"( fabric",)"
       R"("timestamps":{"start":1700000000}})"},
      {"clear request", request_frame(Clear{}, 4242, "abc"),
       R"({"args":{"activity":null,"pid":4242},"cmd":"SET_ACTIVITY","nonce":"abc"})"},
      {"activity request", request_frame(SetActivity{json{{"details", "x"}}}, 7, "ff"),
       R"({"args":{"activity":{"details":"x"},"pid":7},"cmd":"SET_ACTIVITY","nonce":"ff"})"},
  };
  // Compared as the frame writer serialises them; the middle dot travels as
  // UTF-8, not as an escape.
  for (const auto& c : cases) EXPECT_EQ(c.value.dump(), c.bytes) << c.what;
}

}  // namespace
}  // namespace emberwick::discord
