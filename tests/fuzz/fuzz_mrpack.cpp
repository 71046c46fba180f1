// A .mrpack archive: its index member, read with the modpack's bound, and
// the index text as the installer reads it.

#include <nlohmann/json.hpp>

#include "fuzz_input.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"
#include "support/zip_member.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick;
  const auto pack = fuzz::input_file(data, size, "pack.mrpack");
  auto index = read_zip_member(pack, "modrinth.index.json", 1u << 20);
  if (!index || !is_utf8(*index) || json_read::nesting_error(*index)) return 0;
  (void)nlohmann::json::parse(*index, nullptr, false);
  return 0;
}
