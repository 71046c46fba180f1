#pragma once
// SHA-1 over data that arrives in pieces, so a download can be hashed while
// it streams to disk. Used only to check files against the digests that the
// game's own documents publish; it is not a security primitive here.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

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

// The digest of everything left to read from an open file, read in pieces;
// the descriptor stays the caller's.
Result<std::string> sha1_fd_hex(int fd);

// The digest of a file's bytes, read in pieces.
Result<std::string> sha1_file_hex(const std::filesystem::path& path);

// True for exactly 40 hexadecimal digits (either case).
bool is_sha1_hex(std::string_view text);

}  // namespace emberwick
