#pragma once
// Reading one member of a ZIP archive file into memory, up to a bound,
// without writing anything to disk.

#include <cstddef>
#include <expected>
#include <filesystem>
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
    // The member's content goes on beyond the bound it was read with.
    TooLarge,
  };
  Kind kind = Kind::Open;
  // The archive reader's error text.
  std::string text;
};

// The whole content of the first member named exactly `name` in the ZIP
// archive file at `archive`, when it holds at most `max_size` bytes. The
// bound counts the bytes that come out, whatever sizes the archive claims.
std::expected<std::string, ZipMemberError> read_zip_member(const std::filesystem::path& archive,
                                                           std::string_view name, std::size_t max_size);

}  // namespace emberwick
