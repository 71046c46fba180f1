/*
 * Turns the capabilities document into window labels and operation names, then tests calls against
 * both. Parsing is all or nothing: one bad entry fails the whole set.
 */
#include "shell/permissions.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace emberwick::shell {

Result<PermissionSet> PermissionSet::parse(const nlohmann::json& document) {
  PermissionSet set;
  try {
    for (const auto& window : document.at("windows")) set.windows_.push_back(window.get<std::string>());
    for (const auto& permission : document.at("permissions")) {
      const auto name = permission.get<std::string>();
      // The first dot needs text on both sides: "window." has its dot at 6 and a size of 7, so it
      // is refused.
      const auto dot = name.find('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return fail("permission \"" + name + "\" is not of the form area.operation");
      set.granted_.insert(name);
    }
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("the permission set is malformed: ") + e.what());
  }
  return set;
}

Result<void> PermissionSet::check(std::string_view operation, std::string_view window_label) const {
  const bool window_matches = std::any_of(windows_.begin(), windows_.end(), [&](const std::string& w) {
    return w == "*" || w == window_label;
  });
  // Operations match by exact name; "*" is a wildcard for windows only.
  if (!window_matches || !granted_.contains(operation))
    return fail(std::string(operation) + " is not allowed");
  return {};
}

}  // namespace emberwick::shell
