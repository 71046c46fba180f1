#pragma once
// The release manifest a release server publishes: the newest version, its
// notes and date, and where each system's update archive and signature are.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"
#include "update/version.hpp"

namespace emberwick::update {

// One downloadable update: the archive's address and the signature file
// (base64 of the whole minisign signature file, as the manifest carries it).
struct Artifact {
  std::string url;
  std::string signature;
};

struct ReleaseManifest {
  // As written in the manifest, and parsed.
  std::string version_text;
  Version version;
  std::string notes;
  // As written; empty when the manifest gives none.
  std::string pub_date;
  // For the platform asked about; none when the release has nothing for it.
  std::optional<Artifact> artifact;
};

// Reads a manifest for the system named by `platform_key` ("linux-x86_64").
// The version comes from "version", else "name". "url" and "signature" at
// the top serve every system; without a top-level "url" the entry under
// "platforms"[platform_key] is used. A failure says what is wrong with the
// document; the caller puts its own words before it.
Result<ReleaseManifest> parse_manifest(const nlohmann::json& document, std::string_view platform_key);

// True for an RFC 3339 date and time ("2024-05-01T12:30:00Z",
// "2024-05-01T12:30:00.5+02:00"), with every field in its range.
bool is_rfc3339(std::string_view text);

}  // namespace emberwick::update
