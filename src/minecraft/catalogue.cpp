/*
 * Fetches the lists of Minecraft versions and Fabric loader versions and turns them into records.
 * Each fetch builds an address from the endpoints, gets the document, checks the answer's status
 * and only then parses the body, prefixing a parse error with what was being read. The two parsers
 * take plain text and need no network. The version manifest is read by a fixed structure, while
 * the loader list skips elements it cannot use.
 */
#include "minecraft/catalogue.hpp"

#include "support/json_read.hpp"
#include "net/http.hpp"
#include "support/text.hpp"

namespace emberwick::minecraft {
namespace {

using json_read::Node;

McVersion read_version(const Node& node) {
  // The braces fill McVersion by position, so this order must match its declaration; swapping two
  // of the strings would still compile.
  McVersion version{node.at("id").string(), node.at("type").string(), node.at("url").string(),
                    node.at("releaseTime").string(), std::nullopt};
  // A manifest entry may lack the checksum; the field then stays nullopt.
  if (auto sha1 = node.optional("sha1")) version.sha1 = sha1->string();
  return version;
}

VersionManifest read_manifest(const Node& root) {
  VersionManifest manifest;
  const Node latest = root.at("latest");
  manifest.latest = LatestVersions{latest.at("release").string(), latest.at("snapshot").string()};
  root.at("versions").elements([&](const Node& entry) { manifest.versions.push_back(read_version(entry)); });
  return manifest;
}

}  // namespace

nlohmann::ordered_json McVersion::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["type"] = type;
  out["url"] = url;
  out["releaseTime"] = releaseTime;
  return out;
}

nlohmann::ordered_json FabricLoaderVersion::to_json() const {
  nlohmann::ordered_json out;
  out["version"] = version;
  out["stable"] = stable;
  return out;
}

Result<VersionManifest> parse_version_manifest(std::string_view text) {
  return json_read::read_document(text, read_manifest);
}

Result<std::vector<FabricLoaderVersion>> parse_fabric_loader_versions(std::string_view text) {
  auto parsed = json_read::parse_text(text);
  if (!parsed) return fail(parsed.error());
  // The message names the kind that was found, as in "expected an array, found object".
  if (!parsed->is_array()) return fail(std::string("expected an array, found ") + parsed->type_name());
  // The service's elements are taken as they come: one that does not name a
  // loader version is left out rather than spoiling the whole list.
  std::vector<FabricLoaderVersion> loaders;
  for (const auto& element : *parsed) {
    if (!element.is_object()) continue;
    auto loader = element.find("loader");
    if (loader == element.end() || !loader->is_object()) continue;
    auto version = loader->find("version");
    if (version == loader->end() || !version->is_string()) continue;
    auto stable = loader->find("stable");
    // A loader without "stable" is dropped, but one whose "stable" is not a boolean is kept as
    // unstable: "stable": "yes" gives false.
    if (stable == loader->end()) continue;
    loaders.push_back({version->get<std::string>(), stable->is_boolean() && stable->get<bool>()});
  }
  return loaders;
}

Result<VersionManifest> fetch_version_manifest(const Endpoints& endpoints) {
  const std::string url = endpoints.version_manifest + "/mc/game/version_manifest_v2.json";
  auto answer = net::Client().get(url);
  if (!answer)
    return fail(net::describe(answer.error(), net::document_wording("Failed to fetch version manifest: ",
                                                                    "Failed to parse version manifest: ", url)));
  // Tested before parsing, so that a refused request is reported as such and not as a malformed
  // manifest.
  if (auto refused = net::refused_status(*answer, url)) return fail(*refused);
  auto manifest = parse_version_manifest(answer->body);
  if (!manifest) return fail("Failed to parse version manifest: " + manifest.error());
  return manifest;
}

// Keeps the manifest's order and moves the matching entries out of it, which is fine as the
// manifest is local. The error already carries its prefix and is passed on as it is.
Result<std::vector<McVersion>> get_mc_versions(const Endpoints& endpoints) {
  auto manifest = fetch_version_manifest(endpoints);
  if (!manifest) return fail(manifest.error());
  std::vector<McVersion> releases;
  for (auto& version : manifest->versions)
    if (version.type == "release") releases.push_back(std::move(version));
  return releases;
}

Result<std::vector<FabricLoaderVersion>> fetch_fabric_loader_versions(const Endpoints& endpoints,
                                                                      std::string_view game_version) {
  // The game version is encoded as a single segment, so a slash or space in it cannot alter the
  // rest of the address.
  const std::string url = endpoints.fabric_meta + "/v2/versions/loader/" + path_segment(game_version);
  auto answer = net::Client().get(url);
  if (!answer)
    return fail(net::describe(answer.error(), net::document_wording("Failed to fetch Fabric versions: ",
                                                                    "Failed to parse Fabric versions: ", url)));
  if (auto refused = net::refused_status(*answer, url)) return fail(*refused);
  auto loaders = parse_fabric_loader_versions(answer->body);
  if (!loaders) return fail("Failed to parse Fabric versions: " + loaders.error());
  return loaders;
}

// Only a whole segment of one or two dots is rewritten, ".." becoming "%2E%2E"; dots within a
// version such as 1.20.1 stay as they are.
std::string path_segment(std::string_view text) {
  std::string out = percent_encode(text, "-._~");
  // A segment of nothing but dots would climb the path once the address is
  // normalised.
  if (out == "." || out == "..") {
    std::string dots;
    for (std::size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

}  // namespace emberwick::minecraft
