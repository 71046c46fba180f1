/*
 * Turns a version's JSON into typed records and answers questions about the libraries it lists.
 * The read_ functions each map one JSON object and are nested under read_version_detail, which
 * parse_version_detail hands to the document reader. The remaining functions are independent of
 * each other and work on values already read: whether a library applies to a platform, which
 * native artifact it needs, and how Maven coordinates and relative paths become file paths. They
 * keep no state between calls.
 */
#include "launcher/version.hpp"

#include "support/json_read.hpp"
#include "support/files.hpp"
#include "support/sha1.hpp"

namespace emberwick::launcher {
namespace {

using json_read::Node;

DownloadEntry read_download_entry(const Node& node) {
  return DownloadEntry{node.at("url").string(), node.at("sha1").string(), node.at("size").u64()};
}

LibraryArtifact read_artifact(const Node& node) {
  return LibraryArtifact{node.at("path").string(), node.at("url").string(), node.at("sha1").string(),
                         node.at("size").u64()};
}

// The id and url are required; the size and digest may be absent.
AssetIndexRef read_asset_index_ref(const Node& node) {
  AssetIndexRef ref{node.at("id").string(), node.at("url").string(), std::nullopt, std::nullopt};
  if (auto total = node.optional("totalSize")) ref.totalSize = total->u64();
  // The digest is not part of the record's contract, so a strange value
  // there only means the download goes unchecked.
  if (auto found = node.json().find("sha1"); found != node.json().end() && found->is_string())
    ref.sha1 = usable_sha1(found->get_ref<const std::string&>());
  return ref;
}

// Elements are copied as raw JSON without being interpreted. A missing list and an empty one both
// give an empty vector.
std::vector<nlohmann::json> read_any_list(const std::optional<Node>& node) {
  std::vector<nlohmann::json> values;
  if (node) node->elements([&](const Node& element) { values.push_back(element.json()); });
  return values;
}

// An "os" object without a name still sets rule.os. library_allowed depends on that: a rule with
// no os applies everywhere, one with a nameless os applies nowhere.
Rule read_rule(const Node& node) {
  Rule rule{node.at("action").string(), std::nullopt};
  if (auto os = node.optional("os")) {
    OsRule os_rule;
    if (auto name = os->optional("name")) os_rule.name = name->string();
    rule.os = std::move(os_rule);
  }
  return rule;
}

// Absent and empty are kept apart, which is why each container is emplaced before it is filled.
// Without "rules" library_allowed says yes, with an empty list it says no; without "natives"
// native_classifier falls back to a conventional key, with an empty map it finds nothing.
Library read_library(const Node& node) {
  Library library{node.at("name").string(), std::nullopt, std::nullopt, std::nullopt};
  if (auto downloads = node.optional("downloads")) {
    LibraryDownloads d;
    if (auto artifact = downloads->optional("artifact")) d.artifact = read_artifact(*artifact);
    if (auto classifiers = downloads->optional("classifiers")) {
      d.classifiers.emplace();
      classifiers->members([&](const std::string& key, const Node& value) {
        d.classifiers->insert_or_assign(key, read_artifact(value));
      });
    }
    library.downloads = std::move(d);
  }
  if (auto rules = node.optional("rules")) {
    library.rules.emplace();
    rules->elements([&](const Node& rule) { library.rules->push_back(read_rule(rule)); });
  }
  if (auto natives = node.optional("natives")) {
    library.natives.emplace();
    natives->members([&](const std::string& key, const Node& value) {
      library.natives->insert_or_assign(key, value.string());
    });
  }
  return library;
}

VersionDetail read_version_detail(const Node& root) {
  VersionDetail detail;
  detail.id = root.at("id").string();
  detail.mainClass = root.at("mainClass").string();
  root.at("libraries").elements([&](const Node& library) { detail.libraries.push_back(read_library(library)); });
  detail.downloads.client = read_download_entry(root.at("downloads").at("client"));
  detail.assetIndex = read_asset_index_ref(root.at("assetIndex"));
  // The two argument forms are read independently, so a document may fill either, both or neither.
  if (auto arguments = root.optional("arguments"))
    detail.arguments = Arguments{read_any_list(arguments->optional("game")), read_any_list(arguments->optional("jvm"))};
  if (auto legacy = root.optional("minecraftArguments")) detail.minecraftArguments = legacy->string();
  if (auto java = root.optional("javaVersion")) {
    const auto major = java->at("majorVersion").u64();
    // Checked at 64 bits, before the narrowing below: 4294967313 would otherwise turn into 17.
    if (major > 1000) java->at("majorVersion").wrong_type("a Java major version");
    detail.javaVersion = JavaVersionRef{java->at("component").string(), static_cast<std::uint32_t>(major)};
  }
  return detail;
}

}  // namespace

Result<VersionDetail> parse_version_detail(std::string_view text) {
  return json_read::read_document(text, read_version_detail);
}

// The prefixes tell a file that could not be read from one that was read but did not parse.
Result<VersionDetail> load_version_detail(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text) return fail("Read version JSON: " + text.error());
  auto detail = parse_version_detail(*text);
  if (!detail) return fail("Parse version JSON: " + detail.error());
  return detail;
}

// The order of the rules has no effect: one applicable rule with an action other than "allow"
// outweighs every "allow". With an unconditional allow and a disallow for "osx", "linux" is
// accepted and "osx" refused. When no rule applies, allowed stays false and the library is left
// out.
bool library_allowed(const Library& library, const PlatformProfile& platform) {
  if (!library.rules) return true;
  bool allowed = false;
  bool refused = false;
  for (const Rule& rule : *library.rules) {
    // A rule about another system, or one that names no system at all (only
    // an architecture, say), says nothing about this one.
    const bool applies = !rule.os || (rule.os->name && *rule.os->name == platform.rule_os_name);
    if (!applies) continue;
    if (rule.action == "allow")
      allowed = true;
    else
      refused = true;
  }
  return allowed && !refused;
}

// A "natives" map, when present, has the last word: a platform it does not list gets nothing, even
// if a matching "natives-" classifier exists. None also comes back when the chosen key has no
// classifier.
std::optional<LibraryArtifact> native_classifier(const Library& library, const PlatformProfile& platform) {
  const auto* classifiers =
      library.downloads && library.downloads->classifiers ? &*library.downloads->classifiers : nullptr;
  auto lookup = [&](const std::string& key) -> std::optional<LibraryArtifact> {
    if (!classifiers) return std::nullopt;
    auto found = classifiers->find(key);
    if (found == classifiers->end()) return std::nullopt;
    return found->second;
  };
  if (!library.natives) return lookup("natives-" + platform.rule_os_name);
  auto key = library.natives->find(platform.rule_os_name);
  if (key == library.natives->end()) return std::nullopt;
  return lookup(key->second);
}

// For example, "org.lwjgl:lwjgl:3.3.1:natives-linux@zip" becomes
// "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.zip". Only the group's dots turn into folders;
// those of the version stay.
std::optional<std::string> maven_to_path(std::string_view coordinate) {
  // "@ext" ends the coordinate and names the file's extension.
  std::string_view extension = "jar";
  // Cut off before the split at colons, or the extension would stick to the version or classifier.
  if (const std::size_t at = coordinate.rfind('@'); at != std::string_view::npos) {
    extension = coordinate.substr(at + 1);
    coordinate = coordinate.substr(0, at);
  }
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = coordinate.find(':', start);
    pieces.push_back(coordinate.substr(start, colon == std::string_view::npos ? colon : colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  // Three pieces are group, artifact and version; a fourth is the classifier. A bare "@" at the
  // end leaves an empty extension and is refused.
  if (pieces.size() < 3 || pieces.size() > 4 || extension.empty()) return std::nullopt;
  std::string group(pieces[0]);
  for (char& c : group)
    if (c == '.') c = '/';
  const std::string artifact(pieces[1]);
  const std::string version(pieces[2]);
  std::string file = artifact + "-" + version;
  if (pieces.size() == 4) file += "-" + std::string(pieces[3]);
  return group + "/" + artifact + "/" + version + "/" + file + "." + std::string(extension);
}

// Leaves out the version, so "org.ow2.asm:asm:9.3" and "org.ow2.asm:asm:9.6" share the key
// "org.ow2.asm:asm". A classifier stays in: "org.lwjgl:lwjgl:3.3.1:natives-linux" gives
// "org.lwjgl:lwjgl:natives-linux", apart from the plain library.
std::string library_key(std::string_view coordinate) {
  const std::string_view plain = coordinate.substr(0, coordinate.find('@'));
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t colon; (colon = plain.find(':', start)) != std::string_view::npos; start = colon + 1)
    pieces.push_back(plain.substr(start, colon - start));
  // Runs even when there is no colon, so pieces[0] exists for any input; empty text gives an empty
  // key.
  pieces.push_back(plain.substr(start));
  std::string key(pieces[0]);
  if (pieces.size() > 1) key += ":" + std::string(pieces[1]);
  if (pieces.size() > 3) key += ":" + std::string(pieces[3]);
  return key;
}

// Works on the text alone and does not touch the disk, so the path need not exist. "a/b" is
// appended to the folder part by part, while "a/../b", "a//b" and "a/" are refused whole rather
// than normalised.
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder, std::string_view relative) {
  // A NUL would end the path early once it reached a system call, naming a different file from the
  // one checked here.
  if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path result = folder;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    const std::string_view part =
        relative.substr(start, slash == std::string_view::npos ? slash : slash - start);
    // An empty first component is a leading "/": an absolute path.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    result /= std::string(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return result;
}

// The digest is returned as written, without changing its case; none means there is no digest to
// compare with.
std::optional<std::string> usable_sha1(std::string_view sha1) {
  if (!is_sha1_hex(sha1)) return std::nullopt;
  return std::string(sha1);
}

}  // namespace emberwick::launcher
