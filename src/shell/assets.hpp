#pragma once
// The interface files, embedded in the executable at build time as gzip data
// (see cmake/embed_assets.py) and served from memory.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace emberwick::shell {

struct EmbeddedAsset {
  std::string_view path;  // relative to the interface's root, e.g. "index.html"
  std::string_view mime_type;
  const unsigned char* gzip_data;
  std::size_t gzip_size;
};

// Every embedded interface file; defined in the generated translation unit.
std::span<const EmbeddedAsset> embedded_assets();

// The application icons of config/icons, embedded the same way.
std::span<const EmbeddedAsset> embedded_icons();

// The file for a request path such as "/" or "/assets/index-1a2b.js"; "/" and
// "" mean "index.html". Null when there is no such file.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view request_path);

// The file's bytes.
Result<std::string> decompress(const EmbeddedAsset& asset);

}  // namespace emberwick::shell
