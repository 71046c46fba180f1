/*
 * Carries a Microsoft device-code sign-in through to a Minecraft account and reports each stage as
 * a LoginStatus. login_microsoft obtains a code, and complete_login must be given that device code
 * to poll for tokens. From there complete_login and refresh_login take the same path: the
 * Microsoft access token is exchanged for a Minecraft one, and completed() packs the account,
 * tokens and expiry together. A failure at any step ends the call and is passed on as the Result's
 * error.
 */
#include "commands/login.hpp"

#include <chrono>
#include <limits>

#include "auth/exchange.hpp"

namespace emberwick::commands {
namespace {

// Two separate returns, since nullptr and T need not share a type for a conditional expression;
// each converts to JSON by itself.
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

LoginStatus completed(const auth::AuthResult& result, std::string refresh_token, std::uint64_t expires_at) {
  LoginStatus status;
  status.stage = "complete";
  status.uuid = result.uuid;
  status.username = result.username;
  status.access_token = result.access_token;
  status.refresh_token = std::move(refresh_token);
  status.expires_at = expires_at;
  return status;
}

}  // namespace

nlohmann::ordered_json to_json(const LoginStatus& status) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["stage"] = status.stage;
  j["device_code"] = or_null(status.device_code);
  j["user_code"] = or_null(status.user_code);
  j["verification_uri"] = or_null(status.verification_uri);
  j["uuid"] = or_null(status.uuid);
  j["username"] = or_null(status.username);
  j["access_token"] = or_null(status.access_token);
  j["refresh_token"] = or_null(status.refresh_token);
  j["expires_at"] = or_null(status.expires_at);
  j["error"] = or_null(status.error);
  return j;
}

std::uint64_t expiry_from_now(std::uint64_t lifetime_seconds) {
  using namespace std::chrono;
  const auto now = system_clock::now().time_since_epoch();
  const auto now_ms = static_cast<std::uint64_t>(duration_cast<milliseconds>(now).count());
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  // Dividing the room left by 1000 first keeps the multiplication below from wrapping. A lifetime
  // of 3600 seconds passes and adds 3,600,000 ms.
  if (lifetime_seconds > (kMax - now_ms) / 1000) return kMax;
  return now_ms + lifetime_seconds * 1000;
}

Result<LoginStatus> login_microsoft(const Endpoints& endpoints) {
  auto answer = auth::request_device_code(endpoints);
  if (!answer) return fail(answer.error());
  LoginStatus status;
  status.stage = "device_code";
  status.device_code = answer->device_code;
  status.user_code = answer->user_code;
  status.verification_uri = answer->verification_uri;
  return status;
}

Result<LoginStatus> complete_login(const Endpoints& endpoints, const std::string& device_code,
                                   std::chrono::milliseconds interval, const auth::Waiter& wait) {
  auto tokens = auth::poll_for_token(endpoints, device_code, interval, wait);
  if (!tokens) return fail(tokens.error());
  auto result = auth::exchange_for_minecraft(endpoints, tokens->access_token);
  if (!result) return fail(result.error());
  // The page refreshes a day after sign-in, whatever the token's own lifetime.
  return completed(*result, tokens->refresh_token, expiry_from_now(24 * 60 * 60));
}

Result<LoginStatus> refresh_login(const Endpoints& endpoints, const std::string& refresh_token) {
  auto tokens = auth::refresh_ms_token(endpoints, refresh_token);
  if (!tokens) return fail(tokens.error());
  auto result = auth::exchange_for_minecraft(endpoints, tokens->access_token);
  if (!result) return fail(result.error());
  // The refresh token handed back is the one from this answer, not the argument, so the caller has
  // to keep the new one.
  return completed(*result, tokens->refresh_token, expiry_from_now(tokens->lifetime_seconds));
}

}  // namespace emberwick::commands
