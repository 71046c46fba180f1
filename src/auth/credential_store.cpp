/*
 * Packs an account's two tokens into one JSON text and unpacks them again, answering unusable text
 * with one fixed message.
 */
#include "auth/credential_store.hpp"

#include <nlohmann/json.hpp>

#include "support/json_read.hpp"

namespace emberwick::auth {

std::string encode_account_tokens(const AccountTokens& tokens) {
  return nlohmann::json{{"access_token", tokens.access_token}, {"refresh_token", tokens.refresh_token}}.dump();
}

Result<AccountTokens> decode_account_tokens(const std::string& text) {
  // The parser's text could quote the secret; say only what is wrong.
  const std::string damaged = "The stored account tokens are damaged. Please sign in again.";
  if (json_read::nesting_error(text)) return fail(damaged);
  try {
    const auto j = nlohmann::json::parse(text);
    // A missing key, a value that is not a string and a text that is not an object each throw
    // here.
    return AccountTokens{j.at("access_token").get<std::string>(), j.at("refresh_token").get<std::string>()};
  } catch (const nlohmann::json::exception&) {
    return fail(damaged);
  }
}

}  // namespace emberwick::auth
