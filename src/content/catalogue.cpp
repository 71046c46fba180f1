/*
 * Builds requests to the mod catalogue and turns its JSON answers into plain records. A call goes
 * from URL or JSON body through one HTTP request to fetch, which yields the body or a
 * player-facing message, and then to a reader that walks the document node by node. The read_
 * helpers raise on a document they cannot use, and the parse functions turn that into a failed
 * Result, so one unreadable item fails the whole answer. Methods share nothing but the base
 * address and need no particular order of calls.
 */
#include "content/catalogue.hpp"

#include "support/json_read.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

using json_read::Node;

// A list written into a query as JSON text. Brackets, quotes and commas stay
// bare as the catalogue's own examples write them; only what would end the
// value or change its meaning is escaped.
std::string query_array(const std::vector<std::string>& values) {
  // dump() without arguments writes compact JSON, such as ["1.20.1","1.20.2"], and escapes quotes
  // and backslashes inside the values, so only the characters special to a query are left to
  // handle.
  const std::string text = nlohmann::json(values).dump();
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // "%" has to be in this set: a value holding the text "%22" would otherwise decode to a quote
    // and end its JSON string early. As an example, the list {"a&b"} becomes ["a%26b"].
    if (c == '%' || c == '&' || c == '#' || c == '+')
      append_percent_escape(out, static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

// Ids come from other documents; one holding "/" or "?" must not reach
// another address of the catalogue.
std::string path_segment(std::string_view id) { return percent_encode(id, "-._~"); }

// For members the catalogue may leave out; those a record cannot do without are read with at()
// instead.
std::optional<std::string> optional_string(const Node& node, std::string_view key) {
  if (auto member = node.optional(key)) return member->string();
  return std::nullopt;
}

// The fallback stands in for a missing member only. A member that is present but empty stays
// empty.
std::string string_or(const Node& node, std::string_view key, std::string fallback) {
  if (auto member = node.optional(key)) return member->string();
  return fallback;
}

// A missing list and an empty one both come back as an empty vector, so callers cannot tell them
// apart.
std::vector<std::string> strings(const Node& node, std::string_view key) {
  std::vector<std::string> out;
  if (auto member = node.optional(key)) member->elements([&](const Node& item) { out.push_back(item.string()); });
  return out;
}

// Digests are compared as text, so they are kept in one case.
std::optional<std::string> digest(const Node& hashes, std::string_view key) {
  auto text = optional_string(hashes, key);
  if (!text) return std::nullopt;
  return ascii_lower(*text);
}

// Only the address and the name are required. A missing size stays 0, which therefore means "not
// given" as well as an empty file, and a missing primary flag stays false.
CatalogueFile read_file(const Node& node) {
  CatalogueFile file;
  file.url = node.at("url").string();
  file.filename = node.at("filename").string();
  if (auto primary = node.optional("primary")) file.primary = primary->boolean();
  if (auto size = node.optional("size")) file.size = size->u64();
  if (auto hashes = node.optional("hashes")) {
    file.sha1 = digest(*hashes, "sha1");
    file.sha512 = digest(*hashes, "sha512");
  }
  return file;
}

// Either id may be absent, so code that follows a dependency has to test both before using one.
CatalogueDependency read_dependency(const Node& node) {
  CatalogueDependency dependency;
  dependency.version_id = optional_string(node, "version_id");
  dependency.project_id = optional_string(node, "project_id");
  dependency.type = node.at("dependency_type").string();
  return dependency;
}

// A version without a "files" member is unreadable, but an empty array is accepted; main_file()
// then answers null.
CatalogueVersion read_version(const Node& node) {
  CatalogueVersion version;
  version.id = node.at("id").string();
  version.project_id = node.at("project_id").string();
  version.name = string_or(node, "name", "");
  version.version_number = node.at("version_number").string();
  version.date_published = string_or(node, "date_published", "");
  version.game_versions = strings(node, "game_versions");
  version.loaders = strings(node, "loaders");
  node.at("files").elements([&](const Node& file) { version.files.push_back(read_file(file)); });
  if (auto dependencies = node.optional("dependencies"))
    dependencies->elements([&](const Node& item) { version.dependencies.push_back(read_dependency(item)); });
  return version;
}

CatalogueProject read_project(const Node& node) {
  CatalogueProject project;
  project.id = node.at("id").string();
  project.slug = string_or(node, "slug", "");
  project.title = node.at("title").string();
  project.icon_url = optional_string(node, "icon_url");
  // An empty address is folded into "no icon", so a set icon_url is never an empty string.
  if (project.icon_url && project.icon_url->empty()) project.icon_url.reset();
  project.client_side = string_or(node, "client_side", "unknown");
  project.server_side = string_or(node, "server_side", "unknown");
  return project;
}

// The result type is deduced from what the reader returns for a node, so one wrapper serves any
// record type. It also puts the catalogue's name and the kind of document in front of the reader's
// error, which says neither by itself.
template <typename Read>
auto read_answer(std::string_view text, std::string_view what, Read&& read)
    -> Result<decltype(read(std::declval<const Node&>()))> {
  auto value = json_read::read_document(text, std::forward<Read>(read));
  if (!value) return fail("Parse Modrinth " + std::string(what) + ": " + value.error());
  return value;
}

// The catalogue's answer to one request: its body when it arrived whole with
// a 2xx status, else the message the player reads.
Result<std::string> fetch(const net::HttpResult& answer) {
  if (!answer)
    return fail(net::describe(answer.error(), {.failed = "Modrinth API failed: ",
                                               .unreadable = "Modrinth API failed: ",
                                               .refused = "Modrinth returned HTTP "}));
  // A refusal such as 404 still arrives as an answer, so it passes the check above and has to be
  // caught here, before its body is read as a document.
  if (!answer->ok()) return fail("Modrinth returned HTTP " + answer->status_text());
  return answer->body;
}

}  // namespace

std::vector<net::Header> catalogue_headers() { return {{"User-Agent", std::string(kProductToken)}}; }

std::string project_versions_url(std::string_view base, std::string_view project,
                                 const std::vector<std::string>& game_versions,
                                 const std::vector<std::string>& loaders) {
  // The base is joined as it stands, so it must not end in a slash. With project "abc", game
  // version "1.20.1" and loader "fabric" the address ends in
  // /v2/project/abc/version?game_versions=["1.20.1"]&loaders=["fabric"].
  std::string url = std::string(base) + "/v2/project/" + path_segment(project) + "/version";
  // Whichever filter is written first takes the "?". Without game versions that is the loaders
  // filter.
  char separator = '?';
  if (!game_versions.empty()) {
    url += separator;
    url += "game_versions=" + query_array(game_versions);
    separator = '&';
  }
  if (!loaders.empty()) {
    url += separator;
    url += "loaders=" + query_array(loaders);
  }
  return url;
}

// The pointer leads into this version's own files vector: it dangles once the version is destroyed
// or the vector is changed. Among several primary files the first wins.
const CatalogueFile* CatalogueVersion::main_file() const {
  for (const auto& file : files)
    if (file.primary) return &file;
  return files.empty() ? nullptr : &files.front();
}

// For a value that is already parsed, so only its shape can be wrong. Unreadable is caught here
// because no read_document call stands around the reader to do it.
Result<CatalogueVersion> parse_catalogue_version(const nlohmann::json& value) {
  try {
    return read_version(Node(value));
  } catch (const json_read::Unreadable& e) {
    return fail(e.what());
  }
}

Result<std::vector<CatalogueVersion>> parse_catalogue_versions(std::string_view text) {
  return json_read::read_document(text, [](const Node& node) {
    std::vector<CatalogueVersion> out;
    node.elements([&](const Node& item) { out.push_back(read_version(item)); });
    return out;
  });
}

Result<std::map<std::string, CatalogueVersion>> parse_versions_by_hash(std::string_view text) {
  return json_read::read_document(text, [](const Node& node) {
    std::map<std::string, CatalogueVersion> out;
    // Keys are lower-cased like the digests in the file records, so look-ups in the map must use
    // lower case too. Two keys that differ only in case share one entry, and the later one wins.
    node.members([&](const std::string& hash, const Node& item) { out[ascii_lower(hash)] = read_version(item); });
    return out;
  });
}

Result<std::vector<CatalogueProject>> parse_catalogue_projects(std::string_view text) {
  return json_read::read_document(text, [](const Node& node) {
    std::vector<CatalogueProject> out;
    node.elements([&](const Node& item) { out.push_back(read_project(item)); });
    return out;
  });
}

// base_ is a string of its own, so the endpoints need not outlive the catalogue.
Catalogue::Catalogue(const Endpoints& endpoints) : base_(endpoints.modrinth_api) {}

Result<CatalogueVersion> Catalogue::version(std::string_view version_id) const {
  auto body = fetch(net::Client().get(base_ + "/v2/version/" + path_segment(version_id), catalogue_headers()));
  if (!body) return fail(body.error());
  return read_answer(*body, "version", [](const Node& node) { return read_version(node); });
}

Result<std::vector<CatalogueVersion>> Catalogue::project_versions(std::string_view project_id,
                                                                  const std::string& game_version,
                                                                  const std::vector<std::string>& loaders) const {
  std::vector<std::string> game_versions;
  // An empty game version means "any": the list stays empty and the filter is left out, where a
  // list holding an empty string would be sent as a filter.
  if (!game_version.empty()) game_versions.push_back(game_version);
  auto body = fetch(net::Client().get(project_versions_url(base_, project_id, game_versions, loaders),
                                      catalogue_headers()));
  if (!body) return fail(body.error());
  auto versions = parse_catalogue_versions(*body);
  if (!versions) return fail("Parse Modrinth versions: " + versions.error());
  return versions;
}

Result<std::map<std::string, CatalogueVersion>> Catalogue::versions_by_hash(const std::vector<std::string>& hashes,
                                                                            std::string_view algorithm) const {
  // Nothing to look up is a success with an empty map, and no request is sent.
  if (hashes.empty()) return std::map<std::string, CatalogueVersion>{};
  // A braced list of pairs that each start with a string becomes a JSON object here, not an array
  // of arrays.
  const nlohmann::json request = {{"hashes", hashes}, {"algorithm", algorithm}};
  auto body = fetch(net::Client().post(base_ + "/v2/version_files", net::JsonBody{request.dump()}, catalogue_headers()));
  if (!body) return fail(body.error());
  auto versions = parse_versions_by_hash(*body);
  if (!versions) return fail("Parse Modrinth versions: " + versions.error());
  return versions;
}

Result<std::map<std::string, CatalogueVersion>> Catalogue::latest_by_hash(
    const std::vector<std::string>& hashes, std::string_view algorithm, const std::vector<std::string>& loaders,
    const std::vector<std::string>& game_versions) const {
  if (hashes.empty()) return std::map<std::string, CatalogueVersion>{};
  nlohmann::json request = {{"hashes", hashes}, {"algorithm", algorithm}};
  // The catalogue reads an absent filter as "any"; an empty list would match nothing.
  if (!loaders.empty()) request["loaders"] = loaders;
  if (!game_versions.empty()) request["game_versions"] = game_versions;
  // The answer is keyed by the digest that was asked about, not by that of the newer file, which
  // is how a caller matches an update to the file on disk.
  auto body = fetch(
      net::Client().post(base_ + "/v2/version_files/update", net::JsonBody{request.dump()}, catalogue_headers()));
  if (!body) return fail(body.error());
  auto versions = parse_versions_by_hash(*body);
  if (!versions) return fail("Parse Modrinth versions: " + versions.error());
  return versions;
}

Result<std::vector<CatalogueProject>> Catalogue::projects(const std::vector<std::string>& ids) const {
  if (ids.empty()) return std::vector<CatalogueProject>{};
  // The ids travel in the address itself, so it grows with the list, unlike the digest look-ups,
  // which post theirs in a body.
  auto body = fetch(net::Client().get(base_ + "/v2/projects?ids=" + query_array(ids), catalogue_headers()));
  if (!body) return fail(body.error());
  auto projects = parse_catalogue_projects(*body);
  if (!projects) return fail("Parse Modrinth projects: " + projects.error());
  return projects;
}

// " Quilt " gives {"quilt", "fabric"} and "Forge" gives {"forge"}; other names pass through in
// lower case without being checked. A blank or vanilla loader gives an empty list, which the
// requests above read as "no loader filter" rather than "no mods", so callers must handle that
// case themselves if they mean the latter.
std::vector<std::string> catalogue_loaders(std::string_view instance_loader) {
  const std::string loader = ascii_lower(trim(instance_loader));
  if (loader.empty() || loader == "vanilla") return {};
  if (loader == "quilt") return {"quilt", "fabric"};
  return {loader};
}

}  // namespace emberwick::content
