#pragma once
// libarchive readers as owned handles, and the words of their errors.

#include <archive.h>

#include <memory>
#include <string>
#include <string_view>

namespace emberwick {

struct ArchiveReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadFree>;

// The reader's last error: libarchive's text, else the system's for its
// errno, else `fallback`.
std::string archive_error_text(archive* a, std::string_view fallback = "unknown archive error");

}  // namespace emberwick
