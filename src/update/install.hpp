#pragma once
// Putting a verified update in place of the installed program.

#include <filesystem>
#include <string_view>

#include "support/result.hpp"

namespace emberwick::update {

// Replaces `executable` with the one member of the gzip tar `archive`, which
// must be a regular file named `member` (with or without a leading "./").
// The new program is written to a temporary file beside `executable`,
// flushed, made executable and renamed over it, so the path names either the
// old program or the whole new one, never half of it. Any failure, a folder
// the user may not write to included, leaves `executable` as it was.
Result<void> install_from_archive(const std::filesystem::path& archive, const std::filesystem::path& executable,
                                  std::string_view member);

}  // namespace emberwick::update
