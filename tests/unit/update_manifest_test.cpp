// The self-updater's pure rules: which version is newer, and what a release
// manifest must hold before an update is offered.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update/manifest.hpp"
#include "update/version.hpp"

namespace emberwick::update {
namespace {

using nlohmann::json;

// Checks version ordering first, then date recognition, then whole manifests, which draw on both.
// This helper parses two version texts and reduces the comparison to -1, 0 or 1, so the tests
// depend on its sign and not its size. A text that does not parse is recorded as a failure and
// yields 99, which no test expects, so an empty result is never dereferenced. The manifest test
// runs a table in which a case names either the reason for a refusal or the fields to be read.
int order(const std::string& a, const std::string& b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  EXPECT_TRUE(va.has_value()) << a;
  EXPECT_TRUE(vb.has_value()) << b;
  if (!va || !vb) return 99;
  const int c = compare(*va, *vb);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Numeric parts must compare as numbers: as text, "1.0.0-beta.11" would come before "1.0.0-beta.2"
// and "1.10.0" before "1.2.2". A pre-release sorts before its own release, so 1.3.0-rc.1 sits
// between 1.2.10 and 1.3.0.
TEST(UpdateVersion, OrdersBySemanticVersionPrecedence) {
  // Each one orders strictly before the next.
  const std::vector<std::string> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.2.2",            "1.2.10",     "1.3.0-rc.1",   "1.3.0",
      "1.10.0",      "2.0.0"};
  // Neighbours are compared in both directions, so a comparison that is not symmetric fails too.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    EXPECT_EQ(order(ascending[i], ascending[i + 1]), -1);
    EXPECT_EQ(order(ascending[i + 1], ascending[i]), 1);
  }
  struct Same {
    std::string a, b;
  };
  // Build metadata after the plus sign and a leading v carry no weight in the order, so a rebuilt
  // 1.2.2 does not count as newer than 1.2.2.
  for (const auto& c : std::vector<Same>{{"1.2.2", "1.2.2"}, {"1.2.2+build.7", "1.2.2"}, {"v1.3.0", "1.3.0"},
                                         {"1.3.0-rc.1+x", "1.3.0-rc.1"}}) {
    SCOPED_TRACE(c.a + " == " + c.b);
    EXPECT_EQ(order(c.a, c.b), 0);
  }
}

TEST(UpdateVersion, RefusesWhatIsNotASemanticVersion) {
  // Beyond a wrong number of parts, this covers leading zeros, in the core and in a numeric
  // pre-release part, empty identifiers as in "1.2.3-a..b", and a leading space, which is not
  // trimmed.
  for (const char* text : {"", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3+", "1.2.3-rc_1", " 1.2.3", "latest"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_version(text).has_value());
  }
}

TEST(UpdateManifest, RecognisesRfc3339DatesOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Days are checked against month and year: 29 February passes in 2024 but not in 2023. Second 60
  // is allowed for a leap second, while hour 24 is not. An offset is required and needs its colon,
  // and a decimal point needs at least one digit after it.
  const std::vector<Case> cases = {
      {"2024-05-01T12:30:00Z", true},       {"2024-05-01T12:30:00.123+02:00", true},
      {"2024-05-01 12:30:00z", true},       {"2024-02-29T00:00:00-05:30", true},
      {"2016-12-31T23:59:60Z", true},       {"2023-02-29T00:00:00Z", false},
      {"2024-13-01T00:00:00Z", false},      {"2024-04-31T00:00:00Z", false},
      {"2024-05-01T24:00:00Z", false},      {"2024-05-01T12:30:00", false},
      {"2024-05-01", false},                {"2024-05-01T12:30:00.Z", false},
      {"2024-05-01T12:30:00+0200", false},  {"2024-05-01T12:30:00Z trailing", false},
      {"May 1, 2024", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_rfc3339(c.text), c.valid);
  }
}

TEST(UpdateManifest, ReadsVersionNotesDateAndThisSystemsArchive) {
  // The two entries have different addresses, so the expected one shows which entry was picked.
  const json linux_entry = {{"url", "https://r.example/linux.tar.gz"}, {"signature", "c2ln"}};
  const json mac_entry = {{"url", "https://r.example/mac.tar.gz"}, {"signature", "bWFj"}};
  struct Case {
    std::string name;
    json document;
    // Cases run as Linux unless they name another key. The initializers below must follow the
    // order of these members, as C++ requires.
    std::string platform = "linux-x86_64";
    // Set when the manifest must be refused; the text the reason contains.
    std::optional<std::string> error{};
    std::string version{};
    // Left empty, this expects a manifest that is accepted but has no archive for the system,
    // which is not an error.
    std::optional<std::string> url{};
    std::string notes{};
    std::string date{};
  };
  // A top-level address takes precedence over the platform entries. When it lacks a signature the
  // manifest is refused, even though the Linux entry beside it is complete; there is no falling
  // back. An empty signature counts as a missing one.
  const std::vector<Case> cases = {
      {.name = "platform entry",
       .document = {{"version", "1.3.0"}, {"notes", "Faster"}, {"pub_date", "2024-05-01T12:30:00Z"},
                    {"platforms", {{"linux-x86_64", linux_entry}, {"darwin-aarch64", mac_entry}}}},
       .version = "1.3.0", .url = "https://r.example/linux.tar.gz", .notes = "Faster",
       .date = "2024-05-01T12:30:00Z"},
      {.name = "the macOS key picks its own entry",
       .document = {{"version", "1.3.0"}, {"platforms", {{"linux-x86_64", linux_entry}, {"darwin-aarch64", mac_entry}}}},
       .platform = "darwin-aarch64", .version = "1.3.0", .url = "https://r.example/mac.tar.gz"},
      {.name = "version under its other name",
       .document = {{"name", "v1.4.0"}, {"platforms", {{"linux-x86_64", linux_entry}}}},
       .version = "v1.4.0", .url = "https://r.example/linux.tar.gz"},
      {.name = "version wins over name",
       .document = {{"version", "1.5.0"}, {"name", "Spring release"}, {"platforms", {{"linux-x86_64", linux_entry}}}},
       .version = "1.5.0", .url = "https://r.example/linux.tar.gz"},
      {.name = "top-level address serves every system",
       .document = {{"version", "1.3.0"}, {"url", "https://r.example/all.tar.gz"}, {"signature", "YWxs"},
                    {"platforms", {{"linux-x86_64", linux_entry}}}},
       .version = "1.3.0", .url = "https://r.example/all.tar.gz"},
      {.name = "nothing for this system",
       .document = {{"version", "1.3.0"}, {"platforms", {{"darwin-aarch64", mac_entry}}}}, .version = "1.3.0"},
      {.name = "no platforms at all", .document = {{"version", "1.3.0"}}, .version = "1.3.0"},
      {.name = "top-level address without signature",
       .document = {{"version", "1.3.0"}, {"url", "https://r.example/all.tar.gz"},
                    {"platforms", {{"linux-x86_64", linux_entry}}}},
       .error = "no `signature`"},
      {.name = "entry without signature",
       .document = {{"version", "1.3.0"}, {"platforms", {{"linux-x86_64", {{"url", "https://r.example/l"}}}}}},
       .error = "no `signature`"},
      {.name = "entry with an empty signature",
       .document = {{"version", "1.3.0"},
                    {"platforms", {{"linux-x86_64", {{"url", "https://r.example/l"}, {"signature", ""}}}}}},
       .error = "no `signature`"},
      {.name = "entry without address",
       .document = {{"version", "1.3.0"}, {"platforms", {{"linux-x86_64", {{"signature", "c2ln"}}}}}},
       .error = "no `url`"},
      {.name = "unreadable date",
       .document = {{"version", "1.3.0"}, {"pub_date", "2024-05-01"}, {"platforms", {{"linux-x86_64", linux_entry}}}},
       .error = "pub_date"},
      {.name = "date of the wrong type", .document = {{"version", "1.3.0"}, {"pub_date", 20240501}}, .error = "pub_date"},
      {.name = "no version", .document = {{"notes", "x"}, {"platforms", {{"linux-x86_64", linux_entry}}}},
       .error = "no `version`"},
      {.name = "version that is not semantic", .document = {{"version", "1.3"}}, .error = "semantic version"},
      {.name = "notes of the wrong type", .document = {{"version", "1.3.0"}, {"notes", json::array()}}, .error = "notes"},
      {.name = "not an object", .document = json::array({1, 2}), .error = "not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manifest = parse_manifest(c.document, c.platform);
    // A refused manifest has no fields to compare, so such a case ends here.
    if (c.error) {
      // Stops the whole test, because the next line may read the error only when there is no
      // value.
      ASSERT_FALSE(manifest.has_value());
      // Matches part of the message, so the wording around the named field can change freely.
      EXPECT_NE(manifest.error().find(*c.error), std::string::npos) << manifest.error();
      continue;
    }
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    // The version is kept as it was written: "v1.4.0" keeps the v that ordering ignores.
    EXPECT_EQ(manifest->version_text, c.version);
    // Notes and date that the manifest leaves out are read as empty strings, which is what the
    // case defaults expect.
    EXPECT_EQ(manifest->notes, c.notes);
    EXPECT_EQ(manifest->pub_date, c.date);
    // Turns the archive into an optional address, so a missing archive compares equal to a case
    // without url and is not dereferenced.
    EXPECT_EQ(manifest->artifact ? std::optional(manifest->artifact->url) : std::nullopt, c.url);
  }
}

}  // namespace
}  // namespace emberwick::update
