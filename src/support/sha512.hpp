#pragma once
// SHA-512 of whole files and byte strings, for checking downloads against
// the digests a modpack index publishes beside its SHA-1s.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace emberwick {

// The digest of `bytes` as 128 lower-case hexadecimal digits.
std::string sha512_hex(std::string_view bytes);

// The digest of the file at `path`, read piece by piece; the error is the
// system's text.
Result<std::string> sha512_file_hex(const std::filesystem::path& path);

// True for exactly 128 hexadecimal digits (either case).
bool is_sha512_hex(std::string_view text);

}  // namespace emberwick
