#pragma once
// ZIP archives whose entries use a chosen compression method: stored,
// deflate, bzip2, LZMA, xz or zstd, the methods native jars and modpacks
// are found with. Each entry's data is compressed by libarchive's own
// stream filters and framed here, so the archive is exactly what another
// archiver would write.

#include <cstdint>
#include <string>
#include <vector>

#include "support/zip_builder.hpp"

namespace emberwick::testing {

enum class ZipMethod : std::uint16_t {
  Stored = 0,
  Deflate = 8,
  Bzip2 = 12,
  Lzma = 14,
  Zstd = 93,
  Xz = 95,
};

const char* method_name(ZipMethod method);

// A ZIP archive holding `entries` in order, each compressed with `method`.
// A name ending in "/" becomes a folder entry.
std::string make_zip_with(const std::vector<ZipEntry>& entries, ZipMethod method);

// Where the local header of entry `index` starts in an archive made by
// make_zip_with, for tests that break one entry on purpose.
std::size_t local_header_offset(const std::string& archive, std::size_t index);

}  // namespace emberwick::testing
