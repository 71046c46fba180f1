// A natives jar from the network, unpacked with small bounds into a
// scratch folder.

#include <filesystem>

#include "fuzz_input.hpp"
#include "launcher/natives.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick;
  const auto jar = fuzz::input_file(data, size, "natives.jar");
  const auto natives = fuzz::scratch_folder() / "natives";
  (void)launcher::extract_natives(jar, natives, {.per_entry = 1u << 20, .total = 4u << 20});
  std::error_code ignored;
  std::filesystem::remove_all(natives, ignored);
  return 0;
}
