#pragma once
// Unpacking the native-code libraries of a library jar into an instance's
// natives folder, flat, from where the Java runtime loads them.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace emberwick::launcher {

// Whether an entry of a native jar is a native library to unpack: not a
// folder, not under META-INF, and ending in .so, .dll, .dylib or .jnilib.
bool is_native_entry(std::string_view entry_name);

// How much one native jar may expand to. A small jar can hold entries that
// decompress to gigabytes; each is written as it is read, and reading stops
// at these bounds.
struct NativeLimits {
  std::uint64_t per_entry = 256ull << 20;
  std::uint64_t total = 1ull << 30;
};

// Writes every native library of the jar at `jar` into `natives_folder`
// under the last component of its name, replacing files of the same name.
// Entries are read in one pass from the front; ZIP entries stored,
// deflated, or compressed with bzip2, LZMA, xz or zstd are all read. An
// entry beyond the limits fails the extraction and is not written.
Result<void> extract_natives(const std::filesystem::path& jar, const std::filesystem::path& natives_folder,
                             const NativeLimits& limits = {});

}  // namespace emberwick::launcher
