/*
 * Asks a game server for its status over TCP and turns the answer into plain fields, or into a
 * failure sentence for the player. ping_server parses the address, then exchange_status drives one
 * Exchange through resolve, connect, send and receive in that order, since each step uses what an
 * earlier one left. The name lookup runs on a detached thread that shares a Lookup with the
 * waiting side. The waits are measured against one deadline fixed at the start, so a slow step
 * leaves less time for later ones. Building and reading packets works on bytes in memory alone.
 */
#include "instance/server_ping.hpp"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::instance {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kNotStatus = "the server's answer is not a status response";
// Asks for the server's status rather than to join it.
constexpr std::int32_t kNextStateStatus = 1;
// Any version: a status answer does not depend on the one the client names,
// and proxies then answer with the version they stand for.
constexpr std::int32_t kAnyProtocol = -1;
// The protocol's limit on the handshake's host string.
constexpr std::size_t kMaxHostBytes = 255;
// Chat components nest; a server could send them nested deeper than any
// description needs, and each level costs a stack frame here.
constexpr int kMaxComponentDepth = 64;

// The prefix counts bytes, not characters: "é" in UTF-8 is written as 02 C3 A9.
void append_string(std::string& out, std::string_view text) {
  append_varint(out, static_cast<std::int32_t>(text.size()));
  out.append(text);
}

// Gives eight bytes, highest first, so 1 becomes seven zero bytes and then 01. ping_packet and
// is_pong both use it, which is what makes the pong comparable byte for byte.
std::string big_endian(std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  std::string out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((bits >> shift) & 0xFF));
  return out;
}

// `body` preceded by its length, as every packet travels.
std::string framed(std::string_view body) {
  std::string out;
  append_varint(out, static_cast<std::int32_t>(body.size()));
  out.append(body);
  return out;
}

// Reads a member without failing: a parent that is not an object, a missing key or a value of
// another type, such as 3.5 or "3", gives 0. One odd field therefore does not cost the player the
// whole status.
std::int64_t json_integer(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return 0;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_number_integer()) return 0;
  return found->get<std::int64_t>();
}

std::string json_string(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return {};
  return found->get<std::string>();
}

void flatten_component(const nlohmann::json& component, int depth, std::string& out);

// A translation key with its "%s" and "%1$s" places filled from `with` in
// order; the launcher has no translations, so the key itself is the text.
void flatten_translation(const std::string& key, const nlohmann::json& with, int depth, std::string& out) {
  // The arguments are flattened before the key is read, because a numbered place can use them out
  // of order or more than once. With the arguments A and B, "%2$s and %s" gives "B and A": a
  // numbered place does not move `next`.
  std::vector<std::string> args;
  if (with.is_array())
    for (const auto& arg : with) {
      std::string text;
      flatten_component(arg, depth + 1, text);
      args.push_back(std::move(text));
    }
  std::size_t next = 0;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // A "%" at the very end is copied as it stands, which also guarantees that key[i + 1] exists
    // in the tests below.
    if (key[i] != '%' || i + 1 == key.size()) {
      out.push_back(key[i]);
      continue;
    }
    if (key[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    if (key[i + 1] == 's') {
      // A place with no argument left becomes nothing, and the count still moves on.
      if (next < args.size()) out += args[next];
      ++next;
      ++i;
      continue;
    }
    // In "%12$s", with `i` at 0, `digits` stops at 3 on the "$", the index read is 12, and `i`
    // moves to 4, the "s", so the loop's own step passes it. The limit of three digits keeps
    // std::stoul within range.
    std::size_t digits = i + 1;
    while (digits < key.size() && key[digits] >= '0' && key[digits] <= '9') ++digits;
    if (digits > i + 1 && digits + 1 < key.size() && key[digits] == '$' && key[digits + 1] == 's' &&
        digits - i - 1 <= 3) {
      const std::size_t index = std::stoul(key.substr(i + 1, digits - i - 1));
      if (index >= 1 && index <= args.size()) out += args[index - 1];
      i = digits + 1;
      continue;
    }
    // Not a place after all: the "%" is copied alone, and the characters after it go through the
    // loop as ordinary text.
    out.push_back(key[i]);
  }
}

void flatten_component(const nlohmann::json& component, int depth, std::string& out) {
  // Content below the limit is dropped while the rest of the description is kept. Each nested
  // component, list item and translation argument adds one to the depth.
  if (depth > kMaxComponentDepth) return;
  if (component.is_string()) {
    out += component.get_ref<const std::string&>();
  } else if (component.is_number() || component.is_boolean()) {
    out += component.dump();
  } else if (component.is_array()) {
    for (const auto& child : component) flatten_component(child, depth + 1, out);
  } else if (component.is_object()) {
    const auto text = component.find("text");
    const auto translate = component.find("translate");
    // The presence of "text" decides, not its content, so an empty "text" still keeps the
    // translation key from being used.
    if (text != component.end()) {
      flatten_component(*text, depth + 1, out);
    } else if (translate != component.end() && translate->is_string()) {
      const auto with = component.find("with");
      flatten_translation(translate->get<std::string>(), with == component.end() ? nlohmann::json() : *with, depth,
                          out);
    }
    // The extra components are appended after the component's own text, so `out` grows in reading
    // order.
    const auto extra = component.find("extra");
    if (extra != component.end() && extra->is_array())
      for (const auto& child : *extra) flatten_component(child, depth + 1, out);
  }
}

// Whole seconds are named as such and anything else stays in milliseconds: 5000 gives "5 seconds",
// 1500 gives "1500 milliseconds".
std::string seconds_text(std::chrono::milliseconds bound) {
  const auto ms = bound.count();
  if (ms % 1000 != 0) return std::to_string(ms) + " milliseconds";
  return ms == 1000 ? "1 second" : std::to_string(ms / 1000) + " seconds";
}

// The system's messages start with a capital, but here they follow a colon within a sentence. Only
// an ASCII letter is changed.
std::string lower_first(std::string text) {
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

std::string socket_reason(int err) {
  switch (err) {
    case ECONNREFUSED: return "connection refused";
    case ECONNRESET: return "the server reset the connection";
    case EPIPE: return "the server closed the connection";
    case ETIMEDOUT: return "the connection timed out";
    case ENETUNREACH: return "the network is unreachable";
    case EHOSTUNREACH: return "no route to the server";
    default: return lower_first(describe_errno(err));
  }
}

// `err` matters for EAI_SYSTEM alone, where getaddrinfo leaves the real cause in errno.
std::string lookup_reason(int gai_error, int err) {
  switch (gai_error) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    // Not every C library defines this code, hence the preprocessor guard.
    case EAI_NODATA:
#endif
      return "name not found";
    case EAI_AGAIN: return "the name service did not answer";
    case EAI_FAIL: return "the name service failed";
    case EAI_SYSTEM: return socket_reason(err);
    default: return lower_first(gai_strerror(gai_error));
  }
}

// --- Name lookup ----------------------------------------------------------------

struct Endpoint {
  // Large enough for an IPv4 or an IPv6 address, so an endpoint is a plain copy that stays valid
  // after the getaddrinfo list is freed.
  sockaddr_storage address{};
  socklen_t length = 0;
};

// The lookup runs on a thread of its own: neither the resolver nor
// getaddrinfo can be given a deadline, and the player should not wait on a
// name server longer than on the server itself. A lookup that outlives the
// wait finishes alone and drops its answer.
struct Lookup {
  // Guards the fields below. The worker fills `endpoints` and `reason` before it sets `done`, and
  // the waiting side reads them only once `done` is true; a `reason` that is not empty means the
  // lookup failed.
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::vector<Endpoint> endpoints;
  std::string reason;
};

std::optional<SrvTarget> lookup_srv(const std::string& host) {
  // A resolver state of its own, rather than the process-wide one, lets lookups on several threads
  // run side by side. It has to be closed again after the query.
  struct __res_state state;
  std::memset(&state, 0, sizeof state);
  if (res_ninit(&state) != 0) return std::nullopt;
  // Short waits, so that a thread the ping stopped waiting for ends soon.
  state.retrans = 2;
  state.retry = 1;
  std::vector<unsigned char> answer(NS_MAXMSG);
  const std::string name = "_minecraft._tcp." + host;
  const int length = res_nquery(&state, name.c_str(), ns_c_in, ns_t_srv, answer.data(), static_cast<int>(answer.size()));
  res_nclose(&state);
  if (length <= 0) return std::nullopt;
  // The resolver can report the size of the whole answer even where that exceeds the buffer, so
  // the length is cut to what was stored.
  return pick_srv_target(answer.data(), static_cast<std::size_t>(std::min<int>(length, static_cast<int>(answer.size()))));
}

void run_lookup(const std::shared_ptr<Lookup>& lookup, ServerAddress address) {
  // A given port or a literal address skips the SRV query, and finding no record is no error: the
  // host is then looked up with the port it has. Only this thread's copy of the address is
  // rewritten, so the handshake still names the host and port the caller passed.
  if (!address.port_given && !is_ip_literal(address.host))
    if (auto srv = lookup_srv(address.host)) {
      address.host = srv->host;
      address.port = srv->port;
    }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(address.host.c_str(), std::to_string(address.port).c_str(), &hints, &found);
  // Saved at once, since later library calls may overwrite errno.
  const int err = errno;
  std::vector<Endpoint> endpoints;
  std::string reason;
  if (status != 0) {
    reason = lookup_reason(status, err);
  } else {
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
      if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Endpoint endpoint;
      std::memcpy(&endpoint.address, at->ai_addr, at->ai_addrlen);
      endpoint.length = at->ai_addrlen;
      endpoints.push_back(endpoint);
    }
    ::freeaddrinfo(found);
    if (endpoints.empty()) reason = "name not found";
  }
  // The slow work is done by now, so the lock is held just for the hand-over. Setting `done` under
  // it keeps the waiting side from testing the flag, missing the notification and then sleeping
  // until the deadline.
  std::lock_guard lock(lookup->mutex);
  lookup->endpoints = std::move(endpoints);
  lookup->reason = std::move(reason);
  lookup->done = true;
  lookup->done_changed.notify_all();
}

// --- The exchange ---------------------------------------------------------------

class Exchange {
 public:
  Exchange(Clock::time_point deadline, std::string timeout_reason)
      : deadline_(deadline), timeout_reason_(std::move(timeout_reason)) {}

  Result<std::vector<Endpoint>> resolve(const ServerAddress& address) {
    auto lookup = std::make_shared<Lookup>();
    try {
      // The thread holds its own share of the Lookup and its own copy of the address, so both stay
      // valid if this call returns first. std::thread throws system_error when the system cannot
      // start another thread.
      std::thread([lookup, address] { run_lookup(lookup, address); }).detach();
    } catch (const std::system_error&) {
      return fail("the name could not be looked up (no thread to spare)");
    }
    std::unique_lock lock(lookup->mutex);
    // The predicate is tested before sleeping, so an answer that arrived early is not missed, and
    // a wake-up without an answer goes back to waiting.
    if (!lookup->done_changed.wait_until(lock, deadline_, [&] { return lookup->done; }))
      return fail(timeout_reason_);
    if (!lookup->reason.empty()) return fail(lookup->reason);
    return lookup->endpoints;
  }

  // Tries each address in turn until one takes the connection.
  Result<void> connect(const std::vector<Endpoint>& endpoints) {
    // Each failed address overwrites this, so the player sees the reason of the last one tried.
    // The first text remains only for an empty list.
    std::string reason = "name not found";
    for (const Endpoint& endpoint : endpoints) {
      UniqueFd fd(::socket(endpoint.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!fd) {
        reason = socket_reason(errno);
        continue;
      }
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&endpoint.address), endpoint.length) != 0) {
        if (errno != EINPROGRESS) {
          reason = socket_reason(errno);
          continue;
        }
        // A failed wait ends the whole attempt instead of going on to the next address: the
        // deadline is shared, so after a timeout no time is left for another.
        if (auto ready = wait(fd.get(), POLLOUT); !ready) return ready;
        // A writable socket says only that the connection attempt has ended. SO_ERROR tells how: 0
        // for connected, otherwise the errno value of the failure.
        int err = 0;
        socklen_t size = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
        if (err != 0) {
          reason = socket_reason(err);
          continue;
        }
      }
      // The member is set only once a connection stands; send and receive work on it, so they must
      // come after a successful connect.
      fd_ = std::move(fd);
      return {};
    }
    return fail(reason);
  }

  Result<void> send(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take only part of the bytes, so the loop drops what was sent and goes on
      // with the rest. MSG_NOSIGNAL turns writing to a closed connection into EPIPE, where the
      // default would be a SIGPIPE that ends the process.
      const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(socket_reason(errno));
        if (auto ready = wait(fd_.get(), POLLOUT); !ready) return ready;
        continue;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // The next whole packet; bytes that follow it stay for the next call.
  Result<Packet> receive() {
    for (;;) {
      // The buffer is tried before the socket, because one read can bring more than one packet. If
      // the status and the pong arrive together, the second call returns the pong without reading
      // again.
      auto packet = take_packet(buffer_);
      if (!packet) return fail(packet.error());
      if (*packet) {
        buffer_.erase(0, (*packet)->consumed);
        return std::move(**packet);
      }
      if (auto ready = wait(fd_.get(), POLLIN); !ready) return fail(ready.error());
      char chunk[64 * 1024];
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n == 0) {
        // Bytes that end before a whole packet were an answer of some other
        // kind (a web server's, say); none at all is a plain hang-up.
        if (!buffer_.empty()) return fail(std::string(kNotStatus));
        return fail("the server closed the connection without answering");
      }
      if (n < 0) {
        // Readiness without data is no failure: the loop returns to wait, which checks the
        // deadline again.
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail(socket_reason(errno));
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  Result<void> wait(int fd, short events) {
    for (;;) {
      // Worked out anew on each turn, so interruptions do not extend the wait. Rounding up matters
      // at the end: with 0.4 ms left, rounding down would give 0 and report a timeout too early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      if (left.count() <= 0) return fail(timeout_reason_);
      pollfd entry{fd, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(socket_reason(errno));
      }
      if (ready == 0) return fail(timeout_reason_);
      // An error or hang-up is reported by the read or write that follows.
      return {};
    }
  }

  const Clock::time_point deadline_;
  const std::string timeout_reason_;
  UniqueFd fd_;
  // Bytes received but not yet handed out as a packet; they carry over from one receive to the
  // next.
  std::string buffer_;
};

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

Result<ServerStatus> exchange_status(const ServerAddress& address, const PingOptions& options) {
  const Clock::time_point start = Clock::now();
  // The clock starts before the name lookup, so the bound covers that as well as the connection
  // and both answers.
  Exchange exchange(start + options.bound, "no answer within " + seconds_text(options.bound));
  auto endpoints = exchange.resolve(address);
  if (!endpoints) return fail(endpoints.error());
  if (auto connected = exchange.connect(*endpoints); !connected) return fail(connected.error());

  // Taken after connecting, so the latency leaves out the lookup and the connection set-up.
  // Handshake and request go out in one send because the server sends no reply to the handshake
  // itself.
  const Clock::time_point asked = Clock::now();
  if (auto sent = exchange.send(handshake_packet(address.host, address.port, kAnyProtocol) + status_request_packet());
      !sent)
    return fail(sent.error());
  auto response = exchange.receive();
  if (!response) return fail(response.error());
  auto json = status_json_of(*response);
  if (!json) return fail(json.error());
  auto status = parse_status(*json);
  if (!status) return fail(status.error());
  // A first value, which stands unless a matching pong replaces it below.
  status->latency_ms = elapsed_ms(asked);

  // Some servers close the connection after the status instead of answering
  // the ping; the status's own round trip is then the best measure there is.
  const std::int64_t payload = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  const Clock::time_point pinged = Clock::now();
  // From here on a failure no longer fails the ping, since the status is already in hand. A server
  // that keeps the connection open but stays silent holds this call until the deadline.
  if (!exchange.send(ping_packet(payload))) return status;
  auto pong = exchange.receive();
  if (pong && is_pong(*pong, payload)) status->latency_ms = elapsed_ms(pinged);
  return status;
}

}  // namespace

nlohmann::ordered_json ServerStatus::to_json() const {
  nlohmann::ordered_json out;
  out["motd"] = motd;
  out["playersOnline"] = players_online;
  out["playersMax"] = players_max;
  out["versionName"] = version_name;
  out["protocol"] = protocol;
  out["latencyMs"] = latency_ms;
  return out;
}

// 300 becomes AC 02: the low seven bits are 2C, marked with 0x80 because 2 remains, and then 02.
// Working on the unsigned value makes the shift bring in zeros, so -1 ends after FF FF FF FF 0F.
// The loop tests at its end so that 0 still writes one byte.
void append_varint(std::string& out, std::int32_t value) {
  auto rest = static_cast<std::uint32_t>(value);
  do {
    auto byte = static_cast<unsigned char>(rest & 0x7F);
    rest >>= 7;
    if (rest != 0) byte |= 0x80;
    out.push_back(static_cast<char>(byte));
  } while (rest != 0);
}

// Reverses append_varint: AC 02 gives 44 + (2 << 7) = 300 with a length of 2. The bits are
// gathered unsigned because the fifth byte reaches bit 31, the sign of the result.
VarIntRead read_varint(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < kMaxVarIntBytes; ++i) {
    if (i >= bytes.size()) return {.state = VarIntRead::State::Incomplete};
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // The fifth byte holds the top four bits; more would not fit 32.
    if (i == kMaxVarIntBytes - 1 && (byte & 0xF0) != 0) return {.state = VarIntRead::State::TooLong};
    value |= static_cast<std::uint32_t>(byte & 0x7F) << (7 * i);
    if ((byte & 0x80) == 0)
      return {.state = VarIntRead::State::Complete, .value = static_cast<std::int32_t>(value), .length = i + 1};
  }
  return {.state = VarIntRead::State::TooLong};
}

// The fields must go in this order: packet id, protocol, host, port, next state. The port is two
// plain bytes, high one first, not a VarInt: 25565 is 63 DD. A host beyond the limit is cut,
// though parse_server_address refuses one that long before it gets here.
std::string handshake_packet(std::string_view host, std::uint16_t port, std::int32_t protocol) {
  std::string body;
  append_varint(body, 0x00);
  append_varint(body, protocol);
  append_string(body, host.substr(0, kMaxHostBytes));
  body.push_back(static_cast<char>(port >> 8));
  body.push_back(static_cast<char>(port & 0xFF));
  append_varint(body, kNextStateStatus);
  return framed(body);
}

// The body is built by count because a "\x00" literal would be taken as an empty string. The whole
// packet is 01 00.
std::string status_request_packet() { return framed(std::string(1, '\x00')); }

// The body is the id and eight payload bytes, so the packet starts with 09 01 and is ten bytes
// long.
std::string ping_packet(std::int64_t payload) { return framed("\x01" + big_endian(payload)); }

Result<std::optional<Packet>> take_packet(std::string_view buffer) {
  const VarIntRead length = read_varint(buffer);
  if (length.state == VarIntRead::State::Incomplete) return std::nullopt;
  if (length.state == VarIntRead::State::TooLong) return fail(std::string(kNotStatus));
  // Checked as soon as the prefix is readable, so a server that announces too much is refused
  // before its body is collected. The sign is tested before the cast to an unsigned size.
  if (length.value <= 0 || static_cast<std::size_t>(length.value) > kMaxPacketBytes) return fail(std::string(kNotStatus));
  const auto size = static_cast<std::size_t>(length.value);
  // The prefix was read from this buffer, so the subtraction cannot go below zero.
  if (buffer.size() - length.length < size) return std::nullopt;
  const std::string_view body = buffer.substr(length.length, size);
  const VarIntRead id = read_varint(body);
  // An incomplete id is a failure here, not a reason to wait: the body is whole, so no later byte
  // belongs to it.
  if (id.state != VarIntRead::State::Complete) return fail(std::string(kNotStatus));
  return Packet{.id = id.value, .payload = std::string(body.substr(id.length)), .consumed = length.length + size};
}

Result<std::string> status_json_of(const Packet& packet) {
  if (packet.id != 0x00) return fail(std::string(kNotStatus));
  const VarIntRead length = read_varint(packet.payload);
  // The string must end exactly where the packet does; a byte too many or too few is refused. The
  // negative test comes first because the cast would turn such a value into a huge size.
  if (length.state != VarIntRead::State::Complete || length.value < 0 ||
      static_cast<std::size_t>(length.value) != packet.payload.size() - length.length)
    return fail(std::string(kNotStatus));
  return packet.payload.substr(length.length);
}

// The whole payload is compared, so a reply that carries another number or another length does not
// count as the answer.
bool is_pong(const Packet& packet, std::int64_t payload) {
  return packet.id == 0x01 && packet.payload == big_endian(payload);
}

Result<ServerStatus> parse_status(std::string_view json_text) {
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value and
  // takes the same failure path as a document that is not an object.
  const nlohmann::json document = nlohmann::json::parse(json_text, nullptr, false);
  if (document.is_discarded() || !document.is_object()) return fail(std::string(kNotStatus));
  ServerStatus status;
  if (const auto description = document.find("description"); description != document.end())
    status.motd = motd_text(*description);
  // A missing member becomes null, which json_integer and json_string read as 0 and empty.
  const nlohmann::json players = document.value("players", nlohmann::json());
  status.players_online = json_integer(players, "online");
  status.players_max = json_integer(players, "max");
  const nlohmann::json version = document.value("version", nlohmann::json());
  status.version_name = strip_formatting_codes(json_string(version, "name"));
  status.protocol = json_integer(version, "protocol");
  return status;
}

std::string motd_text(const nlohmann::json& description) {
  std::string out;
  flatten_component(description, 0, out);
  return strip_formatting_codes(out);
}

// kSection is the two-byte UTF-8 form of "§". The character after it is skipped at its full UTF-8
// length, so no half character is left behind. "§aHi" gives "Hi", and a "§" at the very end is
// simply dropped.
std::string strip_formatting_codes(std::string_view text) {
  constexpr std::string_view kSection = "\xC2\xA7";
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.substr(at).starts_with(kSection)) {
      at += kSection.size();
      if (at < text.size()) at += utf8_char_at(text, at).length;
      continue;
    }
    out.push_back(text[at++]);
  }
  return out;
}

Result<ServerAddress> parse_server_address(std::string_view text) {
  text = trim(text);
  if (text.empty()) return fail("the address is empty");
  // Runs before the address is split, so neither the host nor the port can hold such a character.
  // Bytes from 0x80 up pass, which lets names in other scripts through.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '/')
      return fail("a server address has no spaces, slashes or control characters");
  }
  ServerAddress address;
  std::string_view port;
  if (text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return fail("the \"]\" after the IPv6 address is missing");
    // For "[::1]:25566" the bracket closes at 4, the host is the three characters from 1, "::1",
    // and `rest` is ":25566".
    address.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fail("only a port may follow the IPv6 address");
      port = rest.substr(1);
      address.port_given = true;
    }
  } else if (const std::size_t colon = text.find(':'); colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
    // Set even when nothing follows the colon, so "host:" fails the port check below instead of
    // falling back to the default port.
    address.port_given = true;
  } else {
    // No colon, or several: a bare IPv6 address names no port.
    address.host = std::string(text);
  }
  if (address.host.empty()) return fail("the address names no host");
  if (address.host.size() > kMaxHostBytes) return fail("the host name is too long");
  if (address.port_given) {
    std::uint32_t value = 0;
    // At most five digits keep the sum far inside 32 bits: the largest, 99999, is then refused by
    // the range test. Leading zeros are accepted, so "00080" is port 80.
    const bool digits = !port.empty() && port.size() <= 5 &&
                        port.find_first_not_of("0123456789") == std::string_view::npos;
    if (digits)
      for (const char c : port) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (!digits || value == 0 || value > 65535) return fail("the port must be a number from 1 to 65535");
    address.port = static_cast<std::uint16_t>(value);
  }
  return address;
}

// inet_pton returns 1 only for a well-formed address. The buffer fits the larger IPv6 form, and
// its content is not used.
bool is_ip_literal(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

std::optional<SrvTarget> pick_srv_target(const unsigned char* answer, std::size_t length) {
  ns_msg message;
  if (length > NS_MAXMSG || ns_initparse(answer, static_cast<int>(length), &message) != 0) return std::nullopt;
  std::optional<SrvTarget> best;
  unsigned best_priority = 0;
  unsigned best_weight = 0;
  const int count = ns_msg_count(message, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr record;
    // A record that cannot be parsed ends the scan, and the best one found so far is still
    // returned.
    if (ns_parserr(&message, ns_s_an, i, &record) != 0) break;
    if (ns_rr_type(record) != ns_t_srv || ns_rr_class(record) != ns_c_in) continue;
    // Priority, weight and port (two bytes each), then the target's name.
    if (ns_rr_rdlen(record) < 7) continue;
    const unsigned char* data = ns_rr_rdata(record);
    const unsigned priority = ns_get16(data);
    const unsigned weight = ns_get16(data + 2);
    const unsigned port = ns_get16(data + 4);
    char target[NS_MAXDNAME];
    // Names in a DNS message may point back to earlier parts of it, so the bounds of the whole
    // message are passed, not just those of this record.
    if (ns_name_uncompress(ns_msg_base(message), ns_msg_end(message), data + 6, target, sizeof target) < 0) continue;
    std::string host(target);
    if (host.ends_with('.')) host.pop_back();
    // An empty target (the root) says the service is not offered there.
    if (host.empty() || port == 0) continue;
    // With priority and weight pairs (10, 5), (5, 1) and (5, 8) in that order, each replaces the
    // one before and the last wins. Of two equal pairs the first stays.
    if (best && (priority > best_priority || (priority == best_priority && weight <= best_weight))) continue;
    best = SrvTarget{std::move(host), static_cast<std::uint16_t>(port)};
    best_priority = priority;
    best_weight = weight;
  }
  return best;
}

Result<ServerStatus> ping_server(std::string_view address, const PingOptions& options) {
  // The trimmed text names the server in both failures below, so the player sees the address as
  // typed, not the host it resolved to.
  const std::string shown(trim(address));
  auto parsed = parse_server_address(address);
  if (!parsed) return fail("Could not reach " + shown + ": " + parsed.error());
  auto status = exchange_status(*parsed, options);
  if (!status) return fail("Could not reach " + shown + ": " + status.error());
  return status;
}

}  // namespace emberwick::instance
