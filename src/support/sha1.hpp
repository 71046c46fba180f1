#pragma once
// SHA-1 over data that arrives in pieces, so a download can be hashed while
// it streams to disk. Used only to check files against the digests that the
// game's own documents publish; it is not a security primitive here.

#include <cstddef>
#include <string>
#include <string_view>

namespace emberwick {

class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(Sha1&& other) noexcept;
  Sha1& operator=(Sha1&& other) noexcept;
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void update(std::string_view bytes);
  // The digest as 40 lower-case hexadecimal digits. Ends the computation:
  // call reset() before hashing something else.
  std::string hex_digest();
  void reset();

 private:
  // The library's digest context (an EVP_MD_CTX), kept out of this header.
  void* context_ = nullptr;
};

// The digest of `bytes` in one call.
std::string sha1_hex(std::string_view bytes);

// True for exactly 40 hexadecimal digits (either case).
bool is_sha1_hex(std::string_view text);

}  // namespace emberwick
