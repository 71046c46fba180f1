// The pure functions of the server status ping: the VarInt codec, the packets the
// launcher sends, reading the server's packets from a buffer, the status
// document and its description as plain text, the address the player types,
// and the choice among a name service's SRV records.

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "instance/server_ping.hpp"

namespace emberwick {
namespace {

using namespace instance;
using State = VarIntRead::State;

// Takes ints so that values such as 0xFF can be listed without a narrowing error where char is
// signed; the cast keeps the low eight bits. Zero bytes are kept too, which a plain string literal
// would end at.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// --- VarInts ----------------------------------------------------------------------

struct VarIntCase {
  std::int32_t value;
  std::string encoded;
};

// Each byte carries seven bits, and its top bit says that another byte follows. 25565 is 0x63DD:
// the low seven bits 0x5D become 0xDD, the next seven 0x47 become 0xC7, and the 1 that is left
// ends it. A negative value is encoded as its unsigned 32-bit pattern, so it takes five bytes. The
// smallest value is written as a subtraction because 2147483648 does not fit a 32-bit int.
const std::vector<VarIntCase> kVarInts = {
    {0, bytes({0x00})},
    {1, bytes({0x01})},
    {127, bytes({0x7F})},
    {128, bytes({0x80, 0x01})},
    {255, bytes({0xFF, 0x01})},
    {25565, bytes({0xDD, 0xC7, 0x01})},
    {2097151, bytes({0xFF, 0xFF, 0x7F})},
    {2147483647, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07})},
    {-1, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    {-2147483647 - 1, bytes({0x80, 0x80, 0x80, 0x80, 0x08})},
};

TEST(ServerPingVarInt, EncodesSevenBitsAByteLeastSignificantFirst) {
  for (const auto& [value, encoded] : kVarInts) {
    // The leading "x" shows that append_varint adds to what the buffer holds instead of replacing
    // it.
    std::string out = "x";
    append_varint(out, value);
    EXPECT_EQ(out, "x" + encoded) << value;
  }
}

TEST(ServerPingVarInt, ReadsBackEveryValueAndStopsAtItsLastByte) {
  for (const auto& [value, encoded] : kVarInts) {
    // Two bytes of a next field follow the number, so a reader that took the whole buffer would
    // report the wrong length.
    const VarIntRead read = read_varint(encoded + "\x05\x06");
    EXPECT_EQ(read.state, State::Complete) << value;
    EXPECT_EQ(read.value, value);
    EXPECT_EQ(read.length, encoded.size()) << value;
    // Every shorter prefix, the empty one included, ends on a byte that promises more, so it must
    // ask for more bytes and not fail.
    for (std::size_t cut = 0; cut < encoded.size(); ++cut)
      EXPECT_EQ(read_varint(encoded.substr(0, cut)).state, State::Incomplete) << value << " cut at " << cut;
  }
}

// Four bytes give 28 bits, so the fifth may add four at most: 0x0F is the highest it can be. 0x1F
// and 0x10 set a 33rd bit, and 0x80 or 0xFF promise a sixth byte. TooLong differs from Incomplete
// because further bytes cannot mend the number.
TEST(ServerPingVarInt, MoreThanThirtyTwoBitsIsNoVarInt) {
  for (const auto& encoded : {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), bytes({0x80, 0x80, 0x80, 0x80, 0x80}),
                              bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x1F}), bytes({0x80, 0x80, 0x80, 0x80, 0x10})})
    EXPECT_EQ(read_varint(encoded).state, State::TooLong) << ::testing::PrintToString(encoded);
}

// --- Packets ----------------------------------------------------------------------

TEST(ServerPingPackets, TheLauncherSendsHandshakeStatusRequestAndPingFramed) {
  // The first byte counts what follows it: id 1, protocol -1 as 5, string length 1, "localhost" 9,
  // port 2 and next state 1 make 19, or 0x13. Unlike the VarInts, the port travels high byte
  // first, so 25565 is 0x63 0xDD.
  EXPECT_EQ(handshake_packet("localhost", 25565, -1),
            bytes({0x13, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x09}) + "localhost" + bytes({0x63, 0xDD, 0x01}));
  // A two-byte protocol number (767 is 0xFF 0x05) shortens the frame to 8, and port 80 keeps its
  // zero high byte because the field has a fixed width.
  EXPECT_EQ(handshake_packet("a", 80, 767), bytes({0x08, 0x00, 0xFF, 0x05, 0x01, 'a', 0x00, 0x50, 0x01}));
  EXPECT_EQ(status_request_packet(), bytes({0x01, 0x00}));
  // Nine bytes follow the length: the id 1 and a fixed eight-byte number, high byte first.
  EXPECT_EQ(ping_packet(0x0102030405060708), bytes({0x09, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ping_packet(-2), bytes({0x09, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
}

// take_packet has three results that a caller must tell apart: an error ends the exchange, an
// empty optional means that more bytes are needed, and a packet says how much of the buffer it
// used.
TEST(ServerPingPackets, TakePacketWaitsForWholePacketsAndRefusesImpossibleLengths) {
  // A length equal to the limit is still accepted and waits for its body; one more is refused from
  // the length alone, before any body has arrived.
  std::string at_limit;
  append_varint(at_limit, static_cast<std::int32_t>(kMaxPacketBytes));
  std::string over_limit;
  append_varint(over_limit, static_cast<std::int32_t>(kMaxPacketBytes + 1));

  struct Case {
    std::string buffer;
    // "wait", "error", or the id and payload of the packet taken.
    std::string outcome;
  };
  // A length of zero is an error because a packet needs at least its id. In the "1:ab" case the
  // length 3 covers the id and two payload bytes, so the trailing 0x7F belongs to the next packet
  // and must stay out of the payload.
  const std::vector<Case> cases = {
      {"", "wait"},
      {bytes({0x80}), "wait"},
      {bytes({0x05, 0x00, 'a', 'b'}), "wait"},
      {at_limit + bytes({0x00}), "wait"},
      {bytes({0x00}), "error"},
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), "error"},  // negative
      {bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "error"},
      {over_limit, "error"},
      {bytes({0x02, 0x80, 0x80}), "error"},  // the id runs past the packet
      {bytes({0x03, 0x01, 'a', 'b', 0x7F}), "1:ab"},
      {bytes({0x01, 0x00}), "0:"},
  };
  for (const auto& [buffer, outcome] : cases) {
    const auto taken = take_packet(buffer);
    const std::string shown = ::testing::PrintToString(buffer);
    if (outcome == "error") {
      ASSERT_FALSE(taken) << shown;
      EXPECT_EQ(taken.error(), "the server's answer is not a status response");
      continue;
    }
    // Must be an ASSERT, since the lines below dereference the result. The message calls error()
    // only when the check fails.
    ASSERT_TRUE(taken) << shown << ": " << taken.error();
    if (outcome == "wait") {
      EXPECT_FALSE(taken->has_value()) << shown;
      continue;
    }
    ASSERT_TRUE(taken->has_value()) << shown;
    EXPECT_EQ(std::to_string((*taken)->id) + ":" + (*taken)->payload, outcome);
    // Holds because both packets taken here have a one-byte length: 3 in the first byte means 4
    // consumed. A case with a body of 128 bytes or more would need the length decoded instead.
    EXPECT_EQ((*taken)->consumed, 1 + static_cast<std::size_t>(buffer[0])) << shown;
  }
}

// The string's own length must match the rest of the payload exactly, neither past its end nor
// short of it. An empty string is a valid reading and differs from a refusal, which is why the
// results are compared as optionals.
TEST(ServerPingPackets, AStatusResponseIsIdZeroHoldingExactlyOneString) {
  const std::vector<std::pair<Packet, std::optional<std::string>>> cases = {
      {{.id = 0, .payload = bytes({0x02}) + "{}"}, "{}"},
      {{.id = 0, .payload = bytes({0x00})}, ""},
      {{.id = 1, .payload = bytes({0x02}) + "{}"}, std::nullopt},
      {{.id = 0, .payload = bytes({0x03}) + "{}"}, std::nullopt},         // longer than the packet
      {{.id = 0, .payload = bytes({0x01}) + "{}"}, std::nullopt},         // bytes left over
      {{.id = 0, .payload = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})}, std::nullopt},  // negative
      {{.id = 0, .payload = ""}, std::nullopt},
  };
  for (const auto& [packet, json] : cases) {
    const auto read = status_json_of(packet);
    EXPECT_EQ(read ? std::optional<std::string>(*read) : std::nullopt, json)
        << packet.id << " " << ::testing::PrintToString(packet.payload);
  }
}

// The pong must have id 1 and exactly the eight bytes sent, high byte first. A different number, a
// missing byte or an extra one each makes it something else.
TEST(ServerPingPackets, OnlyTheEchoOfThePingIsItsPong) {
  const std::int64_t sent = 0x1122334455667788;
  const std::string echo = bytes({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
  EXPECT_TRUE(is_pong({.id = 1, .payload = echo}, sent));
  EXPECT_FALSE(is_pong({.id = 0, .payload = echo}, sent));
  EXPECT_FALSE(is_pong({.id = 1, .payload = echo}, sent + 1));
  EXPECT_FALSE(is_pong({.id = 1, .payload = echo.substr(0, 7)}, sent));
  EXPECT_FALSE(is_pong({.id = 1, .payload = echo + bytes({0x00})}, sent));
}

// --- The status document ----------------------------------------------------------

TEST(ServerPingStatus, ReadsPlayersVersionAndDescription) {
  const auto status = parse_status(R"({"version": {"name": "Paper 1.21.4", "protocol": 769},
      "players": {"max": 100, "online": 7, "sample": [{"name": "Alex", "id": "0"}]},
      "description": {"text": "\u00a76Hello", "extra": [" world"]}, "favicon": "data:image/png;base64,AAAA"})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->motd, "Hello world");
  EXPECT_EQ(status->players_online, 7);
  EXPECT_EQ(status->players_max, 100);
  EXPECT_EQ(status->version_name, "Paper 1.21.4");
  EXPECT_EQ(status->protocol, 769);
  // Comparing the dumped text fixes the order of the members as well as their values. The latency
  // is 0 because a document alone holds no timing.
  EXPECT_EQ(status->to_json().dump(),
            R"({"motd":"Hello world","playersOnline":7,"playersMax":100,"versionName":"Paper 1.21.4",)"
            R"("protocol":769,"latencyMs":0})");
}

// A member of the wrong type counts as absent and does not fail the whole status: "players" is a
// string here and the version name a number, yet the description still comes through.
TEST(ServerPingStatus, HiddenOrMistypedMembersReadAsEmpty) {
  const auto status = parse_status(R"({"description": "A server", "players": "hidden", "version": {"name": 5}})");
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->motd, "A server");
  EXPECT_EQ(status->players_online, 0);
  EXPECT_EQ(status->players_max, 0);
  EXPECT_EQ(status->version_name, "");
  EXPECT_EQ(status->protocol, 0);
}

TEST(ServerPingStatus, AnythingButAJsonObjectIsNoStatus) {
  // The array, the string and null are valid JSON, so parsing without an exception is not enough;
  // the root must be an object.
  for (const char* text : {"", "not json", "[1, 2]", "\"text\"", "{\"version\": ", "null"}) {
    const auto status = parse_status(text);
    ASSERT_FALSE(status) << text;
    EXPECT_EQ(status.error(), "the server's answer is not a status response");
  }
}

TEST(ServerPingMotd, FlattensChatComponentsToPlainText) {
  // A component's own text comes first, then its extras in order, each with its nested ones. In a
  // translate template %s takes the next argument, %2$s takes the second and %% is a percent sign;
  // a key with no placeholders is shown as it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("A \u00a7aGreen\u00a7r server")", "A Green server"},
      {R"({"text": "Hello ", "extra": [{"text": "\u00a7lworld", "bold": true}, " !"]})", "Hello world !"},
      {R"({"text": "a", "extra": [{"text": "b", "extra": [{"text": "c"}]}, "d"]})", "abcd"},
      {R"([{"text": "a"}, "b", ["c"]])", "abc"},
      {R"({"extra": [{"text": "only extra"}]})", "only extra"},
      {R"({"translate": "%s joined %s", "with": [{"text": "Steve"}, "the game"]})", "Steve joined the game"},
      {R"({"translate": "%2$s before %1$s, 100%%", "with": ["one", "two"]})", "two before one, 100%"},
      {R"({"translate": "menu.title", "extra": [" here"]})", "menu.title here"},
      {R"({"text": "", "color": "gold"})", ""},
      {R"(null)", ""},
      {R"("line one\nline two")", "line one\nline two"},
  };
  for (const auto& [json, text] : cases) EXPECT_EQ(motd_text(nlohmann::json::parse(json)), text) << json;
}

TEST(ServerPingMotd, FormattingCodesGoWithTheCharacterAfterThem) {
  // The literals are split after some escapes because a hex escape takes in every hex digit that
  // follows, so "\xA7aGreen" would swallow the a. The code's character is a whole UTF-8 character:
  // dropping a single byte would leave half of the two-byte one behind.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xC2\xA7" "aGreen", "Green"},
      {"a\xC2\xA7\xC3\xA9" "b", "ab"},  // the code's character is two bytes long
      {"end\xC2\xA7", "end"},
      {"\xC2\xA7\xC2\xA7xy", "xy"},  // the second section sign is the first one's character
      {"caf\xC3\xA9 \xC2\xA9", "caf\xC3\xA9 \xC2\xA9"},  // other two-byte characters stay
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_formatting_codes(in), out) << ::testing::PrintToString(in);
}

TEST(ServerPingMotd, DeeplyNestedComponentsStopAtABoundedDepth) {
  nlohmann::json component = {{"text", "x"}};
  for (int i = 0; i < 5000; ++i) {
    nlohmann::json outer = {{"text", "x"}, {"extra", nlohmann::json::array()}};
    // Moved, not copied: copying the whole nest on each of the 5000 turns would make the building
    // time grow with the square of the depth.
    outer["extra"].push_back(std::move(component));
    component = std::move(outer);
  }
  const std::string text = motd_text(component);
  // Each level adds one "x", so full flattening would give 5001 characters. The bounds leave the
  // exact depth limit open while requiring that some nesting is read.
  EXPECT_GT(text.size(), 10u);
  EXPECT_LT(text.size(), 200u);
}

// --- Addresses --------------------------------------------------------------------

TEST(ServerPingAddress, ParsesHostsPortsAndBracketedIpv6) {
  struct Case {
    std::string text;
    std::string host;
    std::uint16_t port;
    // Kept apart from the port because 25565 also stands in when no port was typed.
    bool port_given;
  };
  // Several colons without brackets are read as one IPv6 address, so a port after such an address
  // needs the brackets. Leading zeros do not make a port octal: 08080 is 8080.
  const std::vector<Case> cases = {
      {"play.example.net", "play.example.net", 25565, false},
      {"play.example.net:25570", "play.example.net", 25570, true},
      {"  127.0.0.1:1\n", "127.0.0.1", 1, true},
      {"localhost:65535", "localhost", 65535, true},
      {"[::1]:25566", "::1", 25566, true},
      {"[2001:db8::1]", "2001:db8::1", 25565, false},
      {"2001:db8::1", "2001:db8::1", 25565, false},
      {"host:08080", "host", 8080, true},
  };
  for (const auto& c : cases) {
    const auto address = parse_server_address(c.text);
    ASSERT_TRUE(address) << c.text << ": " << address.error();
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
    EXPECT_EQ(address->port_given, c.port_given) << c.text;
  }
}

TEST(ServerPingAddress, RefusesWhatCannotBeAnAddressInPlainWords) {
  const std::string bad_port = "the port must be a number from 1 to 65535";
  // A colon with nothing after it is refused instead of falling back to the default port, with
  // brackets or without.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "the address is empty"},
      {"   ", "the address is empty"},
      {"host:", bad_port},
      {"host:0", bad_port},
      {"host:65536", bad_port},
      {"host:123456", bad_port},
      {"host:12a", bad_port},
      {"host:-1", bad_port},
      {"[::1]:", bad_port},
      {"[::1", "the \"]\" after the IPv6 address is missing"},
      {"[::1]x", "only a port may follow the IPv6 address"},
      {"[]:25565", "the address names no host"},
      {":25565", "the address names no host"},
      {"bad host", "a server address has no spaces, slashes or control characters"},
      {"host/path", "a server address has no spaces, slashes or control characters"},
      {std::string(256, 'a'), "the host name is too long"},
  };
  for (const auto& [text, reason] : cases) {
    const auto address = parse_server_address(text);
    ASSERT_FALSE(address) << text;
    EXPECT_EQ(address.error(), reason) << text;
  }
}

TEST(ServerPingAddress, IpLiteralsAreNotLookedUp) {
  for (const char* host : {"127.0.0.1", "::1", "2001:db8::1", "10.0.0.255"}) EXPECT_TRUE(is_ip_literal(host)) << host;
  // "1.2.3" is a short form that some older address parsers accept; here it takes all four parts
  // to be a literal.
  for (const char* host : {"localhost", "play.example.net", "1.2.3", "::1]", ""}) EXPECT_FALSE(is_ip_literal(host)) << host;
}

// --- SRV records ------------------------------------------------------------------

std::string be16(unsigned value) { return bytes({static_cast<int>(value >> 8), static_cast<int>(value & 0xFF)}); }

// Writes each label after a byte with its length, then a zero byte: "a.b" becomes 1 a 1 b 0, and
// an empty name is the zero byte alone. Labels must stay below 64 bytes, since the top two bits of
// that byte mark a pointer.
std::string wire_name(std::string_view dotted) {
  std::string out;
  while (!dotted.empty()) {
    const std::size_t dot = dotted.find('.');
    const std::string_view label = dotted.substr(0, dot);
    out.push_back(static_cast<char>(label.size()));
    out.append(label);
    dotted = dot == std::string_view::npos ? std::string_view() : dotted.substr(dot + 1);
  }
  out.push_back('\0');
  return out;
}

struct SrvRecord {
  unsigned priority;
  unsigned weight;
  unsigned port;
  // The target as it travels: labels, or labels ending in a pointer.
  std::string target;
};

// A DNS answer to "_minecraft._tcp.example.net SRV" holding `records`; the
// question's "example.net" starts at offset 28, where pointers may point.
std::string dns_answer(const std::vector<SrvRecord>& records) {
  // The header's six 16-bit fields take 12 bytes, so the question's name starts at offset 12;
  // "_minecraft" takes 11 bytes with its length and "_tcp" 5, which puts "example" at 28.
  std::string out = be16(0x1234) + be16(0x8180) + be16(1) + be16(static_cast<unsigned>(records.size())) + be16(0) +
                    be16(0) + wire_name("_minecraft._tcp.example.net") + be16(33) + be16(1);
  for (const auto& r : records) {
    const std::string data = be16(r.priority) + be16(r.weight) + be16(r.port) + r.target;
    // 0xC0 0x0C points back to the question's name at offset 12. After type, class and a four-byte
    // lifetime comes the length, taken from the data built above so that the two agree.
    out += bytes({0xC0, 0x0C}) + be16(33) + be16(1) + bytes({0, 0, 0x0E, 0x10}) +
           be16(static_cast<unsigned>(data.size())) + data;
  }
  return out;
}

std::optional<std::string> picked(const std::string& answer) {
  const auto target = pick_srv_target(reinterpret_cast<const unsigned char*>(answer.data()), answer.size());
  if (!target) return std::nullopt;
  return target->host + ":" + std::to_string(target->port);
}

TEST(ServerPingSrv, PicksTheLowestPriorityThenTheHighestWeight) {
  // In the first two cases the winner stands second, so taking the first record would fail.
  // Priority 5 with weight 0 beats priority 10 with weight 5: weight counts only between equal
  // priorities. The pointer 0xC0 0x1C leads to offset 28.
  const std::vector<std::pair<std::vector<SrvRecord>, std::optional<std::string>>> cases = {
      {{{10, 5, 25570, wire_name("a.example.net")}, {5, 0, 25580, wire_name("b.example.net")}}, "b.example.net:25580"},
      {{{5, 1, 1, wire_name("light.example.net")}, {5, 10, 2, wire_name("heavy.example.net")}}, "heavy.example.net:2"},
      {{{0, 0, 25565, "\x04play" + bytes({0xC0, 0x1C})}}, "play.example.net:25565"},  // compressed target
      {{{0, 0, 25565, wire_name("")}}, std::nullopt},  // "." : not offered here
      {{{0, 0, 0, wire_name("zero.example.net")}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [records, want] : cases) EXPECT_EQ(picked(dns_answer(records)), want) << want.value_or("none");
}

TEST(ServerPingSrv, BrokenAnswersPickNothing) {
  const std::string whole = dns_answer({{0, 0, 25565, wire_name("play.example.net")}});
  EXPECT_EQ(picked(whole), "play.example.net:25565");
  // The cuts leave nothing, part of the header, the bare header, a question name without its final
  // zero byte, and a target that ends before its record's stated length.
  for (std::size_t cut : {0ul, 5ul, 12ul, 40ul, whole.size() - 3}) EXPECT_EQ(picked(whole.substr(0, cut)), std::nullopt) << cut;
  // A pointer that points at itself.
  std::string looping = dns_answer({{0, 0, 25565, "\x04play" + bytes({0xC0, 0x00})}});
  // The pointer is the answer's last two bytes. Its offset is 68, which fits the low byte, so
  // changing that byte alone makes it lead to itself; a reader that followed pointers without a
  // limit would never return.
  const std::size_t pointer = looping.size() - 2;
  looping[pointer + 1] = static_cast<char>(pointer);
  EXPECT_EQ(picked(looping), std::nullopt);
}

}  // namespace
}  // namespace emberwick
