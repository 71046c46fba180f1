// Frames from whatever listens on the Discord socket: the input arrives on
// a socket exactly as a peer would send it.

#include <sys/socket.h>
#include <unistd.h>

#include "discord/ipc.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  // Small inputs fit the socket's buffer; the peer's end closes after them.
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_DONTWAIT);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(pair[1]);
  for (int frames = 0; frames < 4; ++frames)
    if (!emberwick::discord::read_frame(pair[0], {.max_length = 1u << 16, .deadline = std::nullopt})) break;
  ::close(pair[0]);
  return 0;
}
