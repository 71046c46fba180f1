#pragma once
// The Microsoft account side of signing in: the device authorisation grant
// (ask for a code, then poll until the user has approved it in a browser)
// and the trade of a refresh token for new tokens.
//
// No answer's HTTP status is looked at here: the account service reports
// pending and failed sign-ins in the body of 400 answers, so each answer is
// judged by its JSON alone.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::auth {

// The device-authorisation answer. Every field is required even though only
// the first three are passed on, so an answer that is not the one we expect
// is reported with its text instead of half-used.
struct DeviceCodeResponse {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;
  std::string message;
};

// Throws nlohmann's exceptions for a missing or ill-typed member.
void from_json(const nlohmann::json& j, DeviceCodeResponse& response);

struct MicrosoftTokens {
  std::string access_token;
  // Empty when the service sent none.
  std::string refresh_token;
};

struct RefreshedTokens {
  std::string access_token;
  std::string refresh_token;
  // The access token's lifetime in seconds.
  std::uint64_t lifetime_seconds = 0;
};

// How long the poll waits before each request, and the spacing the service
// asks for with "slow_down" on top of that, once.
inline constexpr std::chrono::milliseconds kPollInterval{5000};
inline constexpr std::chrono::milliseconds kSlowDownExtra{5000};

// Sleeps for the given time; answers false when the program is closing and
// the wait was cut short, which ends the poll.
using Waiter = std::function<bool(std::chrono::milliseconds)>;

// "service::" + the user-authentication host + "::MBI_SSL".
std::string xbox_scope(const Endpoints& endpoints);

Result<DeviceCodeResponse> request_device_code(const Endpoints& endpoints);

// Polls the token endpoint until the user approves or the service gives up,
// waiting `interval` before every request, the first one included.
Result<MicrosoftTokens> poll_for_token(const Endpoints& endpoints, const std::string& device_code,
                                       std::chrono::milliseconds interval, const Waiter& wait);

Result<RefreshedTokens> refresh_ms_token(const Endpoints& endpoints, const std::string& refresh_token);

}  // namespace emberwick::auth
