#pragma once
// SHA-1 over data that arrives in pieces, so a download can be hashed while
// it streams to disk. Used only to check files against the digests that the
// game's own documents publish; it is not a security primitive here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emberwick {

class Sha1 {
 public:
  Sha1();
  void update(std::string_view bytes);
  // The digest as 40 lower-case hexadecimal digits. Ends the computation:
  // call reset() before hashing something else.
  std::string hex_digest();
  void reset();

 private:
  void compress(const std::uint8_t* block);
  std::array<std::uint32_t, 5> state_{};
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// The digest of `bytes` in one call.
std::string sha1_hex(std::string_view bytes);

// True for exactly 40 hexadecimal digits (either case).
bool is_sha1_hex(std::string_view text);

}  // namespace emberwick
