// Whatever a game server answers to the status ping, as the bytes arrive:
// packets taken one after another from the buffer, the status document and
// its description, and the pong; and a name server's answer to the SRV
// question.

#include "fuzz_input.hpp"
#include "instance/server_ping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick::instance;
  std::string_view buffer = emberwick::fuzz::as_text(data, size);
  for (int packets = 0; packets < 4; ++packets) {
    auto taken = take_packet(buffer);
    if (!taken || !*taken) break;
    const Packet& packet = **taken;
    if (auto json = status_json_of(packet)) (void)parse_status(*json);
    (void)is_pong(packet, 0x0102030405060708);
    buffer.remove_prefix(packet.consumed);
  }
  (void)pick_srv_target(data, size);
  return 0;
}
