#pragma once
// Which shell operations the page may call. The set is read from
// config/capabilities.json (compiled in); every operation it does not grant
// is refused before any plugin sees the call. The program's own commands are
// not shell operations and are not checked here.

#include <string>
#include <string_view>
#include <set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/result.hpp"

namespace emberwick::shell {

class PermissionSet {
 public:
  // Reads {"windows": [label or "*", ...], "permissions": ["area.operation", ...]}.
  static Result<PermissionSet> parse(const nlohmann::json& document);

  // Succeeds when `operation` is granted to the window `window_label`;
  // otherwise fails with "<operation> is not allowed".
  Result<void> check(std::string_view operation, std::string_view window_label) const;

  const std::set<std::string, std::less<>>& granted() const { return granted_; }

 private:
  std::vector<std::string> windows_;
  std::set<std::string, std::less<>> granted_;
};

// The set compiled in from config/capabilities.json.
std::string_view built_in_capabilities_json();

}  // namespace emberwick::shell
