#pragma once
// Reading one member of a ZIP archive held in memory, without writing
// anything to disk.

#include <expected>
#include <string>
#include <string_view>

namespace emberwick {

struct ZipMemberError {
  enum class Kind {
    // The bytes are not a ZIP archive the reader can open.
    Open,
    // No member of that name could be found or opened.
    Missing,
    // The member was found but its data could not be read to the end.
    Read,
  };
  Kind kind = Kind::Open;
  // The archive reader's error text.
  std::string text;
};

// The whole content of the first member named exactly `name` in the ZIP
// archive `archive`. `archive` must stay alive during the call only.
std::expected<std::string, ZipMemberError> read_zip_member(std::string_view archive, std::string_view name);

}  // namespace emberwick
