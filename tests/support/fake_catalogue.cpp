/*
 * Serves a mod catalogue's HTTP API from memory. add_project and add_version fill a shared State,
 * and the route handlers read it under its mutex. A version's JSON document is built once, when it
 * is added, and the version, listing, hash and update routes all return that stored document,
 * while project documents are put together per request from the versions present. Add a project
 * before its versions, since a version takes its default name and file names from the project's
 * title and slug.
 */
#include "fake_catalogue.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "support/content_support.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "support/text.hpp"

namespace emberwick::testing {
namespace {

using nlohmann::json;

struct Stored {
  FakeCatalogueVersion version;
  // Order of addition: of two versions published at the same time, the
  // later one counts as newer.
  std::size_t sequence = 0;
  // Built by add_version and returned unchanged by the handlers. Hash lookups search this document
  // too, so they see the published hashes, which may differ from the digests of the bodies.
  json document;
};

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

void answer_json(httplib::Response& res, const json& body, int status = 200) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void not_found(httplib::Response& res) {
  answer_json(res, {{"error", "not_found"}, {"description", "the requested route does not exist"}}, 404);
}

void bad_request(httplib::Response& res, const std::string& why) {
  answer_json(res, {{"error", "invalid_input"}, {"description", why}}, 400);
}

// The query's members, decoded: "a=1&b=%5B%5D" → {a: "1", b: "[]"}.
std::vector<std::pair<std::string, std::string>> decode_query(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    // A missing '&' gives npos, which min turns into the end of the query. The next start is then
    // past the end and the loop stops.
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string item = query.substr(start, end - start);
    const std::size_t equals = item.find('=');
    // Empty items are dropped, so "a=1&&b" gives {a: "1"} and {b: ""}. Splitting comes before
    // decoding, so an escaped '&' stays inside its value.
    if (!item.empty())
      out.emplace_back(percent_decode(item.substr(0, equals)),
                       equals == std::string::npos ? "" : percent_decode(item.substr(equals + 1)));
    start = end + 1;
  }
  return out;
}

// A filter of the query ("loaders" → ["fabric"]); none when absent. Throws
// when the value is not a JSON array of strings.
std::optional<std::vector<std::string>> filter(const std::vector<std::pair<std::string, std::string>>& query,
                                               const std::string& key) {
  for (const auto& [name, value] : query) {
    if (name != key) continue;
    // Bad JSON and a wrong element type both throw classes derived from json::exception, which the
    // handlers catch to answer 400. The first member with the name decides; later repeats are
    // ignored.
    const json parsed = json::parse(value);
    return parsed.get<std::vector<std::string>>();
  }
  return std::nullopt;
}

// One shared item is enough: {fabric, quilt} meets a wanted {quilt, forge}. An absent filter
// admits everything, but a present and empty list admits nothing.
bool meets(const std::vector<std::string>& have, const std::optional<std::vector<std::string>>& wanted) {
  if (!wanted) return true;
  return std::any_of(have.begin(), have.end(),
                     [&](const std::string& item) { return std::find(wanted->begin(), wanted->end(), item) != wanted->end(); });
}

std::optional<std::vector<std::string>> body_filter(const json& body, const char* key) {
  // An explicit null counts as no filter, the same as a missing member. A value of another type
  // throws, which the caller turns into a 400.
  if (!body.contains(key) || body[key].is_null()) return std::nullopt;
  return body[key].get<std::vector<std::string>>();
}

}  // namespace

// The data behind the routes. Its methods take no lock themselves and return pointers into the
// maps, so a caller must hold mutex from the call until it is done with the result.
struct FakeCatalogue::State {
  mutable std::mutex mutex;
  std::string base;
  std::map<std::string, FakeCatalogueProject> projects;
  // std::less<> lets the map be searched with a string_view without building a string first.
  std::map<std::string, Stored, std::less<>> versions;
  // Number given to the next added version. It only grows, also when a version replaces one with
  // the same id.
  std::size_t next = 0;

  const FakeCatalogueProject* project(const std::string& id_or_slug) const {
    // An id wins over a slug, so a project whose slug equals another project's id is not found by
    // that slug.
    if (auto found = projects.find(id_or_slug); found != projects.end()) return &found->second;
    for (const auto& [id, project] : projects)
      if (project.slug == id_or_slug) return &project;
    return nullptr;
  }

  // The project's versions that meet both filters, newest first.
  std::vector<const Stored*> listed(const std::string& project_id,
                                    const std::optional<std::vector<std::string>>& game_versions,
                                    const std::optional<std::vector<std::string>>& loaders) const {
    std::vector<const Stored*> out;
    for (const auto& [id, stored] : versions)
      if (stored.version.project_id == project_id && meets(stored.version.game_versions, game_versions) &&
          meets(stored.version.loaders, loaders))
        out.push_back(&stored);
    // Dates are compared as text, which follows time only while they share one format and time
    // zone, as the default stamps do. The sequence settles equal dates, so the order does not
    // depend on the ids.
    std::sort(out.begin(), out.end(), [](const Stored* a, const Stored* b) {
      if (a->version.date_published != b->version.date_published)
        return a->version.date_published > b->version.date_published;
      return a->sequence > b->sequence;
    });
    return out;
  }

  // The version one of whose files the catalogue publishes under `hash`.
  const Stored* by_hash(const std::string& hash, const std::string& algorithm) const {
    // Lowercases the hash asked for but compares it with the published one as stored, so a
    // published hash must be lowercase to be found. When several versions publish the same hash,
    // the one with the lowest id is returned.
    const std::string key = lower(hash);
    for (const auto& [id, stored] : versions)
      for (const auto& file : stored.document.at("files")) {
        const json& hashes = file.at("hashes");
        if (hashes.contains(algorithm) && hashes[algorithm] == key) return &stored;
      }
    return nullptr;
  }

  json project_document(const FakeCatalogueProject& project) const {
    json ids = json::array();
    // Sets merge the values of all the project's versions, so each loader or game version appears
    // once, in sorted order. The ids follow map order, not publication date.
    std::set<std::string> game_versions;
    std::set<std::string> loaders;
    for (const auto& [id, stored] : versions) {
      if (stored.version.project_id != project.id) continue;
      ids.push_back(id);
      game_versions.insert(stored.version.game_versions.begin(), stored.version.game_versions.end());
      loaders.insert(stored.version.loaders.begin(), stored.version.loaders.end());
    }
    return {{"id", project.id},
            {"slug", project.slug},
            {"project_type", project.project_type},
            {"team", "team-" + project.id},
            {"title", project.title},
            {"description", project.title + ", as the catalogue describes it."},
            {"body", ""},
            {"icon_url", project.icon_url ? json(*project.icon_url) : json(nullptr)},
            {"client_side", project.client_side},
            {"server_side", project.server_side},
            {"categories", json::array()},
            {"versions", ids},
            {"game_versions", game_versions},
            {"loaders", loaders},
            {"downloads", 1000},
            {"followers", 10},
            {"published", "2023-01-01T00:00:00.000000Z"},
            {"updated", "2024-06-01T00:00:00.000000Z"},
            {"license", {{"id", "MIT"}, {"name", "MIT License"}, {"url", nullptr}}}};
  }
};

FakeCatalogue::FakeCatalogue() : state_(std::make_shared<State>()) {
  // Must be set before a version is added, because add_version writes this base into the file
  // URLs.
  state_->base = server_.base_url();
  // The handlers hold this shared pointer rather than the catalogue itself, so the state lives as
  // long as any of them does.
  const std::shared_ptr<State> state = state_;

  server_.route_prefix("GET", "/v2/version/", [state](const RecordedRequest& req, httplib::Response& res) {
    const std::string id = percent_decode(req.path.substr(std::string("/v2/version/").size()));
    std::lock_guard lock(state->mutex);
    const auto found = state->versions.find(id);
    if (found == state->versions.end()) return not_found(res);
    answer_json(res, found->second.document);
  });

  server_.route_prefix("GET", "/v2/project/", [state](const RecordedRequest& req, httplib::Response& res) {
    const std::string rest = req.path.substr(std::string("/v2/project/").size());
    const std::string suffix = "/version";
    // Only the version listing exists below this prefix: "abc/version" gives the key "abc", and a
    // plain "abc" is a 404.
    if (!rest.ends_with(suffix)) return not_found(res);
    const std::string key = percent_decode(rest.substr(0, rest.size() - suffix.size()));
    const auto query = decode_query(req.query);
    std::optional<std::vector<std::string>> game_versions;
    std::optional<std::vector<std::string>> loaders;
    // Filters are parsed before the project is looked up, so a malformed one answers 400 even for
    // an unknown project.
    try {
      game_versions = filter(query, "game_versions");
      loaders = filter(query, "loaders");
    } catch (const json::exception& e) {
      return bad_request(res, e.what());
    }
    std::lock_guard lock(state->mutex);
    std::string project_id = key;
    // Versions are stored under a project id, so a slug has to be turned into its id before they
    // can be listed.
    if (const FakeCatalogueProject* project = state->project(key)) project_id = project->id;
    // A project also counts as known when only its versions were added. That separates a 404 from
    // a known project whose versions all fail the filters, which answers an empty array.
    const bool known = state->project(key) != nullptr ||
                       std::any_of(state->versions.begin(), state->versions.end(),
                                   [&](const auto& item) { return item.second.version.project_id == project_id; });
    if (!known) return not_found(res);
    json out = json::array();
    for (const Stored* stored : state->listed(project_id, game_versions, loaders)) out.push_back(stored->document);
    answer_json(res, out);
  });

  server_.post("/v2/version_files", [state](const RecordedRequest& req, httplib::Response& res) {
    json body;
    // Reading the hashes as strings here is only a check. It ensures that the conversions in the
    // loop below cannot throw.
    try {
      body = json::parse(req.body);
      (void)body.at("hashes").get<std::vector<std::string>>();
    } catch (const json::exception& e) {
      return bad_request(res, e.what());
    }
    const std::string algorithm = body.value("algorithm", "sha1");
    std::lock_guard lock(state->mutex);
    json out = json::object();
    // Results are keyed by the hash exactly as the client wrote it, even if the lookup lowercased
    // it. Unknown hashes are left out rather than answered with null or an error.
    for (const auto& hash : body.at("hashes"))
      if (const Stored* stored = state->by_hash(hash.get<std::string>(), algorithm))
        out[hash.get<std::string>()] = stored->document;
    answer_json(res, out);
  });

  server_.post("/v2/version_files/update", [state](const RecordedRequest& req, httplib::Response& res) {
    json body;
    std::optional<std::vector<std::string>> loaders;
    std::optional<std::vector<std::string>> game_versions;
    try {
      body = json::parse(req.body);
      (void)body.at("hashes").get<std::vector<std::string>>();
      loaders = body_filter(body, "loaders");
      game_versions = body_filter(body, "game_versions");
    } catch (const json::exception& e) {
      return bad_request(res, e.what());
    }
    const std::string algorithm = body.value("algorithm", "sha1");
    std::lock_guard lock(state->mutex);
    json out = json::object();
    for (const auto& hash : body.at("hashes")) {
      const Stored* stored = state->by_hash(hash.get<std::string>(), algorithm);
      if (!stored) continue;
      // The hash only identifies the project; the filters apply to its versions, not to the file's
      // own. With 1.0.0 and a newer 1.1.0 both for fabric, the hash of 1.0.0 answers 1.1.0, and
      // the newest version's hash answers that same version. With a forge filter the hash is left
      // out of the result.
      const auto newest = state->listed(stored->version.project_id, game_versions, loaders);
      if (!newest.empty()) out[hash.get<std::string>()] = newest.front()->document;
    }
    answer_json(res, out);
  });

  server_.get("/v2/projects", [state](const RecordedRequest& req, httplib::Response& res) {
    std::optional<std::vector<std::string>> ids;
    try {
      ids = filter(decode_query(req.query), "ids");
    } catch (const json::exception& e) {
      return bad_request(res, e.what());
    }
    if (!ids) return bad_request(res, "ids is required");
    std::lock_guard lock(state->mutex);
    json out = json::array();
    // Accepts ids and slugs and answers in the order asked, skipping unknown ones. Unlike the
    // version listing, this needs add_project: versions alone do not make a project appear here.
    for (const auto& id : *ids)
      if (const FakeCatalogueProject* project = state->project(id)) out.push_back(state->project_document(*project));
    answer_json(res, out);
  });

  server_.route_prefix("GET", "/files/", [state](const RecordedRequest& req, httplib::Response& res) {
    const std::string rest = req.path.substr(std::string("/files/").size());
    // The first slash ends the version id; the rest is taken as the file name.
    const std::size_t slash = rest.find('/');
    if (slash == std::string::npos) return not_found(res);
    const std::string version_id = percent_decode(rest.substr(0, slash));
    const std::string name = rest.substr(slash + 1);
    std::lock_guard lock(state->mutex);
    const auto found = state->versions.find(version_id);
    if (found == state->versions.end()) return not_found(res);
    for (const auto& file : found->second.version.files) {
      // A file marked as not served is still listed in its version's document, but its download is
      // a 404. The name may match as received or after decoding, so both escaped and plain
      // spellings work.
      if (!file.served || (file.filename != name && file.filename != percent_decode(name))) continue;
      res.status = 200;
      res.set_content(file.body, "application/java-archive");
      return;
    }
    not_found(res);
  });
}

// Fills an empty slug with the lowercased id and an empty title with the id. Adding the same id
// again replaces the project, but documents of versions already added keep the names made from the
// old one.
void FakeCatalogue::add_project(FakeCatalogueProject project) {
  if (project.slug.empty()) project.slug = lower(project.id);
  if (project.title.empty()) project.title = project.id;
  std::lock_guard lock(state_->mutex);
  state_->projects[project.id] = std::move(project);
}

// Fills in what the caller left empty, then builds the document from the completed version. The
// order matters: the default name needs the version number, and the file hashes need the final
// bodies.
json FakeCatalogue::add_version(FakeCatalogueVersion version) {
  std::lock_guard lock(state_->mutex);
  // Without a matching project, the title and slug fall back to the project id given, so versions
  // can be added on their own.
  const FakeCatalogueProject* project = state_->project(version.project_id);
  const std::string title = project ? project->title : version.project_id;
  const std::string slug = project ? project->slug : lower(version.project_id);
  const std::size_t sequence = state_->next++;
  if (version.version_number.empty()) version.version_number = "1.0.0";
  if (version.name.empty()) version.name = title + " " + version.version_number;
  // Default dates are one second apart in order of addition: sequence 75 gives 00:01:15 and 3661
  // gives 01:01:01. Versions added later therefore count as newer, up to the wrap after 24 hours.
  if (version.date_published.empty()) {
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "2024-01-01T%02zu:%02zu:%02zu.000000Z", (sequence / 3600) % 24,
                  (sequence / 60) % 60, sequence % 60);
    version.date_published = stamp;
  }
  // Gives every version at least one file; the loop below then supplies its name and body.
  if (version.files.empty()) version.files.push_back({});

  json files = json::array();
  for (auto& file : version.files) {
    if (file.filename.empty()) file.filename = slug + "-" + version.version_number + ".jar";
    // The version id is part of the default body, so equally named files of two versions have
    // different digests and a hash lookup can tell them apart.
    if (file.body.empty()) file.body = mod_body(version.id + "/" + file.filename);
    json hashes = json::object();
    // A published hash replaces the real digest in the document only; the served body stays the
    // same, which lets a test set up a mismatch. An empty published hash leaves that algorithm out
    // altogether.
    const std::string sha512 = file.published_sha512.value_or(sha512_hex(file.body));
    const std::string sha1 = file.published_sha1.value_or(sha1_hex(file.body));
    if (!sha512.empty()) hashes["sha512"] = sha512;
    if (!sha1.empty()) hashes["sha1"] = sha1;
    files.push_back({{"hashes", hashes},
                     {"url", state_->base + "/files/" + version.id + "/" + percent_encode(file.filename, "-._~+")},
                     {"filename", file.filename},
                     {"primary", file.primary},
                     {"size", file.body.size()},
                     {"file_type", nullptr}});
  }
  json dependencies = json::array();
  for (const auto& dependency : version.dependencies)
    dependencies.push_back({{"version_id", dependency.version_id ? json(*dependency.version_id) : json(nullptr)},
                            {"project_id", dependency.project_id ? json(*dependency.project_id) : json(nullptr)},
                            {"file_name", nullptr},
                            {"dependency_type", dependency.type}});
  json document = {{"id", version.id},
                   {"project_id", version.project_id},
                   {"author_id", "author-" + version.project_id},
                   {"featured", false},
                   {"name", version.name},
                   {"version_number", version.version_number},
                   {"changelog", "Changes in " + version.version_number + "."},
                   {"changelog_url", nullptr},
                   {"date_published", version.date_published},
                   {"downloads", 100},
                   {"version_type", "release"},
                   {"status", "listed"},
                   {"requested_status", nullptr},
                   {"files", files},
                   {"dependencies", dependencies},
                   {"game_versions", version.game_versions},
                   {"loaders", version.loaders}};
  // Copied first because the right side of the assignment below is evaluated before the subscript,
  // and by then version has been moved from.
  const std::string id = version.id;
  // Adding an id again replaces the version and its document. The stored version carries the
  // filled-in file names and bodies, which the download route and file() use.
  state_->versions[id] = Stored{std::move(version), sequence, document};
  return document;
}

json FakeCatalogue::version_document(std::string_view version_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->versions.find(version_id);
  return found == state_->versions.end() ? json(nullptr) : found->second.document;
}

// Returns a copy taken under the lock, with default name and body filled in. An unknown version
// and an index past the end both throw std::out_of_range.
FakeCatalogueFile FakeCatalogue::file(std::string_view version_id, std::size_t index) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->versions.find(version_id);
  if (found == state_->versions.end() || index >= found->second.version.files.size())
    throw std::out_of_range("no file " + std::to_string(index) + " of version " + std::string(version_id));
  return found->second.version.files[index];
}

std::string FakeCatalogue::file_url(std::string_view version_id, std::size_t index) const {
  // version_document takes the lock itself, so none may be held here. A bad index throws the JSON
  // library's own out_of_range type, not the std one used for an unknown version.
  const json document = version_document(version_id);
  if (document.is_null()) throw std::out_of_range("no version " + std::string(version_id));
  return document.at("files").at(index).at("url").get<std::string>();
}

std::string FakeCatalogue::file_sha1(std::string_view version_id, std::size_t index) const {
  // Digest of the body actually served, whatever hash the document publishes for it.
  return sha1_hex(file(version_id, index).body);
}

std::string FakeCatalogue::file_sha512(std::string_view version_id, std::size_t index) const {
  return sha512_hex(file(version_id, index).body);
}

std::vector<std::vector<std::pair<std::string, std::string>>> FakeCatalogue::project_version_queries(
    std::string_view project) const {
  std::vector<std::vector<std::pair<std::string, std::string>>> out;
  // Matches the path text, so a request made with the slug is found only when the slug is passed
  // here, not the id. A request without a query gives an empty list.
  const std::string path = "/v2/project/" + std::string(project) + "/version";
  for (const auto& request : server_.requests_for(path)) out.push_back(decode_query(request.query));
  return out;
}

}  // namespace emberwick::testing
