/*
 * Trades a Microsoft access token for a Minecraft one, plus the profile's id and name, in four
 * HTTP requests. Their order is fixed, since each request carries something that an earlier reply
 * supplied. Replies are judged by their JSON members, and the first step that fails ends the chain
 * with its own message. Results travel as plain values from step to step, with no state kept
 * between calls.
 */
#include "auth/exchange.hpp"

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "support/json_read.hpp"
#include "support/secrets.hpp"

namespace emberwick::auth {
namespace {

using nlohmann::json;

std::vector<net::Header> json_headers() {
  return {{"Accept", "application/json"}, {"Content-Type", "application/json"}};
}

// The pointer leads into `j`, so it is valid only while `j` lives unchanged. Null covers a
// non-object, a missing key and a value of another type alike.
const std::string* string_member(const json& j, const char* key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The Xbox services put an error code in `XErr`; only a non-negative whole
// number counts as one.
const json* xbox_error_code(const json& j) {
  if (!j.is_object()) return nullptr;
  auto it = j.find("XErr");
  if (it == j.end()) return nullptr;
  // 2148916233 passes; -1, 1.0 and a number written as a string do not. Callers rely on this when
  // they read the code as an unsigned 64-bit value.
  const bool non_negative = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (!non_negative) return nullptr;
  return &*it;
}

// Posts `body` as JSON and reads the answer as JSON. The two prefixes name
// the step: one for a request that got no answer, one for an answer that
// could not be read or is not JSON.
Result<json> post_json(const net::Client& client, const std::string& url, const json& body,
                       const std::string& failed_prefix, const std::string& parse_prefix) {
  // The HTTP status is not examined here: callers look for `XErr`, `Token` or `Message` in
  // whatever JSON came back.
  auto answer = client.post(url, net::JsonBody{body.dump()}, json_headers());
  if (!answer) return fail(net::describe(answer.error(), {.failed = failed_prefix, .unreadable = parse_prefix}));
  // Tested before parsing, so a body rejected for its nesting never reaches the parser.
  if (auto deep = json_read::nesting_error(answer->body)) return fail(parse_prefix + *deep);
  try {
    return json::parse(answer->body);
  } catch (const json::exception& e) {
    return fail(parse_prefix + parse_error_text(e.what(), answer->body));
  }
}

// The hash is kept beside the token because the two part ways: the token goes into the XSTS
// request, the hash into the Minecraft login after it.
struct XboxToken {
  std::string token;
  std::string user_hash;
};

Result<XboxToken> authenticate_xbox_user(const net::Client& client, const Endpoints& endpoints,
                                         const std::string& ms_access_token) {
  const json body = {
      {"Properties",
       {{"AuthMethod", "RPS"}, {"SiteName", host_of(endpoints.xbox_user_auth)}, {"RpsTicket", "t=" + ms_access_token}}},
      {"RelyingParty", endpoints.xbox_relying_party},
      {"TokenType", "JWT"}};
  // Paths are appended with their leading slash, so the endpoint values must not end in one.
  auto reply = post_json(client, endpoints.xbox_user_auth + "/user/authenticate", body, "Xbox auth failed: ",
                         "Xbox auth parse failed: ");
  if (!reply) return fail(reply.error());

  // Looked at before `Token` and `Message`, so a coded error gets its specific text even when the
  // reply holds those members too.
  if (const json* code = xbox_error_code(*reply)) return fail(xsts_error_message(code->get<std::uint64_t>(), endpoints));
  if (!reply->is_object() || !reply->contains("Token")) {
    const std::string* message = string_member(*reply, "Message");
    return fail("Xbox Live auth failed: " + (message ? *message : std::string("Unknown Xbox Live error")));
  }
  // A `Token` that is present but not a string passes the test above and is caught here, without
  // the service's `Message`.
  const std::string* token = string_member(*reply, "Token");
  if (!token) return fail("No Xbox token");

  // `contains` must come first: `[]` on a mutable object would insert a null member, and on a
  // const one, as with `claims` below, a missing key is undefined behaviour.
  const json* claims = reply->contains("DisplayClaims") ? &(*reply)["DisplayClaims"] : nullptr;
  const json* xui = claims && claims->is_object() && claims->contains("xui") ? &(*claims)["xui"] : nullptr;
  if (!xui || !xui->is_array() || xui->empty()) return fail("No user hash");
  // Only the first `xui` entry counts: {"xui": [{"uhs": "123"}, {"uhs": "456"}]} yields "123".
  const std::string* user_hash = string_member(xui->front(), "uhs");
  if (!user_hash) return fail("No user hash");
  return XboxToken{*token, *user_hash};
}

Result<std::string> authorize_xsts(const net::Client& client, const Endpoints& endpoints,
                                   const std::string& xbox_token) {
  // `json::array` makes `UserTokens` a list even though it holds a single token.
  const json body = {{"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", json::array({xbox_token})}}},
                     {"RelyingParty", "rp://" + host_of(endpoints.minecraft_services) + "/"},
                     {"TokenType", "JWT"}};
  auto reply = post_json(client, endpoints.xbox_xsts + "/xsts/authorize", body, "XSTS auth failed: ",
                         "XSTS auth parse failed: ");
  if (!reply) return fail(reply.error());

  if (const json* code = xbox_error_code(*reply)) return fail(xsts_error_message(code->get<std::uint64_t>(), endpoints));
  if (!reply->is_object() || !reply->contains("Token")) {
    const std::string* message = string_member(*reply, "Message");
    return fail("XSTS auth failed: " + (message ? *message : std::string("Unknown XSTS error")));
  }
  const std::string* token = string_member(*reply, "Token");
  if (!token) return fail("No XSTS token");
  return *token;
}

Result<std::string> login_with_xbox(const net::Client& client, const Endpoints& endpoints,
                                    const XboxToken& xbox, const std::string& xsts_token) {
  // User hash "123" and XSTS token "abc" give "XBL3.0 x=123;abc".
  const json body = {{"identityToken", "XBL3.0 x=" + xbox.user_hash + ";" + xsts_token}};
  auto answer = client.post(endpoints.minecraft_services + "/authentication/login_with_xbox",
                            net::JsonBody{body.dump()}, json_headers());
  if (!answer)
    return fail(net::describe(answer.error(), {.failed = "MC auth failed: ", .unreadable = "MC auth parse failed: "}));
  // Read keeping the service's member order, so that the answer quoted in
  // the message below reads as it was sent.
  if (auto deep = json_read::nesting_error(answer->body)) return fail("MC auth parse failed: " + *deep);
  nlohmann::ordered_json reply;
  try {
    reply = nlohmann::ordered_json::parse(answer->body);
  } catch (const json::exception& e) {
    return fail("MC auth parse failed: " + parse_error_text(e.what(), answer->body));
  }
  // Does the work of `string_member` for `ordered_json`, which is a different type from `json`.
  // Its pointers lead into `reply`.
  auto text = [&reply](const char* key) -> const std::string* {
    if (!reply.is_object()) return nullptr;
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  // A string `error` decides the outcome even if an `access_token` is present. Without a string
  // `errorMessage`, the text of `error` itself is shown.
  if (const std::string* error = text("error")) {
    const std::string* message = text("errorMessage");
    return fail("Minecraft auth failed: " + (message ? *message : *error));
  }
  const std::string* access_token = text("access_token");
  if (!access_token) return fail("No MC token in response. Full response: " + redact_tokens(reply.dump()));
  return *access_token;
}

Result<MinecraftProfile> read_profile(const net::Client& client, const Endpoints& endpoints,
                                      const std::string& mc_access_token) {
  auto answer = client.get(endpoints.minecraft_services + "/minecraft/profile",
                           {{"Authorization", "Bearer " + mc_access_token, /*sensitive=*/true}});
  if (!answer)
    return fail(net::describe(answer.error(), {.failed = "Profile fetch failed: ", .unreadable = "Profile parse failed: "}));
  if (auto deep = json_read::nesting_error(answer->body)) return fail("Profile parse failed: " + *deep);
  json reply;
  try {
    reply = json::parse(answer->body);
  } catch (const json::exception& e) {
    return fail("Profile parse failed: " + parse_error_text(e.what(), answer->body));
  }
  // Checked only after parsing, because the message comes from the body. An error reply that is
  // not JSON is therefore reported as a parse failure, without its status.
  if (!answer->ok()) {
    // A present `errorMessage` decides even when it is not a string; only
    // its absence lets `error` speak.
    std::string message = "This Microsoft account does not own Minecraft Java Edition.";
    const char* key = reply.is_object() && reply.contains("errorMessage") ? "errorMessage"
                      : reply.is_object() && reply.contains("error")      ? "error"
                                                                          : nullptr;
    // A non-null `key` proves that `reply` is an object holding that member, so `[]` inserts
    // nothing. With {"errorMessage": 5, "error": "x"} the default sentence stays.
    if (key && reply[key].is_string()) message = reply[key].get<std::string>();
    return fail("Profile error (" + std::to_string(answer->status) + "): " + message);
  }
  try {
    return reply.get<MinecraftProfile>();
  } catch (const json::exception& e) {
    return fail(std::string("Profile parse failed: ") + e.what());
  }
}

}  // namespace

// Called by `reply.get<MinecraftProfile>()`, which finds it by argument-dependent lookup, so it
// must stay outside the unnamed namespace. A missing or non-string member throws, and
// `read_profile` turns that into an error.
void from_json(const json& j, MinecraftProfile& profile) {
  profile.id = j.at("id").get<std::string>();
  profile.name = j.at("name").get<std::string>();
}

// Serves both the user authentication and the XSTS step. The listed codes exceed 2147483647, the
// largest signed 32-bit value, so a code must not be narrowed to `int`. An unlisted code such as 5
// is quoted as "(XErr: 5)".
std::string xsts_error_message(std::uint64_t code, const Endpoints& endpoints) {
  switch (code) {
    case 2148916233:
      return "Your Microsoft account is not linked to an Xbox profile. Please visit " + endpoints.xbox_site +
             " to set one up.";
    case 2148916235:
      return "Xbox Live is not available in your region.";
    case 2148916236:
    case 2148916237:
      return "Your Xbox account requires adult verification. Please verify at " + endpoints.xbox_site + ".";
    case 2148916238:
      return "This is a child account. An adult must add it to a Microsoft Family group at " +
             endpoints.microsoft_family_url + ".";
    default:
      return "Xbox authentication error (XErr: " + std::to_string(code) + "). Please check your Microsoft account at " +
             endpoints.xbox_site + ".";
  }
}

Result<AuthResult> exchange_for_minecraft(const Endpoints& endpoints, const std::string& ms_access_token) {
  const net::Client client({.same_host_redirects = true});
  auto xbox = authenticate_xbox_user(client, endpoints, ms_access_token);
  // Errors are passed on unchanged here and below, since each step has already worded its own.
  if (!xbox) return fail(xbox.error());
  auto xsts = authorize_xsts(client, endpoints, xbox->token);
  if (!xsts) return fail(xsts.error());
  auto mc_token = login_with_xbox(client, endpoints, *xbox, *xsts);
  if (!mc_token) return fail(mc_token.error());
  auto profile = read_profile(client, endpoints, *mc_token);
  if (!profile) return fail(profile.error());
  return AuthResult{*mc_token, profile->id, profile->name};
}

}  // namespace emberwick::auth
