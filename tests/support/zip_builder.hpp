#pragma once
// Real ZIP archives (jars, modpacks) built in memory for tests.

#include <string>
#include <utility>
#include <vector>

namespace emberwick::testing {

struct ZipEntry {
  std::string name;  // path inside the archive, "/" separated
  std::string data;
};

// A deflate-compressed ZIP archive holding `entries` in order.
std::string make_zip(const std::vector<ZipEntry>& entries);

}  // namespace emberwick::testing
