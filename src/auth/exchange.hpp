#pragma once
// From a Microsoft access token to what the game needs: Xbox Live user
// authentication, XSTS authorisation, the Minecraft services login and the
// profile read, four requests strictly one after the other.

#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::auth {

struct MinecraftProfile {
  std::string id;
  std::string name;
};

// Throws nlohmann's exceptions when `id` or `name` is missing or not a string.
void from_json(const nlohmann::json& j, MinecraftProfile& profile);

struct AuthResult {
  std::string access_token;
  std::string uuid;
  std::string username;
};

// The message shown for an Xbox Live error code (the `XErr` of an answer).
std::string xsts_error_message(std::uint64_t code, const Endpoints& endpoints);

// Runs the whole chain; a failing step ends it with that step's message and
// no later request is sent.
Result<AuthResult> exchange_for_minecraft(const Endpoints& endpoints, const std::string& ms_access_token);

}  // namespace emberwick::auth
