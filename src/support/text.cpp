/*
 * Repairs, checks, compares and escapes strings that may hold arbitrary bytes. One decoder,
 * utf8_sequence, steers lossy_utf8, is_utf8 and utf8_char_at: a positive result is a sequence to
 * take, a negative one a stretch to replace or reject, and its size is how far to advance. The
 * result is never zero, so the loops built on it always end. The name checks share is_plain_name
 * and put the refused name into their message through quoted.
 */
#include "support/text.hpp"

#include <nlohmann/json.hpp>

namespace emberwick {
namespace {

// Length of the well-formed UTF-8 sequence at `i`, or the length of its
// maximal ill-formed subpart prefixed with a minus sign (at least -1).
int utf8_sequence(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong two-byte forms, so lead bytes begin at C2; 80 to BF are
  // continuation bytes and cannot lead.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // E0 followed by a byte below A0 would be an overlong form of a code point under U+0800.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    // In the same way, F0 followed by a byte below 90 would be an overlong form of a code point
    // under U+10000.
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // k is the number of bytes accepted so far, lead included, so the offending byte is left to
    // start the next sequence: E2 82 41 gives -2, and 41 is then read as a letter of its own.
    if (i + k >= s.size()) return -k;
    const unsigned char b = byte(i + k);
    const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return -k;
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const int n = utf8_sequence(s, i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<size_t>(-n);
    }
  }
  return out;
}

bool is_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const int n = utf8_sequence(s, i);
    if (n < 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

// The offset must lie inside the text, because the lead byte is read without a bounds check.
Utf8Char utf8_char_at(std::string_view s, std::size_t i) {
  const int n = utf8_sequence(s, i);
  if (n < 0) return {U'\uFFFD', static_cast<std::size_t>(-n)};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (n == 1) return {b0, 1};
  // The mask keeps the payload bits of the lead byte. For E2 82 AC, n is 3 and the mask 0x0F, so c
  // goes from 0x2 to 0x82 to 0x20AC.
  char32_t c = b0 & (0x7F >> n);
  for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, static_cast<std::size_t>(n)};
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

Result<void> check_file_name(std::string_view file_name) {
  if (is_plain_name(file_name)) return {};
  return fail("Invalid file name " + quoted(file_name) + ": it must be a single file name");
}

Result<void> check_instance_id(std::string_view instance_id) {
  if (is_plain_name(instance_id)) return {};
  return fail("Invalid instance id " + quoted(instance_id) + ": it must be a single folder name");
}

std::string quoted(std::string_view text) {
  // dump() throws on ill-formed UTF-8 by default, so the bytes are repaired first.
  return nlohmann::json(lossy_utf8(text)).dump();
}

// The result is a view into the caller's bytes and is valid only as long as they are.
std::string_view trim(std::string_view text) {
  constexpr std::string_view space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(space);
  return text.substr(first, last - first + 1);
}

namespace {

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}

void append_percent_escape(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

std::string percent_encode(std::string_view text, std::string_view keep, SpaceAs space) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // The kept bytes are looked up first, so a space listed in keep stays a space even under
    // SpaceAs::Plus.
    if (is_ascii_alnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else if (c == ' ' && space == SpaceAs::Plus)
      out += '+';
    else
      append_percent_escape(out, c);
  }
  return out;
}

std::string lower_hex(const unsigned char* bytes, std::size_t count) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace emberwick
