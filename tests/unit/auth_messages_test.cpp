// Pure pieces of the account code: the Xbox error table, the sign-in
// record's shape, the skin variant, the secret's text and answer parsing.

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include <nlohmann/json.hpp>

#include "auth/credential_store.hpp"
#include "auth/exchange.hpp"
#include "auth/microsoft.hpp"
#include "commands/login.hpp"
#include "commands/skin.hpp"

namespace emberwick {
namespace {

// Sets just the two addresses the messages quote, with invented hosts, so a match shows that the
// text takes them from Endpoints.
Endpoints message_endpoints() {
  Endpoints e;
  e.xbox_site = "xbox.example";
  e.microsoft_family_url = "account.example/family";
  return e;
}

// The last two rows have no text of their own and fall to the general message, which prints the
// code. The largest 64-bit value, 18446744073709551615, would come out negative or cut short if it
// passed through a signed or narrower type.
TEST(XstsErrorMessage, EachKnownCodeHasItsTextAndOthersTheGeneralOne) {
  const struct {
    std::uint64_t code;
    const char* text;
  } cases[] = {
      {2148916233, "Your Microsoft account is not linked to an Xbox profile. Please visit xbox.example to set one up."},
      {2148916235, "Xbox Live is not available in your region."},
      {2148916236, "Your Xbox account requires adult verification. Please verify at xbox.example."},
      {2148916237, "Your Xbox account requires adult verification. Please verify at xbox.example."},
      {2148916238,
       "This is a child account. An adult must add it to a Microsoft Family group at account.example/family."},
      {2148916227,
       "Xbox authentication error (XErr: 2148916227). Please check your Microsoft account at xbox.example."},
      {std::numeric_limits<std::uint64_t>::max(),
       "Xbox authentication error (XErr: 18446744073709551615). Please check your Microsoft account at "
       "xbox.example."},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::xsts_error_message(c.code, message_endpoints()), c.text) << c.code;
}

// Comparing the dumped text pins key order as well as values. Four members are left unset and must
// appear as null rather than vanish, while the empty refresh token stays an empty string.
TEST(LoginStatus, HasTenKeysInOrderWithNullsPresent) {
  commands::LoginStatus status;
  status.stage = "complete";
  status.uuid = "u";
  status.username = "n";
  status.access_token = "a";
  status.refresh_token = "";
  status.expires_at = 1700000000123;
  EXPECT_EQ(commands::to_json(status).dump(),
            R"({"stage":"complete","device_code":null,"user_code":null,"verification_uri":null,"uuid":"u",)"
            R"("username":"n","access_token":"a","refresh_token":"","expires_at":1700000000123,"error":null})");
}

TEST(LoginStatus, ExpiryIsNowPlusTheLifetimeInMillisecondsAndSaturates) {
  using namespace std::chrono;
  // Clock readings on both sides of the call bracket the moment it used, so the check holds
  // however slowly the test runs. 3600 seconds are 3,600,000 milliseconds.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const auto expiry = commands::expiry_from_now(3600);
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_GE(expiry, static_cast<std::uint64_t>(before) + 3'600'000);
  EXPECT_LE(expiry, static_cast<std::uint64_t>(after) + 3'600'000);
  // The largest lifetime times 1000 does not fit in 64 bits; the result must stick at the maximum
  // instead of wrapping to an early expiry.
  EXPECT_EQ(commands::expiry_from_now(std::numeric_limits<std::uint64_t>::max()),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(SkinVariant, OnlyExactlySlimIsSlim) {
  EXPECT_EQ(commands::skin_variant("slim"), "slim");
  // Case and trailing spaces count, and an unrecognised or empty name falls back to classic
  // instead of failing.
  for (const char* other : {"Slim", "SLIM", "classic", "", "slim "})
    EXPECT_EQ(commands::skin_variant(other), "classic") << other;
}

TEST(DeviceCodeResponse, NeedsAllSixFieldsWithTheirTypes) {
  const nlohmann::json full = {{"device_code", "d"}, {"user_code", "u"}, {"verification_uri", "v"},
                               {"expires_in", 900},  {"interval", 5},     {"message", "m"}};
  EXPECT_EQ(full.get<auth::DeviceCodeResponse>().verification_uri, "v");
  for (const char* key : {"device_code", "user_code", "verification_uri", "expires_in", "interval", "message"}) {
    auto missing = full;
    missing.erase(key);
    EXPECT_THROW(missing.get<auth::DeviceCodeResponse>(), std::exception) << key;
  }
  // A plain nlohmann conversion to an integer accepts -1 and cuts 1.5 down to 1, so the reader has
  // to check the number's kind itself.
  for (const nlohmann::json& bad : {nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json("5")}) {
    auto wrong = full;
    wrong["interval"] = bad;
    EXPECT_THROW(wrong.get<auth::DeviceCodeResponse>(), std::exception) << bad;
  }
}

TEST(AccountTokensText, RoundTripsAndADamagedSecretNeverQuotesItself) {
  // The quote and the line break need escaping in the encoded text, so a plain join of the strings
  // would not come back intact.
  const auth::AccountTokens tokens{"acc\"ess", "ref\nresh"};
  auto back = auth::decode_account_tokens(auth::encode_account_tokens(tokens));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->access_token, tokens.access_token);
  EXPECT_EQ(back->refresh_token, tokens.refresh_token);
  // The first is not JSON at all; the second is valid JSON without a refresh token. Both must
  // fail, and neither error may repeat the input, since it can hold a token.
  for (const char* damaged : {"secret-token-text", R"({"access_token":"secret-token-text"})"}) {
    auto result = auth::decode_account_tokens(damaged);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().find("secret-token-text"), std::string::npos) << result.error();
  }
}

TEST(XboxScope, IsTheUserAuthenticationHostWithoutSchemeOrPort) {
  Endpoints e;
  // Only the host goes into the scope: the scheme and :8443 are dropped and every label of the
  // host is kept.
  e.xbox_user_auth = "https://user.auth.example.net:8443";
  EXPECT_EQ(auth::xbox_scope(e), "service::user.auth.example.net::MBI_SSL");
}

}  // namespace
}  // namespace emberwick
