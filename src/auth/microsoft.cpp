/*
 * Requests to the Microsoft account service go out as form posts, and their answers are judged by
 * JSON shape. request_device_code obtains the code that poll_for_token then sends again and again
 * until the service gives tokens or a final error; refresh_ms_token is a single post to the same
 * token endpoint. A first check on nesting comes before each parse. No state is kept between
 * calls: each function builds its own client, and codes and tokens travel through arguments and
 * results.
 */
#include "auth/microsoft.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "support/json_read.hpp"
#include "support/secrets.hpp"

namespace emberwick::auth {
namespace {

using nlohmann::json;

constexpr const char* kDeviceCodeGrant = "urn:ietf:params:oauth:grant-type:device_code";

// A whole number that is not negative; the parser stores those as unsigned,
// but values built in code may be signed.
bool is_non_negative_integer(const json& value) {
  // The order matters: is_number_integer is true for unsigned values too, and one above the int64
  // maximum would turn negative when read as int64. With both tests, 900 passes while -1 and 900.0
  // do not.
  return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// Throws for a missing key as well as for a wrong type. The check comes before get because get
// converts between number types without complaint: -1 would come back as a huge value and 2.5 as
// 2.
std::uint64_t unsigned_member(const json& j, const char* key) {
  const json& value = j.at(key);
  if (!is_non_negative_integer(value))
    throw std::invalid_argument(std::string(key) + " must be an unsigned integer, but is " +
                                value.type_name());
  return value.get<std::uint64_t>();
}

// Answers nullptr alike for a reply that is not an object, a missing key and a value that is not a
// string, so callers need one test. The pointer leads into `j` and is valid only while `j` lives
// unchanged.
const std::string* string_member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

// Called by json's get<DeviceCodeResponse>(). A throw part-way leaves `response` half filled,
// which does no harm there because get then returns nothing.
void from_json(const json& j, DeviceCodeResponse& response) {
  response.device_code = j.at("device_code").get<std::string>();
  response.user_code = j.at("user_code").get<std::string>();
  response.verification_uri = j.at("verification_uri").get<std::string>();
  response.expires_in = unsigned_member(j, "expires_in");
  response.interval = unsigned_member(j, "interval");
  response.message = j.at("message").get<std::string>();
}

std::string xbox_scope(const Endpoints& endpoints) {
  return "service::" + host_of(endpoints.xbox_user_auth) + "::MBI_SSL";
}

Result<DeviceCodeResponse> request_device_code(const Endpoints& endpoints) {
  const net::Client client({.same_host_redirects = true});
  net::FormBody form{{{"client_id", endpoints.microsoft_client_id},
                      {"scope", xbox_scope(endpoints)},
                      {"response_type", "device_code"}}};
  auto answer = client.post(endpoints.microsoft_account + "/oauth20_connect.srf", std::move(form));
  if (!answer)
    return fail(net::describe(answer.error(), {.failed = "Device code request failed: ",
                                               .unreadable = "Failed to read device code response: "}));
  const std::string& body = answer->body;
  if (auto deep = json_read::nesting_error(body)) return fail("Failed to parse device code response: " + *deep);
  try {
    // Catches std::exception, not just json::exception, because unsigned_member reports a wrong
    // number type with std::invalid_argument.
    return json::parse(body).get<DeviceCodeResponse>();
  } catch (const std::exception& e) {
    // The body may hold a live device code or token, so it passes through redact_tokens before it
    // is quoted in a message.
    return fail("Failed to parse device code response: " + parse_error_text(e.what(), body) +
                " | Raw: " + redact_tokens(body));
  }
}

Result<MicrosoftTokens> poll_for_token(const Endpoints& endpoints, const std::string& device_code,
                                       std::chrono::milliseconds interval, const Waiter& wait) {
  const net::Client client({.same_host_redirects = true});
  bool slow_down = false;
  // The loop has no deadline of its own. It ends with tokens, a cancelled wait, a failed request,
  // an unparsable answer or a final error from the service, such as expired_token.
  for (;;) {
    // With an interval of 5000 ms, a slow_down answer puts 5000 + 5000 = 10000 ms before the next
    // request; the flag is then cleared, so the request after that waits 5000 ms again.
    if (slow_down && !wait(kSlowDownExtra)) return fail("Sign-in was cancelled: the launcher is closing.");
    slow_down = false;
    if (!wait(interval)) return fail("Sign-in was cancelled: the launcher is closing.");

    net::FormBody form{{{"grant_type", kDeviceCodeGrant},
                        {"client_id", endpoints.microsoft_client_id},
                        {"device_code", device_code}}};
    auto answer = client.post(endpoints.microsoft_account + "/oauth20_token.srf", std::move(form));
    if (!answer)
      return fail(net::describe(answer.error(), {.failed = "Token poll failed: ", .unreadable = "Token poll read failed: "}));
    if (auto deep = json_read::nesting_error(answer->body)) return fail("Token poll parse failed: " + *deep);
    // Declared outside the try block because the string_member pointers used below lead into it.
    json reply;
    try {
      reply = json::parse(answer->body);
    } catch (const json::exception& e) {
      return fail("Token poll parse failed: " + parse_error_text(e.what(), answer->body) +
                  " | Raw: " + redact_tokens(answer->body));
    }

    if (const std::string* access = string_member(reply, "access_token")) {
      const std::string* refresh = string_member(reply, "refresh_token");
      return MicrosoftTokens{*access, refresh ? *refresh : std::string()};
    }
    const std::string* error = string_member(reply, "error");
    // An answer without either is taken as "not yet", like a pending one.
    if (!error || *error == "authorization_pending") continue;
    if (*error == "slow_down") {
      slow_down = true;
      continue;
    }
    if (*error == "expired_token") return fail("Login timed out. Please try again.");
    if (*error == "authorization_declined") return fail("Login was declined.");
    return fail("Auth error: " + *error);
  }
}

Result<RefreshedTokens> refresh_ms_token(const Endpoints& endpoints, const std::string& refresh_token) {
  const net::Client client({.same_host_redirects = true});
  net::FormBody form{{{"client_id", endpoints.microsoft_client_id},
                      {"grant_type", "refresh_token"},
                      {"refresh_token", refresh_token},
                      {"scope", "XboxLive.signin offline_access"}}};
  auto answer = client.post(endpoints.microsoft_account + "/oauth20_token.srf", std::move(form));
  if (!answer)
    return fail(net::describe(answer.error(), {.failed = "Refresh token request failed: ",
                                               .unreadable = "Refresh parse failed: "}));
  if (auto deep = json_read::nesting_error(answer->body)) return fail("Refresh parse failed: " + *deep);
  json reply;
  try {
    reply = json::parse(answer->body);
  } catch (const json::exception& e) {
    return fail("Refresh parse failed: " + parse_error_text(e.what(), answer->body));
  }

  const std::string* access = string_member(reply, "access_token");
  if (!access) {
    const std::string* description = string_member(reply, "error_description");
    return fail("Refresh failed: " + (description ? *description : std::string("Unknown error")));
  }
  RefreshedTokens tokens;
  tokens.access_token = *access;
  const std::string* renewed = string_member(reply, "refresh_token");
  // The service may keep the old refresh token valid and send no new one.
  tokens.refresh_token = renewed ? *renewed : refresh_token;
  auto lifetime = reply.find("expires_in");
  // A lifetime that is missing, negative, fractional or sent as text counts as 3600 seconds: 86400
  // is kept, but "86400" in quotes becomes 3600.
  tokens.lifetime_seconds =
      lifetime != reply.end() && is_non_negative_integer(*lifetime) ? lifetime->get<std::uint64_t>() : 3600;
  return tokens;
}

}  // namespace emberwick::auth
