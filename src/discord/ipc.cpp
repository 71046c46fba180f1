/*
 * Locates the Discord client's socket, connects to it and exchanges length-prefixed JSON frames.
 * open_ipc joins the search to the connection; handshake comes next on a fresh socket, and
 * requests then go through write_frame and read_frame, which handshake uses too. Both frame
 * functions rest on loops that carry on after partial transfers and interrupted calls, so a call
 * either moves a complete frame or reports an error. The hashing code serves only to build nonces
 * from the clock and the process id. Nothing is remembered between calls: the caller owns the
 * socket and passes it in.
 */
#include "discord/ipc.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"

namespace emberwick::discord {

namespace {

constexpr const char* kSocketName = "/discord-ipc-";
constexpr int kSocketNumbers = 10;

// Follows links, unlike the ownership check below, so a link whose target is gone does not count
// as a socket.
bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The entry itself (not what a link points to) must be ours: in a folder with
// the sticky bit, such as /tmp, nobody else can then replace it between this
// check and the connection.
bool owned_by_current_user(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && st.st_uid == ::getuid();
}

// Runs the discovery command and returns its trimmed output, or none.
std::optional<std::string> discover(const std::string& command) {
  if (command.empty()) return std::nullopt;
  SpawnOptions options;
  options.program = "sh";
  options.args = {"-c", command};
  options.stdin_mode = Stdio::Null;
  options.stdout_mode = Stdio::Pipe;
  auto child = spawn_process(options);
  if (!child) return std::nullopt;
  UniqueFd out = child->take_stdout();
  std::string bytes;
  char buffer[4096];
  // Reads to the end of the output before waiting for the child. The other way round, a command
  // that prints more than the pipe holds would block on its write while this side waited for it to
  // exit.
  for (;;) {
    const ssize_t n = ::read(out.get(), buffer, sizeof buffer);
    if (n > 0) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  out.reset();
  (void)child->wait();
  // Trimming removes the newline that commands usually print last; left in, it would become part
  // of the path.
  std::string path(trim(lossy_utf8(bytes)));
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<UniqueFd> connect_to(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills the field is refused too, because the zeroed address has to keep one
  // byte as the terminator. On Linux, where the field has 108 bytes, the longest accepted path has
  // 107.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());

  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!socket) return std::nullopt;
  ::fcntl(socket.get(), F_SETFD, FD_CLOEXEC);
#ifdef SO_NOSIGPIPE
  // Where send() has no MSG_NOSIGNAL, a client that quit must not kill the
  // launcher with SIGPIPE on the next write.
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
  int rc;
  do {
    rc = ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return std::nullopt;
  return socket;
}

// Lowest byte first, whatever the machine's own order: 258 is appended as 02 01 00 00.
void put_le32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Takes unsigned bytes, because a signed byte of 0x80 or more would be sign-extended and spill
// ones into the higher positions.
std::uint32_t get_le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

Result<void> write_all(int socket, std::string_view bytes) {
#ifdef MSG_NOSIGNAL
  constexpr int flags = MSG_NOSIGNAL;
#else
  constexpr int flags = 0;
#endif
  // send may accept only part of the data. If it takes 60 of 100 bytes, the view shrinks to the
  // last 40 and the loop sends those.
  while (!bytes.empty()) {
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describe_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads exactly `size` bytes, waiting no later than `deadline` when given.
Result<void> read_exact(int socket, char* into, std::size_t size,
                        const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  while (size > 0) {
    if (deadline) {
      // Rounded up, so that 0.4 ms left becomes a wait of 1 ms; rounding down would give 0 and
      // report a timeout before the deadline. The time left is worked out anew on each pass, so
      // interruptions and partial reads do not extend it.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail("timed out waiting for the Discord client");
      pollfd p{.fd = socket, .events = POLLIN, .revents = 0};
      // poll takes its timeout as an int, and the cap keeps a distant deadline from overflowing
      // it.
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(describe_errno(errno));
      }
      if (ready == 0) return fail("timed out waiting for the Discord client");
    }
    const ssize_t n = ::recv(socket, into, size, 0);
    // As size is above zero here, a result of 0 can only mean that the peer has closed its end.
    if (n == 0) return fail("the Discord client closed the connection");
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(describe_errno(errno));
    }
    into += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

std::uint64_t rotl(std::uint64_t x, int b) { return std::rotl(x, b); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  // SipHash fixes the rotation counts and the order of these steps. A changed one would still run,
  // but give different hashes.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // One compression round per word: the "1" of SipHash-1-3.
  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

}  // namespace

IpcLocation IpcLocation::from_environment(const PlatformProfile& platform) {
  IpcLocation location;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    // The order of the list is the order of preference: for a given number, find_ipc_socket takes
    // the first folder that qualifies.
    location.directories.emplace_back(runtime);
    for (const auto& sub : platform.discord_runtime_subfolders)
      location.directories.push_back(std::string(runtime) + "/" + sub);
  }
  if (const char* tmp = std::getenv("TMPDIR")) location.directories.emplace_back(tmp);
  location.directories.emplace_back("/tmp");
  location.discovery_command = platform.discord_discovery_command;
  return location;
}

std::optional<std::string> find_ipc_socket(const IpcLocation& location) {
  // The first client started takes number 0 wherever it runs, so every
  // folder is asked for a lower number before any folder for a higher one.
  for (int number = 0; number < kSocketNumbers; ++number) {
    for (const auto& directory : location.directories) {
      // The folder text is used as it stands, so "dir/" gives "dir//discord-ipc-0".
      std::string path = directory + kSocketName + std::to_string(number);
      if (exists(path) && owned_by_current_user(path)) return path;
    }
  }
  auto found = discover(location.discovery_command);
  // No separate existence test is needed, since lstat fails on a missing path and the ownership
  // check then rejects it.
  if (found && owned_by_current_user(*found)) return found;
  return std::nullopt;
}

std::optional<UniqueFd> open_ipc(const IpcLocation& location) {
  auto path = find_ipc_socket(location);
  if (!path) return std::nullopt;
  return connect_to(*path);
}

std::optional<UniqueFd> open_ipc() { return open_ipc(IpcLocation::from_environment()); }

Result<void> write_frame(int socket, std::uint32_t opcode, const nlohmann::json& value) {
  std::string payload;
  // dump() throws on strings that are not valid UTF-8; callers get that as an error result
  // instead.
  try {
    payload = value.dump();
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
  // The length field has 32 bits, so the cast below would cut a larger size short and the header
  // would no longer match the payload.
  if (payload.size() > UINT32_MAX) return fail("frame too large");
  std::string frame;
  // The eight header bytes and the payload go out from one buffer. Opcode 1 with an empty object
  // becomes 01 00 00 00, 02 00 00 00 and the two braces.
  frame.reserve(8 + payload.size());
  put_le32(frame, opcode);
  put_le32(frame, static_cast<std::uint32_t>(payload.size()));
  frame += payload;
  return write_all(socket, frame);
}

Result<nlohmann::json> read_frame(int socket, const ReadLimits& limits) {
  unsigned char header[8];
  if (auto ok = read_exact(socket, reinterpret_cast<char*>(header), sizeof header, limits.deadline); !ok)
    return fail(ok.error());
  const std::uint32_t length = get_le32(header + 4);
  if (length > limits.max_length)
    return fail("frame of " + std::to_string(length) + " bytes exceeds the limit of " +
                std::to_string(limits.max_length));
  // A length of zero passes the read without touching the socket and then fails to parse, since
  // empty text is not JSON.
  std::string payload(length, '\0');
  if (auto ok = read_exact(socket, payload.data(), payload.size(), limits.deadline); !ok)
    return fail(ok.error());
  // Measured on the text itself, before the parser builds a tree from it.
  if (auto deep = json_read::nesting_error(payload)) return fail("the Discord client sent a frame with " + *deep);
  auto value = nlohmann::json::parse(payload, nullptr, false);
  if (value.is_discarded()) return fail("the Discord client sent a frame that is not JSON");
  return value;
}

std::uint64_t siphash13(std::span<const std::uint8_t> message) {
  SipState s;  // both keys zero, so the initial constants stand unchanged
  // Full 8-byte words go first, and the rest shares a final word with the length. For 11 bytes,
  // whole is 8: one word is absorbed, then bytes 8 to 10 fill the low end of the final word and 11
  // its top byte.
  const std::size_t whole = message.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t word = 0;
    for (int b = 0; b < 8; ++b) word |= static_cast<std::uint64_t>(message[i + b]) << (8 * b);
    s.absorb(word);
  }
  std::uint64_t last = static_cast<std::uint64_t>(message.size() & 0xff) << 56;
  for (std::size_t b = 0; whole + b < message.size(); ++b)
    last |= static_cast<std::uint64_t>(message[whole + b]) << (8 * b);
  // Absorbed even when no bytes are left over, so the length enters each hash. A 16-byte message
  // gives two full words and a third that holds only the length.
  s.absorb(last);
  s.v2 ^= 0xff;
  // These three closing rounds are the "3" of SipHash-1-3.
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string nonce_for(std::int64_t seconds, std::uint32_t nanoseconds, std::uint32_t pid) {
  std::uint8_t message[16];
  const auto secs = static_cast<std::uint64_t>(seconds);
  // Shifting the bytes out, rather than copying the integers from memory, gives the same message
  // on machines of either byte order.
  for (int i = 0; i < 8; ++i) message[i] = static_cast<std::uint8_t>(secs >> (8 * i));
  for (int i = 0; i < 4; ++i) message[8 + i] = static_cast<std::uint8_t>(nanoseconds >> (8 * i));
  for (int i = 0; i < 4; ++i) message[12 + i] = static_cast<std::uint8_t>(pid >> (8 * i));
  std::uint64_t hash = siphash13(message);
  // The loop below writes no digit for zero and would return an empty string.
  if (hash == 0) return "0";
  std::string hex;
  while (hash != 0) {
    // Digits come out lowest first, so each goes in front of the ones before: 0x1f gives "f", then
    // "1f".
    hex.insert(hex.begin(), "0123456789abcdef"[hash & 0xf]);
    hash >>= 4;
  }
  return hex;
}

std::string nonce() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // A clock set before 1970 gives the epoch itself.
  if (now.tv_sec < 0) now = timespec{};
  return nonce_for(now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec),
                   static_cast<std::uint32_t>(::getpid()));
}

nlohmann::json handshake_payload(std::string_view client_id) {
  return {{"client_id", std::string(client_id)}, {"v", 1}};
}

bool handshake(UniqueFd& socket, std::string_view client_id, HandshakeRule rule,
               std::chrono::milliseconds read_limit) {
  if (!write_frame(socket.get(), kOpHandshake, handshake_payload(client_id))) {
    // Resetting matters beyond the return value: the presence worker ignores the result when it
    // reconnects and looks only at whether the socket is still open.
    socket.reset();
    return false;
  }
  // Fixed once, before the loop, so five reads together cannot take five times the limit. After it
  // passes, further reads fail at once and a reconnection soon runs out of attempts.
  const ReadLimits limits{.max_length = kMaxFrameLength,
                          .deadline = std::chrono::steady_clock::now() + read_limit};
  for (int read = 1; read <= 5; ++read) {
    auto frame = read_frame(socket.get(), limits);
    if (rule == HandshakeRule::Reconnection) {
      if (frame) return true;
      continue;
    }
    if (!frame) {
      socket.reset();
      return false;
    }
    const auto& value = *frame;
    // A reply that is valid JSON but not an object is passed over, yet still uses up one of the
    // five reads.
    if (value.is_object()) {
      auto evt = value.find("evt");
      if (evt != value.end() && evt->is_string() && (*evt == "READY" || *evt == "ready")) return true;
      // A DISPATCH command is enough on its own, whatever event it names.
      auto cmd = value.find("cmd");
      if (cmd != value.end() && cmd->is_string() && *cmd == "DISPATCH") return true;
    }
  }
  // The fifth reply ends the first-connection handshake whatever it held, and
  // five failed reads still leave a reconnection standing.
  return true;
}

}  // namespace emberwick::discord
