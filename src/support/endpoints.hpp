#pragma once
// Every outside host and identifier the launcher talks to. Service entries are
// base addresses (scheme, host, optional port, no path, no trailing "/") to
// which each request appends its own path.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace emberwick {

struct Endpoints {
  std::string microsoft_account;
  std::string xbox_user_auth;
  std::string xbox_xsts;
  std::string minecraft_services;
  std::string version_manifest;
  std::string asset_objects;
  std::string fabric_meta;
  std::string fabric_maven;
  std::string quilt_meta;
  std::string quilt_maven;
  std::string neoforge_maven;
  std::string forge_maven;
  // The file server that publishes Forge's promoted (recommended and
  // latest) builds.
  std::string forge_promotions;
  // A whole address, not a base: the page Forge's installer asks those who
  // automate it to point players to.
  std::string forge_support_url;
  std::string modrinth_api;
  std::string modrinth_files;
  std::string player_heads;
  std::string player_bodies;
  std::string profile_lookup;
  std::string skin_templates;
  std::string release_server;
  // The game publisher's list of Java runtimes for each system.
  std::string java_runtimes;
  std::string microsoft_client_id;
  std::string discord_client_id;
  std::string updater_public_key;
  std::string xbox_relying_party;
  std::string xbox_site;
  std::string microsoft_family_url;
};

// The values compiled in from config/endpoints.json. Defined in its own
// generated translation unit, which a build for other services replaces.
const Endpoints& built_in_endpoints();

// Returns `base` with the members that `overrides` names replaced. Every
// member of `overrides` must be a known key with a string value.
Result<Endpoints> overlay_endpoints(Endpoints base, const nlohmann::json& overrides);

// The built-in endpoints with the members named in the JSON file at `path`
// replaced (the file given to `--endpoints`); fails with a message naming
// the file when it cannot be read or holds anything but known string keys.
Result<Endpoints> load_endpoints_file(const std::string& path);

// The endpoints as one JSON object with every key, for the page.
nlohmann::json endpoints_to_json(const Endpoints& endpoints);

// The host of a base address without scheme or port:
// "https://user.auth.xboxlive.com:443" gives "user.auth.xboxlive.com".
std::string host_of(std::string_view base_address);

}  // namespace emberwick
