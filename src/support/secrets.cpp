#include "support/secrets.hpp"

#include <cctype>
#include <cstddef>
#include <optional>

#include "support/text.hpp"

namespace emberwick {
namespace {

constexpr std::string_view kRedacted = "\"[redacted]\"";

// The end of the string literal whose opening quote is at `open` (one past
// its closing quote), or the end of the text for one cut short.
std::size_t string_end(std::string_view text, std::size_t open) {
  for (std::size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\') ++i;
    else if (text[i] == '"') return i + 1;
  }
  return text.size();
}

// The literal's content with its escapes undone, enough to compare a name:
// "\u0074oken" must not slip past as something else than "token".
std::string unescape_name(std::string_view literal) {
  std::string out;
  for (std::size_t i = 0; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c != '\\' || i + 1 >= literal.size()) {
      out += c;
      continue;
    }
    const char next = literal[++i];
    if (next == 'u' && i + 4 < literal.size()) {
      unsigned value = 0;
      bool hex = true;
      for (std::size_t k = 1; k <= 4 && hex; ++k) {
        const auto digit = static_cast<unsigned char>(literal[i + k]);
        hex = std::isxdigit(digit) != 0;
        value = value * 16 + static_cast<unsigned>(std::isdigit(digit) ? digit - '0' : (digit | 0x20) - 'a' + 10);
      }
      if (hex && value < 0x80) {
        out += static_cast<char>(value);
        i += 4;
        continue;
      }
    }
    out += next;
  }
  return out;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  return i;
}

// The end of the value starting at `start`: a whole string, array or
// object (brackets inside strings do not count), or a bare word.
std::size_t value_end(std::string_view text, std::size_t start) {
  if (start >= text.size()) return start;
  if (text[start] == '"') return string_end(text, start);
  if (text[start] == '[' || text[start] == '{') {
    std::size_t depth = 0;
    for (std::size_t i = start; i < text.size(); ++i) {
      if (text[i] == '"') {
        i = string_end(text, i) - 1;
      } else if (text[i] == '[' || text[i] == '{') {
        ++depth;
      } else if ((text[i] == ']' || text[i] == '}') && --depth == 0) {
        return i + 1;
      }
    }
    return text.size();
  }
  std::size_t i = start;
  while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' &&
         !std::isspace(static_cast<unsigned char>(text[i])))
    ++i;
  return i;
}

// Where the value of the token member whose name starts at `open` begins,
// when the string there is such a name followed by a colon.
// `name_end` is one past the string's closing quote; a string cut short by
// the end of the text has no colon after it and is never a name.
std::optional<std::size_t> token_value_start(std::string_view text, std::size_t open, std::size_t name_end) {
  const std::size_t colon = skip_space(text, name_end);
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;
  if (!is_token_member(unescape_name(text.substr(open + 1, name_end - open - 2)))) return std::nullopt;
  return skip_space(text, colon + 1);
}

}  // namespace

bool is_token_member(std::string_view name) {
  constexpr std::string_view kToken = "token";
  return name.size() >= kToken.size() && equals_ignoring_case(name.substr(name.size() - kToken.size()), kToken);
}

std::string redact_tokens(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '"') {
      out += text[i++];
      continue;
    }
    const std::size_t end = string_end(text, i);
    out.append(text.substr(i, end - i));
    const auto value = token_value_start(text, i, end);
    i = end;
    if (!value || *value >= text.size()) continue;
    out.append(text.substr(i, *value - i));
    out += kRedacted;
    i = value_end(text, *value);
  }
  return out;
}

bool holds_token_member(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '"') continue;
    const std::size_t end = string_end(text, i);
    if (token_value_start(text, i, end)) return true;
    i = end - 1;
  }
  return false;
}

std::string parse_error_text(std::string_view description, std::string_view body) {
  if (!holds_token_member(body)) return std::string(description);
  // Everything after the excerpt's start goes: the excerpt is quoted
  // unescaped, so no later mark can be trusted to show where it ends.
  const auto excerpt = description.find("; last read: ");
  return std::string(description.substr(0, excerpt));
}

}  // namespace emberwick
