/*
 * Finds an embedded file by its exact path, ignoring leading slashes, and unpacks its gzip data
 * into a string in memory.
 */
#include "shell/assets.hpp"

#include <zlib.h>

namespace emberwick::shell {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path) {
  while (request_path.starts_with('/')) request_path.remove_prefix(1);
  if (request_path.empty()) request_path = "index.html";
  for (const auto& asset : assets)
    if (asset.path == request_path) return &asset;
  return nullptr;
}

Result<std::string> decompress(const EmbeddedAsset& asset) {
  z_stream stream{};
  // 16 + MAX_WBITS: gzip framing rather than a bare zlib stream.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("cannot start decompression");
  stream.next_in = const_cast<Bytef*>(asset.gzip_data);
  stream.avail_in = static_cast<uInt>(asset.gzip_size);
  std::string out;
  char buffer[64 * 1024];
  int status = Z_OK;
  // Each round offers an empty 64 KB buffer and appends what was filled, so 100,000 bytes arrive
  // as 65,536 and 34,464. Truncated data ends in an error status, never Z_STREAM_END, and is
  // reported as damaged.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) break;
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return fail("embedded file " + std::string(asset.path) + " is damaged");
  return out;
}

}  // namespace emberwick::shell
