// The game's tag files (level.dat, servers.dat) as a world handed to the
// player or a mod may leave them: gzip, zlib or plain. Whatever the reader
// accepts must write back, and what it writes must read back to the same
// bytes; text from it must reach the page as valid UTF-8.

#include "fuzz_input.hpp"
#include "minecraft/nbt.hpp"
#include "support/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace nbt = emberwick::minecraft::nbt;
  // Smaller bounds than the launcher's keep each run quick; the checks are the same.
  const nbt::Limits limits{.max_bytes = 4u << 20, .max_depth = 512, .max_tags = 1u << 16};
  auto root = nbt::read(emberwick::fuzz::as_text(data, size), limits);
  if (!root) return 0;
  if (!emberwick::is_utf8(nbt::text_of(root->name))) __builtin_trap();
  auto written = nbt::write(*root);
  if (!written) __builtin_trap();
  auto again = nbt::read_uncompressed(*written, limits);
  if (!again) __builtin_trap();
  auto rewritten = nbt::write(*again);
  if (!rewritten || *rewritten != *written) __builtin_trap();
  return 0;
}
