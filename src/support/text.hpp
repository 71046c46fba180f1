#pragma once
// Turning file-system bytes into text, and the checks on names that the page
// sends before they become parts of a path.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/result.hpp"

namespace emberwick {

// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD, one
// replacement per maximal ill-formed subpart (as Unicode recommends).
std::string lossy_utf8(std::string_view bytes);

// True when `bytes` is well-formed UTF-8 throughout.
bool is_utf8(std::string_view bytes);

// One character of `bytes` starting at `offset`: its code point and length,
// or, where the bytes are ill-formed, U+FFFD and the length of the maximal
// ill-formed subpart (the stretch lossy_utf8 replaces).
struct Utf8Char {
  char32_t code_point;
  std::size_t length;
};
Utf8Char utf8_char_at(std::string_view bytes, std::size_t offset);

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

// `text` without the ASCII white space (space, tab, line feed, carriage
// return, form feed, vertical tab) at either end.
std::string_view trim(std::string_view text);

// `text` with ASCII capitals made small; other bytes stay as they are.
std::string ascii_lower(std::string_view text);

// True when `a` and `b` differ at most in the case of ASCII letters.
bool equals_ignoring_case(std::string_view a, std::string_view b);

// `bytes` as lower-case hexadecimal digits, two per byte.
std::string lower_hex(const unsigned char* bytes, std::size_t count);

// Appends "%" and the two upper-case hexadecimal digits of `byte`.
void append_percent_escape(std::string& out, unsigned char byte);

// How percent_encode writes a space.
enum class SpaceAs { Escape, Plus };

// `text` with every byte percent-escaped except ASCII letters, digits and
// the bytes in `keep` (and a space, when it is written as "+").
std::string percent_encode(std::string_view text, std::string_view keep, SpaceAs space = SpaceAs::Escape);

}  // namespace emberwick
