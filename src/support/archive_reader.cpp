/*
 * Finds words for a libarchive failure.
 */
#include "support/archive_reader.hpp"

#include "support/files.hpp"

namespace emberwick {

std::string archive_error_text(archive* a, std::string_view fallback) {
  const char* text = archive_error_string(a);
  // An empty text counts as none, and so does an errno of zero or below.
  if (text && *text) return text;
  const int err = archive_errno(a);
  return err > 0 ? describe_errno(err) : std::string(fallback);
}

}  // namespace emberwick
