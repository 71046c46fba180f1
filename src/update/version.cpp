/*
 * Parses semantic versions and orders them, which decides whether a release counts as newer.
 * parse_version cuts the text from the right, build metadata and then pre-release, and stores
 * pre-release parts as numbers or words; compare relies on that split. The helpers return views
 * into the caller's text, and the words are copied into the Version.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace emberwick::update {
namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A numeric part: digits without a leading zero (except "0" itself).
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

// Empty parts are kept: "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// callers' checks then refuse them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

Result<Version> parse_version(std::string_view text) {
  const std::string quoted = "\"" + std::string(text) + "\"";
  std::string_view rest = text;
  if (!rest.empty() && (rest[0] == 'v' || rest[0] == 'V')) rest.remove_prefix(1);

  // The "+" is cut before the "-" is looked for, because build metadata may hold dashes:
  // "1.0.0+a-b" has no pre-release. The metadata is checked and then dropped, so it plays no part
  // in compare.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(rest.substr(plus + 1)))
      if (!is_identifier(part)) return fail(quoted + " is not a semantic version (bad build metadata)");
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Only the first dash separates: "1.2.0-rc-1.2" has the pre-release parts "rc-1" and 2.
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    // Remembered apart from `pre`, so that "1.0.0-" is refused for its empty pre-release and not
    // taken as "1.0.0".
    has_pre = true;
  }

  const auto core = split_dots(rest);
  Version v;
  if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
      !parse_number(core[2], v.patch))
    return fail(quoted + " is not a semantic version (MAJOR.MINOR.PATCH)");

  if (has_pre) {
    for (auto part : split_dots(pre)) {
      if (!is_identifier(part)) return fail(quoted + " is not a semantic version (bad pre-release)");
      // Stored as a number so that rc.2 orders before rc.10; as words, "10" would come before "2".
      if (is_digits(part)) {
        std::uint64_t n = 0;
        if (!parse_number(part, n)) return fail(quoted + " is not a semantic version (bad pre-release)");
        v.prerelease.emplace_back(n);
      } else {
        v.prerelease.emplace_back(std::string(part));
      }
    }
  }
  return v;
}

// Returns -1, 0 or 1. A zero from one step is false in its `if` and lets the next step decide.
int compare(const Version& a, const Version& b) {
  auto three_way = [](auto x, auto y) { return x < y ? -1 : (y < x ? 1 : 0); };
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  // A release orders after every pre-release of the same numbers.
  if (a.prerelease.empty() && b.prerelease.empty()) return 0;
  if (a.prerelease.empty()) return 1;
  if (b.prerelease.empty()) return -1;
  const std::size_t n = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    if (x.index() != y.index()) return x.index() == 0 ? -1 : 1;  // numbers before words
    if (x.index() == 0) {
      if (int c = three_way(std::get<0>(x), std::get<0>(y))) return c;
    } else {
      if (int c = three_way(std::get<1>(x), std::get<1>(y))) return c;
    }
  }
  // With all shared parts equal, the shorter list is older: 1.0.0-rc comes before 1.0.0-rc.1.
  return three_way(a.prerelease.size(), b.prerelease.size());
}

}  // namespace emberwick::update
