// What keeping mods up to date decides without disk or network: mod file
// names, catalogue dates, which files have a newer version, what records
// gain, what an update plans to replace, and what a process remembers.

#include <gtest/gtest.h>

#include <thread>

#include "content/mod_updates.hpp"
#include "support/sha1.hpp"

namespace emberwick::content {
namespace {

using library::Json;

// Builds a catalogue version in memory. With no file name the version has no files at all, which
// lets the planning tests cover a version without a download. A checksum passed in is used exactly
// as given; leaving it out derives one from the file name.
CatalogueVersion version(std::string id, std::string project, std::string number, std::string date,
                         std::string file_name = "", std::optional<std::string> sha1 = std::nullopt) {
  CatalogueVersion v;
  v.id = std::move(id);
  v.project_id = std::move(project);
  v.version_number = std::move(number);
  v.date_published = std::move(date);
  if (!file_name.empty()) {
    CatalogueFile file;
    file.url = "https://files.example/" + v.id + "/" + file_name;
    file.filename = file_name;
    file.primary = true;
    // The digest is taken over the file name, not over any file's bytes. A test that knows the
    // name can therefore work out the expected checksum itself with sha1_hex, as the plan tests do
    // for alpha-2.0.jar.
    file.sha1 = sha1 ? *sha1 : sha1_hex(file_name);
    v.files.push_back(file);
  }
  return v;
}

CatalogueProject project(std::string id, std::string title, std::optional<std::string> icon) {
  CatalogueProject p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.icon_url = std::move(icon);
  return p;
}

// The three name rules are checked side by side because they are independent. A mod file needs an
// exact lower-case ".jar" ending, optionally followed by ".disabled", with something in front of
// it. The disabled check looks at the last ending only, so "sodium.disabled" is disabled without
// being a mod. enabled_name takes off one ".disabled" and returns other names unchanged.
TEST(ModUpdateNames, ModFilesAreJarsSwitchedOnOrOff) {
  struct Case {
    const char* name;
    bool mod;
    bool disabled;
    const char* enabled;
  };
  // The partly downloaded name "sodium.jar.part-12-abcdef" contains ".jar" but does not end with
  // it, so a search for the text anywhere in the name would wrongly count it as a mod.
  const Case cases[] = {
      {"sodium.jar", true, false, "sodium.jar"},
      {"sodium.jar.disabled", true, true, "sodium.jar"},
      {"a.jar.jar", true, false, "a.jar.jar"},
      {".jar", false, false, ".jar"},
      {".jar.disabled", false, true, ".jar"},
      {"sodium.zip", false, false, "sodium.zip"},
      {"sodium.jar.part-12-abcdef", false, false, "sodium.jar.part-12-abcdef"},
      {"sodium.disabled", false, true, "sodium"},
      {"sodium.JAR", false, false, "sodium.JAR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_mod_file_name(c.name), c.mod) << c.name;
    EXPECT_EQ(is_disabled_name(c.name), c.disabled) << c.name;
    EXPECT_EQ(enabled_name(c.name), c.enabled) << c.name;
  }
}

TEST(ModUpdateDates, CatalogueDatesBecomeMicrosecondsAndOtherTextsNone) {
  // One day in microseconds: 24 * 60 * 60 * 1,000,000 = 86,400,000,000.
  constexpr std::int64_t kDay = 86'400'000'000;
  struct Case {
    const char* text;
    std::optional<std::int64_t> micros;
  };
  // An offset is taken off to reach UTC: 02:00 at +02:00 is midnight on 2 January, and 22:30 at
  // -01:30 is the same instant, so both give kDay. Digits after the sixth are cut off, not
  // rounded: .1234567 gives 123,456. The rows without a value cover dates that do not exist, hour
  // 24, a missing zone, a space for the "T", a dot without digits, trailing text and an offset
  // without its colon.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-02T00:00:00.5Z", kDay + 500'000},
      {"1970-01-02T00:00:00.000001Z", kDay + 1},
      {"1970-01-02T00:00:00.1234567Z", kDay + 123'456},
      {"1970-01-02T02:00:00+02:00", kDay},
      {"1970-01-01T22:30:00-01:30", kDay},
      {"2024-02-29T00:00:00Z", 1'709'164'800'000'000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2023-13-01T00:00:00Z", std::nullopt},
      {"2023-01-01T24:00:00Z", std::nullopt},
      {"2023-01-01T00:00:00", std::nullopt},
      {"2023-01-01 00:00:00Z", std::nullopt},
      {"2023-01-01T00:00:00.Z", std::nullopt},
      {"2023-01-01T00:00:00Zjunk", std::nullopt},
      {"2023-01-01T00:00:00+0200", std::nullopt},
      {"", std::nullopt},
  };
  // Comparing optionals keeps the epoch, which is a valid 0, apart from a text that gives no time
  // at all.
  for (const auto& c : cases) EXPECT_EQ(published_time(c.text), c.micros) << c.text;
}

TEST(ModUpdateDates, ANewerVersionIsAnotherOnePublishedLater) {
  // Project and file list are the same for each pair, so only the id and the date can decide the
  // result.
  const auto at = [](const char* id, const char* date) { return version(id, "P", id, date); };
  // A plain text comparison would put "…33Z" after "…33.5Z".
  EXPECT_TRUE(is_newer_version(at("b", "2023-09-28T17:16:33.5Z"), at("a", "2023-09-28T17:16:33Z")));
  // The same pair the other way round: half a second earlier is not newer, so the two versions
  // cannot each count as an update of the other.
  EXPECT_FALSE(is_newer_version(at("b", "2023-09-28T17:16:33Z"), at("a", "2023-09-28T17:16:33.5Z")));
  EXPECT_FALSE(is_newer_version(at("a", "2024-01-01T00:00:00Z"), at("a", "2023-01-01T00:00:00Z")))
      << "the same version is never an update";
  // Equal instants are not enough even when the ids differ; the new version must be strictly
  // later.
  EXPECT_FALSE(is_newer_version(at("b", "2023-01-01T00:00:00Z"), at("a", "2023-01-01T00:00:00Z")));
  // 03:00 at +02:00 is 01:00 UTC, one hour after the other version. Comparing the instants, not
  // the local hours, is what counts here.
  EXPECT_TRUE(is_newer_version(at("b", "2023-01-01T03:00:00+02:00"), at("a", "2023-01-01T00:00:00Z")));
  EXPECT_TRUE(is_newer_version(at("b", "yesterday"), at("a", "2023-01-01T00:00:00Z")))
      << "an unreadable date leaves the ids to decide";
}

// Files of every kind the comparison meets, and what the catalogue says.
struct Folder {
  // Each file is a name with the digest of its bytes. The findings below are keyed by that digest,
  // never by the name, which is why alpha-2.jar stays unknown although its name looks familiar.
  std::vector<ModFile> files{
      {"alpha-1.jar", "a1hash"},            // a newer version exists
      {"beta-1.jar.disabled", "b1hash"},    // switched off, a newer version exists
      {"gamma-2.jar", "g2hash"},            // already the newest
      {"delta-9.jar", "d9hash"},            // newer than the newest for this game
      {"epsilon.jar", "e1hash"},            // no version for this game at all
      {"alpha-2.jar", "unknownhash"},       // named like a catalogue file, bytes unknown
  };
  // The current map says which version a file's bytes belong to, and the latest map which version
  // the catalogue offers for it. Gamma has the same id in both, delta's offer is a month older
  // than what is installed, and epsilon is missing from latest. Only the offered versions carry
  // files, since only those would be downloaded.
  ModFindings findings{
      .current = {{"a1hash", version("a1", "A", "1.0", "2023-01-01T00:00:00Z")},
                  {"b1hash", version("b1", "B", "1.0", "2023-01-01T00:00:00Z")},
                  {"g2hash", version("g2", "G", "2.0", "2023-03-01T00:00:00Z")},
                  {"d9hash", version("d9", "D", "9.0", "2023-09-01T00:00:00Z")},
                  {"e1hash", version("e1", "E", "1.0", "2023-01-01T00:00:00Z")}},
      .latest = {{"a1hash", version("a2", "A", "2.0", "2023-02-01T00:00:00Z", "alpha-2.0.jar")},
                 {"b1hash", version("b2", "B", "2.0", "2023-02-01T00:00:00Z", "beta-2.0.jar")},
                 {"g2hash", version("g2", "G", "2.0", "2023-03-01T00:00:00Z", "gamma-2.jar")},
                 {"d9hash", version("d8", "D", "8.0", "2023-08-01T00:00:00Z", "delta-8.jar")}},
  };
};

TEST(ModUpdateCheck, ListsNewerVersionsOnlyAndUnknownFilesUnguessed) {
  const Folder folder;
  // The last argument gives display names by file name. Beta is left out on purpose, to show the
  // fallback to its file name without the endings, "beta-1".
  const auto check = compare_mod_versions(folder.files, folder.findings, {{"alpha-1.jar", "Alpha"}});
  // A switched-off file is reported under its enabled name, with its state in "enabled". Gamma,
  // delta and epsilon appear in neither list: the catalogue knows them, but has nothing newer to
  // offer.
  EXPECT_EQ(check.to_json(), nlohmann::ordered_json::parse(R"({
    "updates": [
      {"fileName": "alpha-1.jar", "projectId": "A", "name": "Alpha", "currentVersion": "1.0",
       "newVersionId": "a2", "newVersion": "2.0", "enabled": true},
      {"fileName": "beta-1.jar", "projectId": "B", "name": "beta-1", "currentVersion": "1.0",
       "newVersionId": "b2", "newVersion": "2.0", "enabled": false}],
    "unknown": ["alpha-2.jar"]})"));
}

TEST(ModUpdateRecords, KnownFilesGainWhatTheirRecordsLackAndNothingElseChanges) {
  const Folder folder;
  // Three starting points: alpha's record has a name that is only its file name and no project id,
  // gamma's is complete with a name and icon of its own, and delta's belongs to project D but
  // names delta-8.jar while the folder holds delta-9.jar.
  Json mods = Json::parse(R"([
    {"id": "mrpack-alpha-1.jar", "name": "alpha-1", "version": "mrpack", "fileName": "alpha-1.jar",
     "source": "modrinth", "enabled": true},
    {"id": "modrinth-G", "name": "My Gamma", "version": "2.0", "fileName": "gamma-2.jar", "source": "modrinth",
     "sourceId": "G", "enabled": true, "iconUrl": "https://icons.example/mine.png"},
    {"id": "modrinth-D", "name": "Delta", "version": "8.0", "fileName": "delta-8.jar", "source": "modrinth",
     "sourceId": "D", "enabled": true}])");
  // Project D is left out although it is among those to describe, so the calls below must cope
  // with a project whose details did not arrive. Beta's project is there but has no icon.
  const std::map<std::string, CatalogueProject> projects{
      {"A", project("A", "Alpha", "https://icons.example/a.png")},
      {"B", project("B", "Beta", std::nullopt)},
      {"G", project("G", "Gamma", "https://icons.example/g.png")},
      {"E", project("E", "Epsilon", "https://icons.example/e.png")}};

  // Gamma's record is complete; delta's file has a project record already.
  EXPECT_EQ(projects_to_describe(mods, folder.files, folder.findings), (std::vector<std::string>{"A", "B", "D", "E"}));
  // Names are keyed by the name on disk, ".disabled" included. A recorded name such as "My Gamma"
  // wins over the catalogue's title, but "alpha-1", which merely repeats the file name, gives way
  // to "Alpha". Delta-9.jar gets no entry, because no record names that file and its project is
  // not in the map.
  EXPECT_EQ(mod_names(mods, folder.files, folder.findings, projects),
            (std::map<std::string, std::string>{{"alpha-1.jar", "Alpha"},
                                                {"beta-1.jar.disabled", "Beta"},
                                                {"epsilon.jar", "Epsilon"},
                                                {"gamma-2.jar", "My Gamma"}}));

  // The records are changed in place, and the result tells whether anything changed.
  ASSERT_TRUE(complete_mod_records(mods, folder.files, folder.findings, projects));
  // Alpha gains an icon and a project id but keeps its old id and its version "mrpack", so
  // whatever refers to the record by id still finds it. Files without a record get one at the end
  // of the list, under an id made from the project's. Beta's record stores the enabled name with
  // "enabled" false, and a null icon because its project is known to have none.
  EXPECT_EQ(mods, Json::parse(R"([
    {"id": "mrpack-alpha-1.jar", "name": "Alpha", "version": "mrpack", "fileName": "alpha-1.jar",
     "source": "modrinth", "enabled": true, "iconUrl": "https://icons.example/a.png", "sourceId": "A"},
    {"id": "modrinth-G", "name": "My Gamma", "version": "2.0", "fileName": "gamma-2.jar", "source": "modrinth",
     "sourceId": "G", "enabled": true, "iconUrl": "https://icons.example/mine.png"},
    {"id": "modrinth-D", "name": "Delta", "version": "8.0", "fileName": "delta-8.jar", "source": "modrinth",
     "sourceId": "D", "enabled": true},
    {"id": "modrinth-B", "name": "Beta", "version": "1.0", "fileName": "beta-1.jar", "source": "modrinth",
     "sourceId": "B", "enabled": false, "iconUrl": null},
    {"id": "modrinth-E", "name": "Epsilon", "version": "1.0", "fileName": "epsilon.jar", "source": "modrinth",
     "sourceId": "E", "enabled": true, "iconUrl": "https://icons.example/e.png"}])"))
      << "delta's second file gets no second record under its project's id; the unknown file gets none";
  // A second run over the same input must change nothing. Beta's null icon therefore does not
  // count as something still lacking.
  EXPECT_FALSE(complete_mod_records(mods, folder.files, folder.findings, projects)) << "nothing is left to add";
}

TEST(ModUpdateRecords, AnUpdatedRecordFollowsTheNewFileAndKeepsThePlayersChoices) {
  Json mods = Json::parse(R"([
    {"id": "modrinth-B", "name": "My Beta", "version": "1.0", "fileName": "beta-1.jar", "source": "modrinth",
     "sourceId": "B", "enabled": false}])");
  const auto b2 = version("b2", "B", "2.0", "2023-02-01T00:00:00Z", "beta-2.0.jar");
  const auto beta = project("B", "Beta", "https://icons.example/b.png");
  // The names passed in are those on disk, while the record holds "beta-1.jar", so the ".disabled"
  // ending must be ignored when looking for the record. Version and file name follow the update;
  // the player's name "My Beta" and the disabled state stay, and the missing icon is filled in.
  record_mod_update(mods, "beta-1.jar.disabled", "beta-2.0.jar.disabled", b2, &beta);
  // No record names alpha-1.jar, so one is added for the new file. Without project details its
  // name comes from the file name, and "iconUrl" is left out altogether, unlike the null written
  // for a project known to have no icon.
  record_mod_update(mods, "alpha-1.jar", "alpha-2.0.jar", version("a2", "A", "2.0", "", "alpha-2.0.jar"), nullptr);
  EXPECT_EQ(mods, Json::parse(R"([
    {"id": "modrinth-B", "name": "My Beta", "version": "2.0", "fileName": "beta-2.0.jar", "source": "modrinth",
     "sourceId": "B", "enabled": false, "iconUrl": "https://icons.example/b.png"},
    {"id": "modrinth-A", "name": "alpha-2.0", "version": "2.0", "fileName": "alpha-2.0.jar", "source": "modrinth",
     "sourceId": "A", "enabled": true}])"));
}

// A settled file cut down to what the plan tests compare. Only the start of the error is kept,
// enough to tell the reasons apart without fixing the full wording.
struct Outcome {
  std::string file_name;
  bool ok;
  std::optional<std::string> error_start;
};

// Keeps the order of the plan's settled files, so the comparisons below check that order too. An
// error shorter than twenty characters would be kept whole, and a missing one stays missing.
std::vector<Outcome> settled_of(const UpdatePlan& plan) {
  std::vector<Outcome> out;
  for (const auto& s : plan.settled)
    out.push_back({s.file_name, s.ok, s.error ? std::optional(s.error->substr(0, 20)) : std::nullopt});
  return out;
}

// Comparing two vectors of outcomes, as EXPECT_EQ does below, needs this operator for their
// elements.
bool operator==(const Outcome& a, const Outcome& b) {
  return a.file_name == b.file_name && a.ok == b.ok && a.error_start == b.error_start;
}

// GoogleTest finds this function through the namespace of Outcome, so it has to stay beside the
// struct. Without it a failed comparison would show raw bytes in place of names and reasons.
void PrintTo(const Outcome& o, std::ostream* out) {
  *out << o.file_name << (o.ok ? " ok" : " failed") << (o.error_start ? ": " + *o.error_start : "");
}

TEST(ModUpdatePlan, EveryUpdatableFileWhenNoneAreNamedWithDisabledOnesStayingDisabled) {
  const Folder folder;
  // Passing no list at all asks for every file that has an update. Files without one are then
  // passed over silently, which is why settled is empty; the next test shows that a file named by
  // the caller gets an answer instead.
  const auto plan = plan_mod_updates(folder.files, folder.findings, std::nullopt, {});
  // This has to be an ASSERT: the lines below index the vector, and going on with fewer entries
  // would read past its end.
  ASSERT_EQ(plan.updates.size(), 2u);
  EXPECT_TRUE(plan.settled.empty());
  EXPECT_EQ(plan.updates[0].file_name, "alpha-1.jar");
  EXPECT_EQ(plan.updates[0].new_file_name, "alpha-2.0.jar");
  EXPECT_EQ(plan.updates[0].sha1, sha1_hex("alpha-2.0.jar"));
  EXPECT_EQ(plan.updates[0].url, "https://files.example/a2/alpha-2.0.jar");
  EXPECT_EQ(plan.updates[1].file_name, "beta-1.jar.disabled");
  // The ".disabled" ending of the old file is carried over to the catalogue's name, so an update
  // does not switch a mod back on.
  EXPECT_EQ(plan.updates[1].new_file_name, "beta-2.0.jar.disabled");
}

TEST(ModUpdatePlan, NamedFilesThatCannotBeReplacedAreSettledWithTheirReason) {
  Folder folder;
  folder.files.push_back({"noname.jar", "nnhash"});
  folder.files.push_back({"nosum.jar", "nshash"});
  folder.files.push_back({"escape.jar", "eshash"});
  folder.files.push_back({"nofile.jar", "nfhash"});
  // Each installed version here is its own project, named by its id, so the four extra files
  // cannot affect one another.
  const auto at = [](const char* id, const char* date) { return version(id, id, "1", date); };
  folder.findings.current["nnhash"] = at("n1", "2023-01-01T00:00:00Z");
  folder.findings.current["nshash"] = at("s1", "2023-01-01T00:00:00Z");
  folder.findings.current["eshash"] = at("x1", "2023-01-01T00:00:00Z");
  folder.findings.current["nfhash"] = at("f1", "2023-01-01T00:00:00Z");
  // The catalogue's file name decides where a download would land. A name with a separator, and
  // the ".." used further down, must be refused before any path is built from it.
  folder.findings.latest["nnhash"] = version("n2", "n1", "2", "2023-02-01T00:00:00Z", "bad/name.jar");
  folder.findings.latest["nshash"] = version("s2", "s1", "2", "2023-02-01T00:00:00Z", "nosum-2.jar", "");
  folder.findings.latest["eshash"] = version("x2", "x1", "2", "2023-02-01T00:00:00Z", "..");
  // Without a file name the helper leaves the version's file list empty, so there is nothing to
  // download.
  folder.findings.latest["nfhash"] = version("f2", "f1", "2", "2023-02-01T00:00:00Z");

  // Beta is named first by its enabled name and last by its name on disk. Both must lead to the
  // same file and give a single update.
  const std::vector<std::string> wanted{"beta-1.jar",  "gamma-2.jar", "missing.jar", "alpha-2.jar", "noname.jar",
                                        "nosum.jar",   "escape.jar",  "nofile.jar",  "beta-1.jar.disabled"};
  const auto plan = plan_mod_updates(folder.files, folder.findings, wanted, {});
  ASSERT_EQ(plan.updates.size(), 1u) << "beta, named both ways, is replaced once";
  EXPECT_EQ(plan.updates[0].file_name, "beta-1.jar.disabled");
  // Answers come in the order the files were asked for. Gamma is already at the newest version,
  // which counts as success without an error; alpha-2.jar is in the folder but its digest is
  // unknown, a different reason from missing.jar, which is not there at all.
  EXPECT_EQ(settled_of(plan), (std::vector<Outcome>{{"gamma-2.jar", true, std::nullopt},
                                                    {"missing.jar", false, "No mod file \"missing"},
                                                    {"alpha-2.jar", false, "The catalogue does n"},
                                                    {"noname.jar", false, "The catalogue's file"},
                                                    {"nosum.jar", false, "The catalogue gives "},
                                                    {"escape.jar", false, "The catalogue's file"},
                                                    {"nofile.jar", false, "Version 2 has no fil"}}));
}

TEST(ModUpdatePlan, ANewFileNeverTakesTheNameOfAnotherFile) {
  const std::string alpha2 = sha1_hex("alpha-2.0.jar");
  // Extra files are mods with known digests; present lists every name taken in the folder, mod or
  // not. Planned says whether the update goes ahead, and present_already whether the new file is
  // found in place.
  struct Case {
    const char* what;
    std::vector<ModFile> extra;
    std::set<std::string> present;
    bool planned;
    bool present_already;
  };
  // In the last row the file under the new name has the very digest the catalogue gives, so the
  // update goes ahead and is marked as present. In the row before it the name is taken but no
  // digest is known for it, so it is treated as someone else's file.
  const Case cases[] = {
      {"a free name", {}, {"alpha-1.jar"}, true, false},
      {"a file of other bytes", {{"alpha-2.0.jar", "otherhash"}}, {"alpha-1.jar", "alpha-2.0.jar"}, false, false},
      {"a file that is not a mod", {}, {"alpha-1.jar", "alpha-2.0.jar"}, false, false},
      {"the new file itself", {{"alpha-2.0.jar", alpha2}}, {"alpha-1.jar", "alpha-2.0.jar"}, true, true},
  };
  for (const auto& c : cases) {
    // A fresh folder for each row, so that one row's extra files do not leak into the next.
    Folder folder;
    for (const auto& file : c.extra) folder.files.push_back(file);
    const auto plan = plan_mod_updates(folder.files, folder.findings, std::vector<std::string>{"alpha-1.jar"}, c.present);
    EXPECT_EQ(plan.updates.size(), c.planned ? 1u : 0u) << c.what;
    if (plan.updates.size() == 1) {
      EXPECT_EQ(plan.updates[0].present, c.present_already) << c.what;
    }
    if (!c.planned) {
      ASSERT_EQ(plan.settled.size(), 1u) << c.what;
      EXPECT_EQ(plan.settled[0].error, "Another file named \"alpha-2.0.jar\" is already in the mods folder") << c.what;
    }
  }

  // A file replaced by one of the same name is overwritten in place.
  Folder same;
  same.findings.latest["a1hash"] = version("a2", "A", "2.0", "2023-02-01T00:00:00Z", "alpha-1.jar");
  const auto plan = plan_mod_updates(same.files, same.findings, std::vector<std::string>{"alpha-1.jar"},
                                     {"alpha-1.jar"});
  ASSERT_EQ(plan.updates.size(), 1u);
  EXPECT_EQ(plan.updates[0].new_file_name, "alpha-1.jar");
  // The name is taken, but by the old bytes with digest a1hash, so the new file does not count as
  // present.
  EXPECT_FALSE(plan.updates[0].present);

  // Two old files of one project cannot both become the same new file.
  Folder twice;
  twice.files.push_back({"alpha-0.jar", "a0hash"});
  twice.findings.current["a0hash"] = version("a0", "A", "0.9", "2022-01-01T00:00:00Z");
  // Both old files now lead to the same new version, and so to the same target name,
  // alpha-2.0.jar.
  twice.findings.latest["a0hash"] = twice.findings.latest["a1hash"];
  // The set of present names is empty, so the clash can only be noticed between the planned
  // updates themselves. Alpha-1.jar, first in both the folder and the request, gets the name and
  // alpha-0.jar is refused.
  const auto both = plan_mod_updates(twice.files, twice.findings, std::vector<std::string>{"alpha-1.jar", "alpha-0.jar"},
                                     {});
  ASSERT_EQ(both.updates.size(), 1u);
  EXPECT_EQ(settled_of(both), (std::vector<Outcome>{{"alpha-0.jar", false, "Another mod file is "}}));
}

TEST(ModUpdateMemory, FindingsServeOnlyTheSameQuestionWhileRecent) {
  ModUpdateMemory memory;
  ModFindings findings;
  findings.current["h1"] = version("v1", "P", "1", "");
  // The question is kept with the answer. Two digests were asked about but only h1 was found, and
  // h2 must still count as asked: otherwise each file unknown to the catalogue would cause a new
  // request every time.
  memory.keep_findings("inst", {"1.20.1", {"fabric"}, {"h1", "h2"}}, findings);

  EXPECT_TRUE(memory.findings("inst", "1.20.1", {"fabric"}, {"h1", "h2"}));
  EXPECT_TRUE(memory.findings("inst", "1.20.1", {"fabric"}, {"h2"})) << "fewer files were all asked about";
  EXPECT_FALSE(memory.findings("inst", "1.20.1", {"fabric"}, {"h1", "h3"})) << "a file not asked about";
  EXPECT_FALSE(memory.findings("inst", "1.20.2", {"fabric"}, {"h1"})) << "another game version";
  // The loaders have to match as a whole; a list that merely contains the remembered one is
  // another question, since its answer could include other versions.
  EXPECT_FALSE(memory.findings("inst", "1.20.1", {"quilt", "fabric"}, {"h1"})) << "other loaders";
  EXPECT_FALSE(memory.findings("other", "1.20.1", {"fabric"}, {"h1"}));
  memory.forget_findings("inst");
  EXPECT_FALSE(memory.findings("inst", "1.20.1", {"fabric"}, {"h1"}));

  ModUpdateMemory brief(std::chrono::seconds(0));
  brief.keep_findings("inst", {"1.20.1", {"fabric"}, {"h1"}}, findings);
  // With a lifetime of zero, the short wait makes sure the clock has moved on before the findings
  // are asked for.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(brief.findings("inst", "1.20.1", {"fabric"}, {"h1"})) << "old findings are asked again";

  const FileIdentity identity{1, 2, 3, 4};
  // Digests are stored by folder and file name but looked up by full path, so "/mods" and "a.jar"
  // answer for "/mods/a.jar". One is given back only if all four numbers of the file's identity
  // still match; a single difference means the file must be hashed again.
  memory.keep_digests("/mods", {{"a.jar", {identity, "digest"}}});
  EXPECT_EQ(memory.digest("/mods/a.jar", identity), "digest");
  EXPECT_EQ(memory.digest("/mods/a.jar", FileIdentity{1, 2, 3, 5}), std::nullopt) << "touched since";
  EXPECT_EQ(memory.digest("/other/a.jar", identity), std::nullopt);
}

}  // namespace
}  // namespace emberwick::content
