/*
 * Reads endpoint overrides from a JSON file, lays them over the built-in values, and turns a set
 * of endpoints back into JSON. load_endpoints_file checks and parses the text, then hands the
 * object to overlay_endpoints. That function and endpoints_to_json both walk the members() table,
 * so they accept and emit the same keys. host_of stands apart and only cuts up an address string.
 */
#include "support/endpoints.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/json_read.hpp"

namespace emberwick {
namespace {

using Member = std::string Endpoints::*;

// The one list that ties each key of config/endpoints.json to its member.
const std::array<std::pair<const char*, Member>, 28>& members() {
  // A field of Endpoints without a row here is refused as an unknown key and left out of the JSON.
  // The array size must change with the rows: one too small does not compile, one too large adds
  // rows with a null name, which the key comparison cannot take.
  static const std::array<std::pair<const char*, Member>, 28> table{{
      {"microsoft_account", &Endpoints::microsoft_account},
      {"xbox_user_auth", &Endpoints::xbox_user_auth},
      {"xbox_xsts", &Endpoints::xbox_xsts},
      {"minecraft_services", &Endpoints::minecraft_services},
      {"version_manifest", &Endpoints::version_manifest},
      {"asset_objects", &Endpoints::asset_objects},
      {"fabric_meta", &Endpoints::fabric_meta},
      {"fabric_maven", &Endpoints::fabric_maven},
      {"quilt_meta", &Endpoints::quilt_meta},
      {"quilt_maven", &Endpoints::quilt_maven},
      {"neoforge_maven", &Endpoints::neoforge_maven},
      {"forge_maven", &Endpoints::forge_maven},
      {"forge_promotions", &Endpoints::forge_promotions},
      {"forge_support_url", &Endpoints::forge_support_url},
      {"modrinth_api", &Endpoints::modrinth_api},
      {"modrinth_files", &Endpoints::modrinth_files},
      {"player_heads", &Endpoints::player_heads},
      {"player_bodies", &Endpoints::player_bodies},
      {"profile_lookup", &Endpoints::profile_lookup},
      {"skin_templates", &Endpoints::skin_templates},
      {"release_server", &Endpoints::release_server},
      {"java_runtimes", &Endpoints::java_runtimes},
      {"microsoft_client_id", &Endpoints::microsoft_client_id},
      {"discord_client_id", &Endpoints::discord_client_id},
      {"updater_public_key", &Endpoints::updater_public_key},
      {"xbox_relying_party", &Endpoints::xbox_relying_party},
      {"xbox_site", &Endpoints::xbox_site},
      {"microsoft_family_url", &Endpoints::microsoft_family_url},
  }};
  return table;
}

}  // namespace

// `base` is the working copy: an error halfway returns only the message, never a partly replaced
// set. An empty object returns it unchanged.
Result<Endpoints> overlay_endpoints(Endpoints base, const nlohmann::json& overrides) {
  if (!overrides.is_object()) return fail("endpoints file: expected one JSON object");
  for (const auto& [key, value] : overrides.items()) {
    Member member = nullptr;
    for (const auto& [name, m] : members())
      if (key == name) member = m;
    if (member == nullptr) return fail("endpoints file: unknown key \"" + key + "\"");
    if (!value.is_string())
      return fail("endpoints file: the value of \"" + key + "\" must be a string");
    base.*member = value.get<std::string>();
  }
  return base;
}

Result<Endpoints> load_endpoints_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return fail("cannot read endpoints file " + path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (auto deep = json_read::nesting_error(text)) return fail("endpoints file " + path + ": " + *deep);
  // The false turns exceptions off, so broken or empty text comes back as a discarded value,
  // tested next.
  const nlohmann::json overrides = nlohmann::json::parse(text, nullptr, false);
  if (overrides.is_discarded()) return fail("endpoints file " + path + " is not valid JSON");
  return overlay_endpoints(built_in_endpoints(), overrides);
}

nlohmann::json endpoints_to_json(const Endpoints& endpoints) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, member] : members()) out[name] = endpoints.*member;
  return out;
}

std::string host_of(std::string_view base) {
  if (auto scheme = base.find("://"); scheme != std::string_view::npos)
    base.remove_prefix(scheme + 3);
  base = base.substr(0, base.find_first_of("/?#"));
  // Bracketed IPv6 literals keep their colons; otherwise a colon starts the port.
  if (!base.empty() && base.front() == '[') {
    auto close = base.find(']');
    // The brackets stay in the result; if the closing one is missing, the text is returned whole.
    return std::string(base.substr(0, close == std::string_view::npos ? base.size() : close + 1));
  }
  return std::string(base.substr(0, base.find(':')));
}

}  // namespace emberwick
