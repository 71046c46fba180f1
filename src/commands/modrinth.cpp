/*
 * Helpers for talking to the Modrinth API: they build request addresses and headers, and pick
 * values out of its JSON replies. The readers check the type of each value before using it, so a
 * reply of unexpected shape gives an empty answer instead of an exception.
 */
#include "commands/modrinth.hpp"

#include "support/text.hpp"

namespace emberwick::commands::modrinth {
namespace {

// One JSON array holding `value`, ready to be written into a query as text.
std::string query_array(const std::string& value) {
  // dump() quotes the value and escapes it for JSON; it throws on text that is not UTF-8. The loop
  // then escapes just the characters that would change the query's meaning, so a+b ends up as
  // ["a%2Bb"].
  const std::string text = nlohmann::json::array({value}).dump();
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '%' || c == '&' || c == '#' || c == '+')
      append_percent_escape(out, static_cast<unsigned char>(c));
    else
      out += c;
  }
  return out;
}

}  // namespace

const std::string& api_base(const Endpoints& endpoints) { return endpoints.modrinth_api; }

std::vector<net::Header> api_headers() { return {{"User-Agent", std::string(kUserAgent)}}; }

std::string project_versions_url(const Endpoints& endpoints, std::string_view project,
                                 const std::optional<std::string>& game_version,
                                 const std::optional<std::string>& loader) {
  std::string url = api_base(endpoints) + "/v2/project/" + std::string(project) + "/version";
  // The first filter present takes "?" and a later one "&", so a loader alone still starts the
  // query properly. `project` goes into the path as given.
  char separator = '?';
  if (game_version) {
    url += separator;
    url += "game_versions=" + query_array(*game_version);
    separator = '&';
  }
  if (loader) {
    url += separator;
    url += "loaders=" + query_array(*loader);
  }
  return url;
}

// The pointer leads into `files` and is valid only as long as that value lives unchanged. Without
// an entry marked primary the first is taken, whatever its type.
const nlohmann::json* choose_file(const nlohmann::json& files) {
  if (!files.is_array() || files.empty()) return nullptr;
  for (const auto& file : files) {
    if (!file.is_object()) continue;
    const auto primary = file.find("primary");
    if (primary != file.end() && primary->is_boolean() && primary->get<bool>()) return &file;
  }
  return &files.front();
}

std::optional<std::string> sha1_of(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto hashes = item.find("hashes");
  if (hashes == item.end() || !hashes->is_object()) return std::nullopt;
  const auto sha1 = hashes->find("sha1");
  if (sha1 == hashes->end() || !sha1->is_string()) return std::nullopt;
  return sha1->get<std::string>();
}

}  // namespace emberwick::commands::modrinth
