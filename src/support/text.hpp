#pragma once
// Turning file-system bytes into text, and the checks on names that the page
// sends before they become parts of a path.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace emberwick {

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (as Unicode recommends).
std::string lossy_utf8(std::string_view bytes);

// A path as text for the page, the class path or a command line. The path
// itself keeps its exact bytes; only its text is made valid UTF-8.
std::string path_text(const std::filesystem::path& path);

// One plain file or folder name: not empty, not "." or "..", no "/" and no NUL.
bool is_plain_name(std::string_view name);

// Refuses a file name that is not plain, with the message the user reads.
Result<void> check_file_name(std::string_view file_name);

// Refuses an instance identifier that is not one plain folder name, so that no
// command reaches outside the instances folder.
Result<void> check_instance_id(std::string_view instance_id);

// `text` as a JSON string literal, for messages that quote a value.
std::string quoted(std::string_view text);

}  // namespace emberwick
