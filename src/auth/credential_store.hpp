#pragma once
// The accounts' tokens in the operating system's credential store: the
// Secret Service on Linux, the Keychain on macOS. One entry per account,
// found by the account's uuid; its secret holds both tokens.
//
// Nothing here ever asks the user anything: a store that is locked, or
// that would need a prompt, is an error, and every call gives up after a
// bounded time. There is no fallback that writes tokens anywhere else.

#include <chrono>
#include <optional>
#include <string>

#include "support/result.hpp"

namespace emberwick::auth {

struct AccountTokens {
  std::string access_token;
  std::string refresh_token;
};

// How long one call may wait for the store before it gives up.
inline constexpr std::chrono::milliseconds kCredentialStoreTimeout{10000};

// Creates or replaces the entry of `uuid`.
Result<void> store_account_tokens(const std::string& uuid, const AccountTokens& tokens);
// The entry of `uuid`, or nothing when there is none.
Result<std::optional<AccountTokens>> read_account_tokens(const std::string& uuid);
// Removes the entry of `uuid`; removing an entry that is not there succeeds.
Result<void> erase_account_tokens(const std::string& uuid);

// The secret's text, and back. Kept apart from the platform code so both
// stores agree and it can be tested without one.
std::string encode_account_tokens(const AccountTokens& tokens);
Result<AccountTokens> decode_account_tokens(const std::string& text);

}  // namespace emberwick::auth
