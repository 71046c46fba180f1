#pragma once
// The version catalogue: which game versions exist (the version manifest) and
// which Fabric loader builds exist for one game version. Nothing is cached;
// every call asks the services again and nothing is written to disk.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::minecraft {

struct LatestVersions {
  std::string release;
  std::string snapshot;
};

struct McVersion {
  std::string id;
  // "release" marks full releases; snapshots and old alphas and betas have
  // their own words.
  std::string type;
  // Where the version's own document is.
  std::string url;
  std::string releaseTime;
  // The SHA-1 of the version's document, when the manifest gives one. Not
  // part of what the page is sent.
  std::optional<std::string> sha1;

  nlohmann::ordered_json to_json() const;
};

struct VersionManifest {
  LatestVersions latest;
  std::vector<McVersion> versions;
};

struct FabricLoaderVersion {
  std::string version;
  bool stable = false;

  nlohmann::ordered_json to_json() const;
};

// Reads a version manifest document; the error is the reader's text.
Result<VersionManifest> parse_version_manifest(std::string_view text);

// Reads the loader list for one game version, dropping the elements that do
// not describe a loader; the error is the reader's text.
Result<std::vector<FabricLoaderVersion>> parse_fabric_loader_versions(std::string_view text);

Result<VersionManifest> fetch_version_manifest(const Endpoints& endpoints);

// The manifest's full releases, in the manifest's order.
Result<std::vector<McVersion>> get_mc_versions(const Endpoints& endpoints);

Result<std::vector<FabricLoaderVersion>> fetch_fabric_loader_versions(const Endpoints& endpoints,
                                                                      std::string_view game_version);

// `text` made safe to stand as one segment of an address path: every byte
// outside letters, digits and "-._~" is percent-encoded, so a value never
// reaches another path or a query of the service.
std::string path_segment(std::string_view text);

}  // namespace emberwick::minecraft
