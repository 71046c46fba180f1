// An asset index from the network, and the downloads it asks for.

#include "fuzz_input.hpp"
#include "launcher/assets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace emberwick::launcher;
  auto index = parse_asset_index(emberwick::fuzz::as_text(data, size));
  if (!index) return 0;
  // The objects folder does not exist, so every valid object is wanted and
  // nothing touches the disk.
  (void)missing_asset_downloads(*index, emberwick::fuzz::scratch_folder() / "no-objects", "http://127.0.0.1:1");
  return 0;
}
