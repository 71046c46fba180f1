#pragma once
// What the native side sends to the Modrinth catalogue and what it relies on
// in the answers: the catalogue's base address, the launcher's product token,
// the project-versions address and the choice of a version's file. The page
// reads the catalogue on its own; the callers here are the installers.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/catalogue.hpp"
#include "net/http.hpp"
#include "support/endpoints.hpp"

namespace emberwick::content::modrinth {

// The product token that native catalogue requests carry. File downloads
// from the addresses the catalogue gives carry no custom header.
inline constexpr std::string_view kUserAgent = content::kProductToken;

// Fabric API's project identifier in the catalogue.
inline constexpr std::string_view kFabricApiProject = "P7dR8mSH";

// The catalogue's API base address, as configured for this build.
const std::string& api_base(const Endpoints& endpoints);

// The headers every native catalogue request carries.
std::vector<net::Header> api_headers();

// base + "/v2/project/{project}/version", with `game_versions` and `loaders`
// each a JSON array of one string, written into the query as text (brackets
// and quotes bare; the client's address parser encodes the quotes). A value
// cannot add query keys or end the query: "%", "&", "#" and "+" inside it
// are percent-encoded.
std::string project_versions_url(const Endpoints& endpoints, std::string_view project,
                                 const std::optional<std::string>& game_version,
                                 const std::optional<std::string>& loader);

// Of a version's `files` array: the first file whose `primary` is true, else
// the first file; null when the array is empty.
const nlohmann::json* choose_file(const nlohmann::json& files);

// `hashes.sha1` of a version file or a modpack index entry, when it is a string.
std::optional<std::string> sha1_of(const nlohmann::json& item);

}  // namespace emberwick::content::modrinth
