/*
 * Turns a release manifest's JSON into a ReleaseManifest for one platform. parse_manifest settles
 * the version first, then the notes and the date, then takes the artifact from the top level or
 * from the platform's entry; the first bad field ends the parse with an error. Both places go
 * through artifact_in, so the same demands hold for either. A release without an archive for the
 * platform is a success with an empty `artifact`, not a failure.
 */
#include "update/manifest.hpp"

#include <nlohmann/json.hpp>

namespace emberwick::update {
namespace {

using nlohmann::json;

// Accepts exactly `count` decimal digits, so a sign or a space fails. The length test comes first,
// which lets callers ask past the end of a short text. After a failure `out` may hold a partial
// value.
bool digits(std::string_view s, std::size_t at, std::size_t count, int& out) {
  if (at + count > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// `month` must already be 1 to 12, since it indexes the table. 2024 is a leap year by the first
// rule and 2000 by the 400 rule; 1900 is not one.
int days_in_month(int year, int month) {
  static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// A member that must be a text when present.
Result<std::optional<std::string>> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("`") + key + "` is not a text");
  return std::optional<std::string>(it->get<std::string>());
}

// `where` opens the error text and has to end in a space. An empty text counts as missing, so a
// returned Artifact has both parts filled.
Result<Artifact> artifact_in(const json& object, const std::string& where) {
  auto url = optional_text(object, "url");
  if (!url) return fail(where + url.error());
  auto signature = optional_text(object, "signature");
  if (!signature) return fail(where + signature.error());
  if (!*url || url->value().empty()) return fail(where + "has no `url`");
  if (!*signature || signature->value().empty()) return fail(where + "has no `signature`");
  return Artifact{**url, **signature};
}

}  // namespace

bool is_rfc3339(std::string_view s) {
  int year, month, day, hour, minute, second;
  // The size test precedes the first direct index: the shortest form is 19 characters up to the
  // seconds plus a "Z", so s[4] to s[19] exist from here on.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day))
    return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2, hour) || s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' ||
      !digits(s, 17, 2, second))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return false;
  // 60 is a leap second.
  if (hour > 23 || minute > 59 || second > 60) return false;
  std::size_t at = 19;
  if (s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot needs a digit after it: "12:30:00.Z" is refused.
    if (at == start) return false;
  }
  if (at >= s.size()) return false;
  if (s[at] == 'Z' || s[at] == 'z') return at + 1 == s.size();
  if (s[at] != '+' && s[at] != '-') return false;
  int offset_hour, offset_minute;
  if (!digits(s, at + 1, 2, offset_hour) || at + 3 >= s.size() || s[at + 3] != ':' ||
      !digits(s, at + 4, 2, offset_minute))
    return false;
  // An offset such as "+02:00" takes six characters and must end the text.
  return at + 6 == s.size() && offset_hour <= 23 && offset_minute <= 59;
}

Result<ReleaseManifest> parse_manifest(const json& document, std::string_view platform_key) {
  if (!document.is_object()) return fail("it is not a JSON object");
  ReleaseManifest manifest;

  auto version = optional_text(document, "version");
  if (!version) return fail(version.error());
  // "name" is consulted when "version" is absent or null. An empty "version" is kept and fails in
  // parse_version.
  if (!*version) {
    version = optional_text(document, "name");
    if (!version) return fail(version.error());
  }
  if (!*version) return fail("it has no `version`");
  auto parsed = parse_version(**version);
  if (!parsed) return fail("its version " + parsed.error());
  manifest.version_text = **version;
  manifest.version = std::move(*parsed);

  auto notes = optional_text(document, "notes");
  if (!notes) return fail(notes.error());
  manifest.notes = notes->value_or("");

  auto date = optional_text(document, "pub_date");
  if (!date) return fail(date.error());
  if (*date) {
    if (!is_rfc3339(**date)) return fail("its `pub_date` \"" + **date + "\" is not an RFC 3339 date and time");
    manifest.pub_date = **date;
  }

  // A top-level address serves every system; only without one do the
  // per-system entries count.
  if (document.contains("url") && !document.at("url").is_null()) {
    // Once a top-level address is present, a missing signature is an error; "platforms" is not
    // tried instead.
    auto artifact = artifact_in(document, "it ");
    if (!artifact) return fail(artifact.error());
    manifest.artifact = std::move(*artifact);
    return manifest;
  }
  auto platforms = document.find("platforms");
  if (platforms == document.end() || platforms->is_null()) return manifest;
  if (!platforms->is_object()) return fail("its `platforms` is not an object");
  auto entry = platforms->find(platform_key);
  if (entry == platforms->end()) return manifest;
  const std::string where = "its entry for " + std::string(platform_key) + " ";
  if (!entry->is_object()) return fail(where + "is not an object");
  auto artifact = artifact_in(*entry, where);
  if (!artifact) return fail(artifact.error());
  manifest.artifact = std::move(*artifact);
  return manifest;
}

}  // namespace emberwick::update
