/*
 * Plays a mod catalogue and its file host on two test HTTP servers, from one fixed list of
 * projects. The list is built first, and building it already puts the files that the modpacks name
 * on the file server; then icons and release files are served, and the API server gets its routes
 * for version lists, searches, project reads and digest lookups. Releases are turned into JSON in
 * one place, so their addresses, sizes and digests agree between routes. The handlers keep copies
 * of the list but only references to the servers, which must outlive them. A few control routes
 * let a test read the recorded requests and slow the answers.
 */
#include "catalogue.hpp"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/content_support.hpp"
#include "support/sha1.hpp"
#include "support/zip_builder.hpp"

namespace emberwick::e2e {
namespace {

using nlohmann::json;
namespace t = emberwick::testing;

// Another project a release needs ("required") or works with ("optional").
struct Dependency {
  // The id of another entry in the project list, not its slug.
  std::string project_id;
  std::string type;
};

// Filled by position in mod_release, resource_pack_release and the lists in projects(), so the
// order of the fields matters.
struct Release {
  std::string id;
  // Only shown, never compared: which release is newer follows from its place in the project's
  // list.
  std::string number;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  // The file as the version list names it; an empty body leaves the address
  // unserved, so its download fails.
  std::string file_name;
  // Size and SHA-1 in the version list are computed from these bytes. An empty body is also left
  // out of the digest lookup.
  std::string body;
  std::vector<Dependency> dependencies;
  // Filled in from the release's place in its project's list.
  std::string published;
};

// Filled by position, like Release. The releases must be listed newest first, since both the dates
// given to them and the search for an update go by that order.
struct Project {
  std::string id;
  std::string slug;
  std::string title;
  std::string author;
  std::string description;
  std::string type;
  // Holds loader names beside the topics, because a search facet such as "categories:fabric" is
  // looked up here and not in the releases.
  std::vector<std::string> categories;
  // The game versions that search facets see, kept apart from those of the releases: Chunk Scout
  // has a build for 1.19.4 that is not listed here. It must not be empty, as search_hit takes the
  // last entry.
  std::vector<std::string> versions;
  long downloads;
  long follows;
  // Both times are UTC text in one fixed-width form, so comparing them as strings orders them by
  // time.
  std::string created;
  std::string modified;
  // A file name among the icon fixtures. When empty, no icon is served and the answers give null
  // for its address.
  std::string icon;
  std::vector<Release> releases;
};

// A mod jar that names itself, so every file and digest differs.
std::string mod_jar(const std::string& id, const std::string& version) {
  return t::make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                      {"fabric.mod.json",
                       json{{"schemaVersion", 1}, {"id", id}, {"version", version}}.dump()}});
}

// The file is named after slug and number, as in chunk-scout-1.3.92.jar, and the jar inside calls
// itself by the slug rather than by the catalogue's id. The publishing time stays empty until
// projects() fills it in.
Release mod_release(const std::string& id, const std::string& slug, const std::string& number,
                    std::vector<std::string> game_versions, std::vector<std::string> loaders,
                    std::vector<Dependency> dependencies = {}) {
  const std::string file = slug + "-" + number + ".jar";
  return {id, number, std::move(game_versions), std::move(loaders), file, mod_jar(slug, number),
          std::move(dependencies), ""};
}

// A resource pack archive of about `size` bytes: its pack.mcmeta and a
// filler that does not compress, so the size the catalogue gives is real.
Release resource_pack_release(const std::string& id, const std::string& name, const std::string& number,
                              std::vector<std::string> game_versions, std::size_t size) {
  std::string filler(size, '\0');
  // A xorshift generator: the start must not be zero, or every later state would be zero too and
  // the filler would compress to almost nothing. The fixed start gives the same bytes, and so the
  // same digest, on each run.
  std::uint32_t state = 2463534242u;
  for (char& c : filler) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state & 0xff);
  }
  const std::string zip = t::make_zip(
      {{"pack.mcmeta", json{{"pack", {{"pack_format", 34}, {"description", name + " " + number}}}}.dump()},
       {"assets/minecraft/textures/filler.bin", filler}});
  // Resource packs carry "minecraft" as their loader, so a loader filter for "fabric" leaves them
  // out.
  return {id, number, std::move(game_versions), {"minecraft"}, name + "-" + number + ".zip", zip, {}, ""};
}

// A .mrpack built from a real published index, every file it names served
// from `files` under its own path with its digest rewritten.
std::string modpack_archive(t::HttpServer& files, const std::string& index_fixture) {
  json index = t::fixture_json("modrinth/" + index_fixture);
  // Must come before the archive is made, because it changes the index in place; an archive packed
  // earlier would hold the digests of the published files instead of those served here.
  t::serve_index_files(files, index);
  return t::make_mrpack(index);
}

// One release of a small Fabric pack made here, so that its two versions
// differ in just the ways an update must handle: a mod kept, a mod replaced
// by a newer file, a mod added, and two configuration files changed.
std::string trail_pack(t::HttpServer& files, const std::string& number, const std::vector<std::string>& mods,
                       const std::string& loader, const std::string& lanterns, const std::string& colours) {
  json index{{"formatVersion", 1},
             {"game", "minecraft"},
             {"versionId", number},
             {"name", "Ember Trail"},
             {"files", json::array()},
             {"dependencies", {{"minecraft", "1.20.1"}, {"fabric-loader", loader}}}};
  // The entries are written without digests, so the index is complete only once serve_index_files
  // below has gone over it.
  for (const std::string& mod : mods)
    index["files"].push_back({{"path", "mods/" + mod},
                              {"env", {{"client", "required"}, {"server", "required"}}},
                              {"downloads", {"https://cdn.example/data/trail/" + mod}},
                              {"fileSize", 1}});
  t::serve_index_files(files, index);
  // `lanterns` is just the value of one setting, while `colours` is the whole text of its file,
  // line ends included.
  return t::make_mrpack(index, {{"overrides/config/trail.toml", "lanterns = " + lanterns + "\n"},
                                {"overrides/config/trail-colours.toml", colours}});
}

// The modpack builders called on the way serve their files from `files`, so this does more than
// return a list. The order of the list is also the order of a search that asks for no sorting.
std::vector<Project> projects(t::HttpServer& files) {
  std::vector<Project> all;
  // Mods. The first two are the ones the flows install: the Fabric API the
  // launcher adds to every Fabric instance, and a world-generation helper
  // with three builds for 1.20.1 and one for 1.21.1.
  all.push_back({"P7dR8mSH", "fabric-api", "Fabric API", "fabric-team",
                 "Core hooks and shared interfaces that most Fabric mods build on.", "mod",
                 {"fabric", "library"}, {"1.20.1", "1.20.2"}, 9'124'511, 21'340,
                 "2019-04-27T12:00:00Z", "2024-11-30T08:12:00Z", "",
                 {{"tFw0iWAk", "0.92.2+1.20.1", {"1.20.1"}, {"fabric"}, "fabric-api-0.92.2+1.20.1.jar",
                   t::make_zip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n"},
                                {"fabric.mod.json", json{{"schemaVersion", 1}, {"id", "fabric-api"},
                                                         {"name", "Fabric API"}, {"version", "0.92.2+1.20.1"}}
                                                        .dump()}}),
                   {},
                   ""}}});
  // For 1.20.1 on Fabric the newest fit is 1.3.146: 1.4.16 stands above it but is for 1.21 and
  // 1.21.1 only. Quilt is offered by 1.3.38 alone.
  all.push_back({"fALzjamp", "chunk-scout", "Chunk Scout", "pregen-works",
                 "Generates the world ahead of the players so exploring never stutters.", "mod",
                 {"fabric", "utility", "worldgen"}, {"1.20.1", "1.21", "1.21.1"}, 2'480'000, 5'210,
                 "2020-06-01T10:00:00Z", "2024-10-02T16:40:00Z", "chunk-scout.png",
                 {mod_release("dPliWter", "chunk-scout", "1.4.16", {"1.21", "1.21.1"}, {"fabric"}),
                  mod_release("cS3b1201", "chunk-scout", "1.3.146", {"1.20.1", "1.20"}, {"fabric"}),
                  mod_release("cS3b0920", "chunk-scout", "1.3.92", {"1.20.1"}, {"fabric"}),
                  mod_release("cS3b0380", "chunk-scout", "1.3.38", {"1.20.1", "1.19.4"}, {"fabric", "quilt"})}});
  all.push_back({"lumen01a", "lumen", "Lumen", "glowsmith",
                 "Held torches and glowing items light up the blocks around you.", "mod",
                 {"fabric", "decoration"}, {"1.20.1", "1.20.4"}, 845'300, 3'020, "2021-02-11T09:00:00Z",
                 "2024-08-19T11:00:00Z", "lumen.png",
                 {mod_release("lum0521a", "lumen", "2.5.1", {"1.20.1"}, {"fabric"})}});
  // Its only file is missing from the file host.
  Release missing = mod_release("pth0002b", "pathways", "0.2.0", {"1.20.1"}, {"fabric", "quilt"});
  // The file name stays, so the version list still gives an address and an installation gets as
  // far as the download before it fails.
  missing.body.clear();
  all.push_back({"pathw0ys", "pathways", "Pathways", "roadworks",
                 "Paths and roads that speed up whoever walks on them.", "mod",
                 {"fabric", "quilt", "transportation"}, {"1.20.1"}, 61'200, 880, "2022-05-05T05:00:00Z",
                 "2024-03-03T03:00:00Z", "pathways.png", {missing}});
  // The one mod here without a Fabric build; a search or version list narrowed to Fabric leaves it
  // out.
  all.push_back({"hearth99", "hearth", "Hearth", "kitchen-crew",
                 "Cooking pots, stews and a proper kitchen for the long winters.", "mod", {"forge", "food"},
                 {"1.20.1"}, 999, 40, "2023-01-01T00:00:00Z", "2023-06-06T06:00:00Z", "hearth.png",
                 {mod_release("hrt0100a", "hearth", "1.0.0", {"1.20.1"}, {"forge"})}});
  all.push_back({"stackw1s", "stackwise", "Stackwise", "tidy-folk",
                 "Sorts chests and inventories with a single key press.", "mod", {"fabric", "storage"},
                 {"1.20.1"}, 12'400, 310, "2022-09-09T09:00:00Z", "2024-01-15T15:00:00Z", "",
                 {mod_release("stk0310a", "stackwise", "3.1.0", {"1.20.1"}, {"fabric"})}});
  all.push_back({"arcana0l", "arcana-lite", "Arcana Lite", "rune-circle",
                 "A small school of magic with wands, runes and a spell book.", "mod", {"fabric", "magic"},
                 {"1.20.1"}, 310'000, 2'700, "2021-10-10T10:00:00Z", "2024-09-09T09:00:00Z", "",
                 {mod_release("arc0700a", "arcana-lite", "0.7.0", {"1.20.1"}, {"fabric"})}});
  // A mod that brings others along: it requires a library, which in its
  // build for 1.20.1 requires another, and a library that has nothing for
  // 1.20.1; the mod it only works with stays out. The first library's
  // older build for 1.20.1 requires nothing, so updating it adds a mod.
  all.push_back({"skyBcn01", "skyward-beacons", "Skyward Beacons", "lightkeepers",
                 "Beacons that guide you home across the sky.", "mod", {"fabric", "utility"}, {"1.20.1"}, 98'000,
                 1'400, "2023-03-14T00:00:00Z", "2024-11-11T00:00:00Z", "",
                 {mod_release("skb0210a", "skyward-beacons", "2.1.0", {"1.20.1"}, {"fabric"},
                              {{"glwCore1", "required"}, {"lumen01a", "optional"}, {"bearng01", "required"}})}});
  // Filtered for 1.20.1 the list starts at 3.1.0, which brings thrdWrk1 with it; an instance that
  // holds 3.0.2 has no need of that project until it updates.
  all.push_back({"glwCore1", "glowcore", "Glowcore", "lightkeepers",
                 "Shared light and particle code for the lightkeepers' mods.", "mod", {"fabric", "library"},
                 {"1.20.1", "1.21.1"}, 410'000, 600, "2022-02-02T00:00:00Z", "2024-11-10T00:00:00Z", "",
                 {mod_release("glc0400a", "glowcore", "4.0.0", {"1.21.1"}, {"fabric"}, {{"thrdWrk1", "required"}}),
                  mod_release("glc0310a", "glowcore", "3.1.0", {"1.20.1"}, {"fabric"}, {{"thrdWrk1", "required"}}),
                  mod_release("glc0302a", "glowcore", "3.0.2", {"1.20.1"}, {"fabric"})}});
  all.push_back({"thrdWrk1", "threadwork", "Threadwork", "lightkeepers",
                 "Runs slow work off the game's main thread for the mods that ask.", "mod", {"fabric", "library"},
                 {"1.20.1", "1.21.1"}, 380'000, 450, "2022-01-01T00:00:00Z", "2024-09-01T00:00:00Z", "",
                 {mod_release("thr0120a", "threadwork", "1.2.0", {"1.20.1", "1.21.1"}, {"fabric"})}});
  // Asked for 1.20.1, its version list is an empty array and not an error, which is how a required
  // mod without a fitting build looks to the launcher.
  all.push_back({"bearng01", "bearings", "Bearings", "lightkeepers",
                 "Compass headings and map markers other mods draw on.", "mod", {"fabric", "library"}, {"1.21.1"},
                 52'000, 90, "2024-07-07T00:00:00Z", "2024-10-01T00:00:00Z", "",
                 {mod_release("brg0100a", "bearings", "1.0.0", {"1.21.1"}, {"fabric"})}});

  // Resource packs: one with builds for 1.21.1 and 1.20.1, one whose file is
  // missing from the file host, one for an older game only.
  all.push_back({"crispRP1", "crisp-textures", "Crisp Textures", "pixel-mill",
                 "Sharper blocks and items that keep the look of the original game.", "resourcepack",
                 {"minecraft", "16x", "realistic"}, {"1.20.1", "1.21", "1.21.1"}, 3'210'000, 8'800,
                 "2019-08-08T00:00:00Z", "2024-12-01T00:00:00Z", "lumen.png",
                 {resource_pack_release("crp211a", "Crisp-Textures", "2.1.1", {"1.21.1", "1.21"}, 53'000),
                  resource_pack_release("crp204a", "Crisp-Textures", "2.0.4", {"1.21.1"}, 2'400'000),
                  resource_pack_release("crp190a", "Crisp-Textures", "1.9.0", {"1.20.1"}, 40'000)}});
  // The archive is built only to get the usual file name; its bytes are dropped on the next line,
  // as with Pathways above.
  Release missing_pack = resource_pack_release("emb100a", "Ember-Glow", "1.0.0", {"1.21.1"}, 900);
  missing_pack.body.clear();
  all.push_back({"emberRP1", "ember-glow", "Ember Glow", "glowsmith",
                 "Warm light on lava, torches and everything that burns.", "resourcepack",
                 {"minecraft", "32x", "decoration"}, {"1.21.1"}, 71'400, 640, "2024-02-02T00:00:00Z",
                 "2024-10-10T00:00:00Z", "", {missing_pack}});
  all.push_back({"retroRP1", "retro-tiles", "Retro Tiles", "pixel-mill",
                 "The blocks as they looked in the first years.", "resourcepack", {"minecraft", "16x"},
                 {"1.20.1"}, 505'000, 2'100, "2020-03-03T00:00:00Z", "2023-03-03T00:00:00Z", "",
                 {resource_pack_release("ret100a", "Retro-Tiles", "1.0.0", {"1.20.1"}, 30'000)}});

  // Modpacks, each released as an archive of a real published index.
  all.push_back({"pk128mbA", "128mbpack", "128MB Pack", "4194304",
                 "A light Fabric pack that runs the game in 128 MB of memory.", "modpack",
                 {"fabric", "optimization"}, {"1.20.2"}, 15'300, 410, "2023-10-01T00:00:00Z",
                 "2023-11-20T00:00:00Z", "pack-128.png",
                 {{"xR4pack1", "0.0.1a", {"1.20.2"}, {"fabric"}, "128mbpack-0.0.1a.mrpack",
                   modpack_archive(files, "128mbpack-0.0.1a.modrinth.index.json"), {}, ""}}});
  all.push_back({"pudd1ng0", "vanilla-pudding", "Vanilla Pudding", "EliSauder",
                 "The game as you know it, with a hundred and seventy small improvements.", "modpack",
                 {"forge", "adventure"}, {"1.20.1"}, 48'700, 1'150, "2023-07-07T00:00:00Z",
                 "2024-02-02T00:00:00Z", "pack-pudding.png",
                 {{"pdg1b5xx", "1.0.0-beta5", {"1.20.1"}, {"forge"}, "vanilla-pudding-1.0.0-beta5.mrpack",
                   modpack_archive(files, "vanilla-pudding-1.0.0-beta5.modrinth.index.json"), {}, ""}}});
  // Two releases, the newer listed first; an instance made from the older
  // one is offered the newer.
  all.push_back({"emTrail1", "ember-trail", "Ember Trail", "lantern-folk",
                 "A lantern-lit Fabric pack for long walks, updated now and then.", "modpack", {"fabric"},
                 {"1.20.1"}, 800, 9, "2024-05-05T00:00:00Z", "2024-11-27T00:00:00Z", "",
                 {{"trl11aaa", "1.1.0", {"1.20.1"}, {"fabric"}, "ember-trail-1.1.0.mrpack",
                   trail_pack(files, "1.1.0", {"trail-core-1.0.jar", "trail-extras-1.1.jar", "trail-maps-1.0.jar"},
                              "0.16.0", "6", "ember\nash\n"),
                   {}, ""},
                  {"trl10aaa", "1.0.0", {"1.20.1"}, {"fabric"}, "ember-trail-1.0.0.mrpack",
                   trail_pack(files, "1.0.0", {"trail-core-1.0.jar", "trail-extras-1.0.jar"}, "0.15.11", "4",
                              "ember\n"),
                   {}, ""}}});
  // Listed, but never released.
  all.push_back({"brok3npk", "hollow-pack", "Hollow Pack", "nobody",
                 "A pack whose author never published a version.", "modpack", {"fabric"}, {"1.20.1"},
                 1'020, 12, "2024-04-04T00:00:00Z", "2024-04-04T00:00:00Z", "", {}});

  // The launcher takes a version for newer only when it was published
  // later, so each release is dated a day before the one listed above it.
  for (Project& project : all)
    for (std::size_t i = 0; i < project.releases.size(); ++i)
      project.releases[i].published = "2024-11-" + std::to_string(28 - i) + "T12:00:00.000000Z";
  // Chunk Scout's four releases thus run from the 28th for 1.4.16 to the 25th for 1.3.38. The day
  // keeps two digits for up to 19 releases in a project, which the comparison of dates as text
  // relies on.
  return all;
}

// Binary mode keeps image bytes unchanged. A file that cannot be opened reads as an empty string,
// without an error.
std::string read_binary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The parameters of a query string, with "+" read as a space as forms send it.
std::map<std::string, std::string> query_params(const std::string& query) {
  // A name given twice keeps its last value, and a field without "=" is dropped: "a=&b" yields
  // only "a", with an empty value.
  std::map<std::string, std::string> params;
  std::size_t start = 0;
  while (start < query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string field = query.substr(start, end - start);
    // Done before the percent decoding, so that an escaped plus survives: "1%2B2+3" becomes "1+2
    // 3". The other way round, both would end up as spaces.
    std::replace(field.begin(), field.end(), '+', ' ');
    const auto equals = field.find('=');
    if (equals != std::string::npos)
      params[t::percent_decode(field.substr(0, equals))] = t::percent_decode(field.substr(equals + 1));
    start = end + 1;
  }
  return params;
}

// Tells a missing parameter from an unusable one. Missing gives nullopt, which admits() takes as
// no filter; text that is not a JSON list gives an empty list, which admits nothing. Entries that
// are not strings are skipped.
std::optional<std::vector<std::string>> json_list(const std::map<std::string, std::string>& params,
                                                  const std::string& name) {
  const auto found = params.find(name);
  if (found == params.end()) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value that fails the is_array
  // test below.
  const json values = json::parse(found->second, nullptr, false);
  std::vector<std::string> out;
  if (values.is_array())
    for (const json& value : values)
      if (value.is_string()) out.push_back(value.get<std::string>());
  return out;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// One shared value is enough: a filter of 1.20.1 and 1.20.4 admits a release for 1.20.1 and 1.20.
// No filter admits everything, an empty one nothing.
bool admits(const std::optional<std::vector<std::string>>& filter, const std::vector<std::string>& values) {
  if (!filter) return true;
  return std::any_of(filter->begin(), filter->end(), [&](const std::string& v) { return contains(values, v); });
}

std::string lower(std::string text) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes outside ASCII can be as plain char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One facet condition, "key:value", as the real search reads it.
bool meets(const Project& project, const std::string& condition) {
  // Splits at the first colon. A condition without one, or with a key not handled below, is not
  // met, so a facet this catalogue does not know narrows the result instead of being ignored.
  const auto colon = condition.find(':');
  if (colon == std::string::npos) return false;
  const std::string key = condition.substr(0, colon);
  const std::string value = condition.substr(colon + 1);
  if (key == "versions") return contains(project.versions, value);
  if (key == "categories") return contains(project.categories, value);
  if (key == "project_type") return project.type == value;
  if (key == "project_id") return project.id == value;
  return false;
}

// The outer list joins its inner lists with "and", each inner list its
// conditions with "or".
bool matches(const Project& project, const json& facets) {
  // Facets that did not parse arrive here as a discarded value and restrict nothing, just as an
  // empty list does. An empty inner list, in contrast, can never be met.
  if (!facets.is_array()) return true;
  // With [["categories:fabric","categories:quilt"],["versions:1.20.1"]] Lumen passes both groups,
  // while Hearth, a Forge mod, already fails the first.
  for (const json& any_of : facets) {
    if (!any_of.is_array()) return false;
    bool met = false;
    for (const json& condition : any_of) met = met || (condition.is_string() && meets(project, condition.get<std::string>()));
    if (!met) return false;
  }
  return true;
}

// The latest_version given here is a game version, the last one in the project's list, and not the
// number of a release. Several other fields are the same for all projects.
json search_hit(const Project& project, const t::HttpServer& files) {
  return {{"project_id", project.id},
          {"project_type", project.type},
          {"slug", project.slug},
          {"author", project.author},
          {"title", project.title},
          {"description", project.description},
          {"categories", project.categories},
          {"display_categories", project.categories},
          {"versions", project.versions},
          {"downloads", project.downloads},
          {"follows", project.follows},
          {"icon_url", project.icon.empty() ? json(nullptr) : json(files.url("/icons/" + project.icon))},
          {"date_created", project.created},
          {"date_modified", project.modified},
          {"latest_version", project.versions.back()},
          {"license", "MIT"},
          {"client_side", "required"},
          {"server_side", "optional"},
          {"gallery", json::array()},
          {"featured_gallery", nullptr},
          {"color", nullptr}};
}

// Filters first, then sorts, then cuts out the page asked for, so that the total and the order
// cover all matches and not just one page.
json search_answer(const std::vector<Project>& all, const std::map<std::string, std::string>& params,
                   const t::HttpServer& files) {
  // Returns a copy of the string, so the result does not depend on the temporary fallback passed
  // in.
  const auto param = [&](const std::string& name, const std::string& fallback) {
    const auto found = params.find(name);
    return found == params.end() ? fallback : found->second;
  };
  // An empty query matches every project. Title and description are lowered for the comparison;
  // slugs are compared as they are, since those in the list are already lower case.
  const std::string query = lower(param("query", ""));
  const json facets = json::parse(param("facets", "[]"), nullptr, false);
  // Pointers into `all`, which stays unchanged throughout, so sorting moves no projects.
  std::vector<const Project*> found;
  for (const Project& project : all) {
    const bool text = query.empty() || lower(project.title).find(query) != std::string::npos ||
                      lower(project.description).find(query) != std::string::npos ||
                      project.slug.find(query) != std::string::npos;
    if (text && matches(project, facets)) found.push_back(&project);
  }
  const std::string index = param("index", "relevance");
  // Sorts from the greatest key down. The sort is stable, so projects with equal keys keep the
  // order of the list. By downloads Fabric API comes first with 9,124,511, then Crisp Textures
  // with 3,210,000.
  const auto by = [&](auto key) {
    std::stable_sort(found.begin(), found.end(), [&](const Project* a, const Project* b) { return key(*a) > key(*b); });
  };
  // At most one of these applies. "relevance" and unknown names match none and leave the list's
  // own order.
  if (index == "downloads") by([](const Project& p) { return p.downloads; });
  if (index == "follows") by([](const Project& p) { return p.follows; });
  if (index == "newest") by([](const Project& p) { return p.created; });
  if (index == "updated") by([](const Project& p) { return p.modified; });
  // Text that is no number counts as 0: as an offset that means the start, as a limit a page
  // without hits. The limit is capped at 100.
  const std::size_t offset = std::strtoul(param("offset", "0").c_str(), nullptr, 10);
  const std::size_t limit = std::min<std::size_t>(std::strtoul(param("limit", "10").c_str(), nullptr, 10), 100);
  json hits = json::array();
  // An offset past the end gives no hits. Without filters, offset 10 and limit 10 give the last 8
  // of the 18 projects, with total_hits still at 18.
  for (std::size_t i = offset; i < found.size() && hits.size() < limit; ++i) hits.push_back(search_hit(*found[i], files));
  return {{"hits", hits}, {"offset", offset}, {"limit", limit}, {"total_hits", found.size()}};
}

// A version in the real answer's shape (tests/fixtures/modrinth), with its
// one file on the file host.
// A file's path on the file host; the address carries "+" escaped, as the
// real host's addresses do, and the server sees it decoded.
std::string file_path(const Project& project, const Release& release) {
  // Used both for serving the file and for the address in its version entry, so the two cannot
  // drift apart. The path returned here is unescaped.
  return "/data/" + project.id + "/versions/" + release.id + "/" + release.file_name;
}

std::string escaped(std::string path) {
  // The search goes on from the replaced spot; the inserted text holds no "+", so the loop ends.
  // fabric-api-0.92.2+1.20.1.jar becomes fabric-api-0.92.2%2B1.20.1.jar.
  for (std::size_t at = path.find('+'); at != std::string::npos; at = path.find('+', at)) path.replace(at, 1, "%2B");
  return path;
}

json version_entry(const Project& project, const Release& release, const t::HttpServer& files) {
  // Starts from the first version of a recorded answer and overwrites what differs, so fields not
  // named below keep the recorded values. The recording must hold at least one version with a
  // file.
  json version = t::fixture_json("modrinth/chunky.fabric.1.21.1.json").at(0);
  version["id"] = release.id;
  version["project_id"] = project.id;
  version["name"] = project.title + " " + release.number;
  version["version_number"] = release.number;
  version["game_versions"] = release.game_versions;
  version["loaders"] = release.loaders;
  version["changelog"] = "";
  version["date_published"] = release.published;
  version["dependencies"] = json::array();
  // Dependencies name a project but no version, which leaves it to the launcher to pick a build
  // that fits the instance.
  for (const Dependency& dependency : release.dependencies)
    version["dependencies"].push_back({{"version_id", nullptr},
                                       {"project_id", dependency.project_id},
                                       {"file_name", nullptr},
                                       {"dependency_type", dependency.type}});
  // A reference into `version`, so the assignments below change the entry that is returned.
  json& file = version["files"][0];
  file["filename"] = release.file_name;
  file["url"] = files.url(escaped(file_path(project, release)));
  // For a release without a body this is 0, and the digest below is that of empty data.
  file["size"] = release.body.size();
  // Replaces the whole object, because digests left from the recording would belong to other bytes
  // than those served here.
  file["hashes"] = {{"sha1", sha1_hex(release.body)}};
  if (project.type == "modpack") file["file_type"] = nullptr;
  return version;
}

// The catalogue is read by the launcher's page, from its own origin, with
// a User-Agent of its own, so every answer allows any origin and the
// preflight allows that header.
void allow_page(httplib::Response& res) {
  res.set_header("Access-Control-Allow-Origin", "*");
}

void route_for_page(t::HttpServer& api, const std::string& path, t::Handler handler) {
  // The header is set before the handler runs, so it is there whatever the handler answers. The
  // handler is moved into the route and lives as long as the route does.
  api.get(path, [handler = std::move(handler)](const t::RecordedRequest& req, httplib::Response& res) {
    allow_page(res);
    handler(req, res);
  });
  // A browser sends this preflight because of the custom User-Agent and holds back the GET until
  // it is allowed. It is answered without calling the handler.
  api.route("OPTIONS", path, [](const t::RecordedRequest&, httplib::Response& res) {
    allow_page(res);
    res.set_header("Access-Control-Allow-Methods", "GET");
    res.set_header("Access-Control-Allow-Headers", "User-Agent, Content-Type");
    // In seconds: the browser may reuse the permission for up to ten minutes before it asks again.
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 204;
  });
}

// What the launcher's own side reads when it installs and updates mods:
// each version by its id, projects by their ids, and the versions files
// belong to by their SHA-1, with the newest for a game version and loader.
void serve_native_reads(t::HttpServer& api, const std::vector<Project>& listed, const t::HttpServer& files) {
  // The digest table points into this copy, which the handlers keep alive:
  // the caller's list is gone once the routes are set up.
  const auto all = std::make_shared<const std::vector<Project>>(listed);
  // From a file's digest to its project and release. The project is needed as well, since an
  // update is looked for among all its releases.
  std::map<std::string, std::pair<const Project*, const Release*>> by_sha1;
  for (const Project& project : *all)
    for (const Release& release : project.releases) {
      // Rendered once and served as fixed text, also for releases whose file is missing.
      api.serve("/v2/version/" + release.id, version_entry(project, release, files).dump(), "application/json");
      // Releases without a body would all share the digest of empty data and overwrite one another
      // in the table.
      if (!release.body.empty()) by_sha1[sha1_hex(release.body)] = {&project, &release};
    }
  // Answers in the order of the list, not of the ids asked for. Unknown ids are passed over, and a
  // request without usable ids gets an empty array.
  api.get("/v2/projects", [all, &files](const t::RecordedRequest& req, httplib::Response& res) {
    const auto ids = json_list(query_params(req.query), "ids");
    json answer = json::array();
    for (const Project& project : *all)
      if (ids && contains(*ids, project.id))
        answer.push_back({{"id", project.id},
                          {"slug", project.slug},
                          {"title", project.title},
                          {"icon_url", project.icon.empty() ? json(nullptr) : json(files.url("/icons/" + project.icon))},
                          {"client_side", "required"},
                          {"server_side", "optional"}});
    res.set_content(answer.dump(), "application/json");
  });
  // Makes the handlers for both digest routes, which differ only in `newest`: either the release
  // the file belongs to, or the first one in its project that fits the filters. Each handler
  // carries its own copy of the table and a share in the list it points into.
  const auto lookup = [all, by_sha1, &files](bool newest) {
    return [all, by_sha1, &files, newest](const t::RecordedRequest& req, httplib::Response& res) {
      // A malformed body gives a discarded value, which is no object and so leads to the 400
      // below.
      const json body = json::parse(req.body, nullptr, false);
      json answer = json::object();
      if (!body.is_object() || !body.contains("hashes") || !body["hashes"].is_array()) {
        res.status = 400;
        return;
      }
      // A missing key gives nullopt, and admits() then lets all releases through.
      const auto wanted = [&](const char* key) {
        return body.contains(key) && body[key].is_array() ? std::optional(body[key].get<std::vector<std::string>>())
                                                           : std::nullopt;
      };
      for (const json& hash : body["hashes"]) {
        if (!hash.is_string()) continue;
        const auto found = by_sha1.find(hash.get<std::string>());
        // Unknown digests are left out of the answer; the caller sees them by their missing key.
        if (found == by_sha1.end()) continue;
        const auto [project, release] = found->second;
        const Release* chosen = release;
        // For Chunk Scout 1.3.38 with 1.20.1 and Fabric, 1.4.16 is passed over and 1.3.146 chosen.
        // A file that is already the newest fit gets its own release back.
        if (newest) {
          // Forgets the file's own release, so that a project without a fitting build gives no
          // entry at all instead of the installed one.
          chosen = nullptr;
          // A project lists its releases newest first.
          for (const Release& candidate : project->releases)
            if (admits(wanted("game_versions"), candidate.game_versions) && admits(wanted("loaders"), candidate.loaders)) {
              chosen = &candidate;
              break;
            }
          if (chosen == nullptr) continue;
        }
        // Keyed by the digest that was asked about, even when the chosen release has a different
        // file; this is how the caller pairs old with new.
        answer[hash.get<std::string>()] = version_entry(*project, *chosen, files);
      }
      res.set_content(answer.dump(), "application/json");
    };
  };
  api.post("/v2/version_files", lookup(false));
  api.post("/v2/version_files/update", lookup(true));
}

}  // namespace

// Both servers are captured by reference in the routes set up here and must outlive any request to
// them. The project list is local, so each handler that needs it holds a copy.
void serve_catalogue(t::HttpServer& api, t::HttpServer& files) {
  const std::vector<Project> all = projects(files);
  for (const Project& project : all) {
    if (!project.icon.empty())
      files.serve("/icons/" + project.icon,
                  read_binary(std::string(EMBERWICK_TEST_FIXTURES) + "/catalogue-icons/" + project.icon), "image/png");
    // Built once per project and copied into the route's handler, which then only filters.
    json versions = json::array();
    for (const Release& release : project.releases) {
      // An empty body is not served, but the release is still added to the version list below, so
      // its download fails after a normal listing.
      if (!release.body.empty())
        files.serve(file_path(project, release), release.body,
                    project.type == "modpack"        ? "application/x-modrinth-modpack+zip"
                    : project.type == "resourcepack" ? "application/zip"
                                                     : "application/java-archive");
      versions.push_back(version_entry(project, release, files));
    }
    // For Chunk Scout, game version 1.20.1 with loader quilt leaves just 1.3.38. The entries keep
    // the order of the list, newest first, and a project without releases answers with an empty
    // array.
    route_for_page(api, "/v2/project/" + project.id + "/version",
                   [versions](const t::RecordedRequest& req, httplib::Response& res) {
                     const auto params = query_params(req.query);
                     const auto games = json_list(params, "game_versions");
                     const auto loaders = json_list(params, "loaders");
                     json answer = json::array();
                     for (const json& version : versions)
                       if (admits(games, version.at("game_versions").get<std::vector<std::string>>()) &&
                           admits(loaders, version.at("loaders").get<std::vector<std::string>>()))
                         answer.push_back(version);
                     res.set_content(answer.dump(), "application/json");
                   });
  }
  serve_native_reads(api, all, files);
  // `all` is captured by copy because the local list ends with this function, while searches come
  // later.
  route_for_page(api, "/v2/search", [all, &files](const t::RecordedRequest& req, httplib::Response& res) {
    res.set_content(search_answer(all, query_params(req.query), files).dump(), "application/json");
  });

  // Shows a test what the launcher asked for, with the query already decoded.
  api.get("/e2e/requests", [&api](const t::RecordedRequest&, httplib::Response& res) {
    json reads = json::array();
    for (const t::RecordedRequest& request : api.requests()) {
      // Leaves out preflights, the digest lookups, which are sent as POST, and the calls to the
      // control routes themselves.
      if (request.method != "GET" || !request.path.starts_with("/v2/")) continue;
      json params = json::object();
      for (const auto& [name, value] : query_params(request.query)) params[name] = value;
      reads.push_back({{"path", request.path}, {"params", params}, {"user_agent", request.header("User-Agent").value_or("")}});
    }
    res.set_content(reads.dump(), "application/json");
  });
  api.post("/e2e/reset", [&api](const t::RecordedRequest&, httplib::Response& res) {
    api.reset();
    res.set_content("", "text/plain");
  });
  api.post("/e2e/latency", [&api](const t::RecordedRequest& req, httplib::Response& res) {
    // The body is a plain number of milliseconds. Text that is no number reads as 0, which means
    // no delay. File downloads have a setting of their own below.
    api.set_latency(std::chrono::milliseconds(std::atoi(req.body.c_str())));
    res.set_content("", "text/plain");
  });
  // Slow files keep a pack's installation on screen long enough to look at.
  api.post("/e2e/files-latency", [&files](const t::RecordedRequest& req, httplib::Response& res) {
    files.set_latency(std::chrono::milliseconds(std::atoi(req.body.c_str())));
    res.set_content("", "text/plain");
  });
}

}  // namespace emberwick::e2e
