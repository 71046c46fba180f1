#pragma once
// The sign-in commands: start a device-code sign-in, complete it, and
// refresh a stored sign-in. The native side keeps nothing between calls;
// everything the page needs later comes back in LoginStatus.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/microsoft.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::commands {

struct LoginStatus {
  // "device_code" after login_microsoft, "complete" after the other two.
  std::string stage;
  std::optional<std::string> device_code;
  std::optional<std::string> user_code;
  std::optional<std::string> verification_uri;
  std::optional<std::string> uuid;
  std::optional<std::string> username;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::uint64_t> expires_at;
  std::optional<std::string> error;
};

// All ten keys in their fixed order, absent values as null.
nlohmann::ordered_json to_json(const LoginStatus& status);

// Milliseconds since the Unix epoch, `lifetime_seconds` from now; saturates
// instead of wrapping for absurd lifetimes.
std::uint64_t expiry_from_now(std::uint64_t lifetime_seconds);

Result<LoginStatus> login_microsoft(const Endpoints& endpoints);
// Polls with `interval` before every request; the command passes 5 seconds.
Result<LoginStatus> complete_login(const Endpoints& endpoints, const std::string& device_code,
                                   std::chrono::milliseconds interval, const auth::Waiter& wait);
Result<LoginStatus> refresh_login(const Endpoints& endpoints, const std::string& refresh_token);

}  // namespace emberwick::commands
