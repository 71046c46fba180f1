#pragma once
// Asking a game server how it is doing, the way the game's own server list
// does: over one TCP connection the launcher says hello (a handshake that
// asks for the status), reads the server's JSON description, and times one
// ping and its pong.
//
// The packet codec, the address parsing, the choice among name-service
// records and the reading of the server's answers are pure functions over
// bytes and text, so they are tested without a network; ping_server is the
// thin I/O around them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace emberwick::instance {

// The port a server listens on when its address names none.
inline constexpr std::uint16_t kDefaultServerPort = 25565;
// The most the launcher accepts in one packet from a server. Real status
// answers are a few kilobytes (a server icon included); anything near this
// is not a status answer.
inline constexpr std::size_t kMaxPacketBytes = 1024 * 1024;
// The most bytes a VarInt may take: five carry 35 bits, enough for 32.
inline constexpr std::size_t kMaxVarIntBytes = 5;

struct ServerStatus {
  std::string motd;
  std::int64_t players_online = 0;
  std::int64_t players_max = 0;
  std::string version_name;
  std::int64_t protocol = 0;
  std::int64_t latency_ms = 0;

  // {motd, playersOnline, playersMax, versionName, protocol, latencyMs}
  nlohmann::ordered_json to_json() const;
};

// --- VarInts ------------------------------------------------------------------

// Seven bits a byte, least significant first, the top bit saying another
// byte follows; negative numbers take all five bytes.
void append_varint(std::string& out, std::int32_t value);

struct VarIntRead {
  enum class State {
    // `value` was read from the first `length` bytes.
    Complete,
    // The bytes end before the number does; more may come.
    Incomplete,
    // A sixth byte would be needed: this is not a VarInt.
    TooLong,
  };
  State state = State::Incomplete;
  std::int32_t value = 0;
  std::size_t length = 0;
};
VarIntRead read_varint(std::string_view bytes);

// --- Packets the launcher sends -------------------------------------------------

// The handshake that announces a status request (next state 1). The host
// must fit the protocol's string of at most 255 characters.
std::string handshake_packet(std::string_view host, std::uint16_t port, std::int32_t protocol);
std::string status_request_packet();
std::string ping_packet(std::int64_t payload);

// --- Packets the launcher reads ------------------------------------------------

struct Packet {
  std::int32_t id = 0;
  std::string payload;
  // How many bytes of the buffer the packet took, its length prefix included.
  std::size_t consumed = 0;
};

// The first whole packet at the start of `buffer`: none while more bytes are
// needed, a failure when the bytes cannot be a packet (a length prefix that
// is not a VarInt, zero or above kMaxPacketBytes, or a packet id that is not
// one). The failure is in plain words, for the player.
Result<std::optional<Packet>> take_packet(std::string_view buffer);

// The JSON text of a status response packet (id 0, one string filling it).
Result<std::string> status_json_of(const Packet& packet);

// True when `packet` is the pong that answers ping_packet(payload).
bool is_pong(const Packet& packet, std::int64_t payload);

// The fields of a status document; latency_ms stays 0. Missing player or
// version members read as 0 and empty, as servers that hide them send.
Result<ServerStatus> parse_status(std::string_view json_text);

// The server's description as plain text: a string, or a chat component
// whose text (or, lacking text, translation key with its arguments) is
// followed by its extra components, recursively; lists are joined. The
// "§" formatting codes are taken out.
std::string motd_text(const nlohmann::json& description);

// `text` without "§" and the character after each.
std::string strip_formatting_codes(std::string_view text);

// --- Addresses ------------------------------------------------------------------

struct ServerAddress {
  std::string host;
  std::uint16_t port = kDefaultServerPort;
  // False when the address named no port: then a name-service record may
  // give the real host and port.
  bool port_given = false;
};

// "host", "host:port", "[v6]" or "[v6]:port"; a bare IPv6 address (more
// than one colon, no brackets) is a host without a port. The failure says
// what is wrong with the address, in plain words.
Result<ServerAddress> parse_server_address(std::string_view text);

// True when `host` is an IPv4 or IPv6 address rather than a name.
bool is_ip_literal(const std::string& host);

// The host and port a DNS answer's SRV records point at: the lowest
// priority, and among those the highest weight. None when the answer holds
// no usable record (a target of "." says the service is not offered).
struct SrvTarget {
  std::string host;
  std::uint16_t port = 0;
};
std::optional<SrvTarget> pick_srv_target(const unsigned char* answer, std::size_t length);

// --- The ping -------------------------------------------------------------------

struct PingOptions {
  // The whole exchange, from the name lookup to the pong, ends by then.
  std::chrono::milliseconds bound{5000};
};

// Pings the server at `address`. Fails with "Could not reach ADDRESS: REASON".
Result<ServerStatus> ping_server(std::string_view address, const PingOptions& options = {});

}  // namespace emberwick::instance
