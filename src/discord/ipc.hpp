#pragma once
// The Discord desktop client's local IPC: a Unix stream socket named
// "discord-ipc-0" that carries length-prefixed JSON frames. Every call here
// blocks; only the presence worker uses them, on its own thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/profile.hpp"
#include "support/process.hpp"
#include "support/result.hpp"

namespace emberwick::discord {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpFrame = 1;

// Incoming frames longer than this are refused before any buffer is made for
// them. The client's replies to the launcher's requests are a few hundred
// bytes; a header announcing megabytes means a broken or hostile peer.
inline constexpr std::uint32_t kMaxFrameLength = 1024 * 1024;

// Where to look for the client's socket.
struct IpcLocation {
  // Folders tried in order for "{folder}/discord-ipc-0" … "-9" (each client
  // running at once takes the next number).
  std::vector<std::string> directories;
  // Run through "sh -c" when no folder holds the socket; its first line of
  // output names the socket. Empty: nothing is run.
  std::string discovery_command;

  // XDG_RUNTIME_DIR and, under it, the platform's sandbox folders, then
  // TMPDIR (each when set) and "/tmp"; the platform's discovery command.
  static IpcLocation from_environment(const PlatformProfile& platform = current_profile());
};

// The socket path to connect to, or none. A path counts only when the file
// belongs to the current user: the candidates include shared folders such as
// /tmp, where another local user could otherwise pose as the client.
std::optional<std::string> find_ipc_socket(const IpcLocation& location);

// Finds the socket and connects to it; none when there is no socket or the
// connection is refused. Nothing is retried and nothing is logged.
std::optional<UniqueFd> open_ipc(const IpcLocation& location);
std::optional<UniqueFd> open_ipc();

// Writes one frame: opcode, payload length (both 32-bit little-endian), then
// the value as compact JSON.
Result<void> write_frame(int socket, std::uint32_t opcode, const nlohmann::json& value);

struct ReadLimits {
  std::uint32_t max_length = kMaxFrameLength;
  // No deadline: wait as long as the peer takes.
  std::optional<std::chrono::steady_clock::time_point> deadline;
};

// Reads exactly one frame and parses its payload. The opcode is not looked
// at. Never reads past the end of this frame, so a following frame stays
// whole for the next call.
Result<nlohmann::json> read_frame(int socket, const ReadLimits& limits = {});

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::span<const std::uint8_t> message);

// The nonce for the given moment and process: the hash of the seconds
// (8 bytes), the nanoseconds (4 bytes) and the pid (4 bytes), little-endian,
// as lower-case hexadecimal without leading zeros.
std::string nonce_for(std::int64_t seconds, std::uint32_t nanoseconds, std::uint32_t pid);
// A nonce for now and this process.
std::string nonce();

enum class HandshakeRule {
  // Up to five replies; READY (or a DISPATCH) ends it, and so does the fifth
  // reply; a read error fails it.
  FirstConnection,
  // Up to five reads until one succeeds, contents unexamined; never fails
  // once the handshake itself was written.
  Reconnection,
};

// The handshake payload for `client_id`.
nlohmann::json handshake_payload(std::string_view client_id);

// Sends the handshake and reads the replies under `rule`. All reads share one
// deadline of `read_limit` from the start. On failure the socket is closed
// (reset) and false is returned.
bool handshake(UniqueFd& socket, std::string_view client_id, HandshakeRule rule,
               std::chrono::milliseconds read_limit);

}  // namespace emberwick::discord
