/*
 * Binds the account commands to the sign-in, skin and credential-store functions. Each body takes
 * its arguments by name, makes one such call and turns the outcome into JSON or passes its error
 * on. The helpers above the table do that conversion, and `recorded` also enters the account in
 * the library. Tokens go in and out as arguments and answers: signing in does not itself write to
 * the credential store here, which has its own save command.
 */
#include "commands/accounts.hpp"

#include "auth/credential_store.hpp"
#include "commands/library.hpp"
#include "commands/login.hpp"
#include "commands/shared.hpp"
#include "commands/skin.hpp"

namespace emberwick::commands {
namespace {

Result<nlohmann::ordered_json> as_answer(const Result<LoginStatus>& status) {
  if (!status) return fail(status.error());
  return to_json(*status);
}

// Answers a finished sign-in or refresh after recording its account.
Result<nlohmann::ordered_json> recorded(const Result<LoginStatus>& status, Services& s, bool make_active) {
  // Only a successful status is recorded. Without a library the record is skipped, and the sign-in
  // is still answered normally.
  if (status && s.shared.library) record_signed_in_account(*s.shared.library, *status, make_active);
  return as_answer(status);
}

// Result<void> carries no value, so success is answered as JSON null, matching the "null" these
// commands declare as their result.
Result<nlohmann::ordered_json> null_or_error(const Result<void>& done) {
  if (!done) return fail(done.error());
  return nullptr;
}

}  // namespace

void register_account_commands(CommandTable& table) {
  // Uses as_answer instead of `recorded`, so starting a sign-in leaves the library untouched; the
  // account is entered when complete_login succeeds.
  table.add({.name = "login_microsoft",
             .kind = Kind::Async,
             .result = "LoginStatus",
             .args = {},
             .body = [](const Args&, Services& s) { return as_answer(login_microsoft(s.endpoints)); }});
  table.add({.name = "complete_login",
             .kind = Kind::Async,
             .result = "LoginStatus",
             .args = {{"deviceCode", ArgType::String}},
             .body = [](const Args& a, Services& s) {
               // The poll sleeps through the runtime, not with a plain sleep, so that a false
               // answer from wait_for can end it between requests. The task stays occupied for the
               // whole poll.
               TaskRuntime& runtime = s.runtime;
               return recorded(complete_login(s.endpoints, a.str("deviceCode"), auth::kPollInterval,
                                              [&runtime](std::chrono::milliseconds d) { return runtime.wait_for(d); }),
                               s, true);
             }});
  table.add({.name = "refresh_login",
             .kind = Kind::Async,
             .result = "LoginStatus",
             .args = {{"refreshToken", ArgType::String}},
             .body = [](const Args& a, Services& s) {
               // Passes false for make_active, where complete_login passes true: renewing an
               // account's tokens is not a request to switch to it.
               return recorded(refresh_login(s.endpoints, a.str("refreshToken")), s, false);
             }});

  table.add({.name = "upload_skin",
             .kind = Kind::Async,
             .result = "null",
             .args = {{"accessToken", ArgType::String}, {"skinData", ArgType::Bytes}, {"model", ArgType::String}},
             .body = [](const Args& a, Services& s) {
               return null_or_error(upload_skin(s.endpoints, a.str("accessToken"), a.bytes("skinData"), a.str("model")));
             }});
  table.add({.name = "upload_skin_url",
             .kind = Kind::Async,
             .result = "null",
             .args = {{"accessToken", ArgType::String}, {"url", ArgType::String}, {"model", ArgType::String}},
             .body = [](const Args& a, Services& s) {
               return null_or_error(upload_skin_url(s.endpoints, a.str("accessToken"), a.str("url"), a.str("model")));
             }});

  // The store may take a moment (or its time-out) to answer, so these run
  // as tasks rather than on the main thread.
  table.add({.name = "save_account_tokens",
             .kind = Kind::Async,
             .result = "null",
             .args = {{"uuid", ArgType::String}, {"accessToken", ArgType::String}, {"refreshToken", ArgType::String}},
             .body = [](const Args& a, Services&) {
               return null_or_error(auth::store_account_tokens(
                   a.str("uuid"), auth::AccountTokens{a.str("accessToken"), a.str("refreshToken")}));
             }});
  table.add({.name = "load_account_tokens",
             .kind = Kind::Async,
             .result = "StoredTokens | null",
             .args = {{"uuid", ArgType::String}},
             .body = [](const Args& a, Services&) -> Result<nlohmann::ordered_json> {
               // Two layers to unwrap: a failed Result means the store could not be read, while an
               // empty optional means it holds nothing for this uuid and is answered as null. The
               // answer's keys are in snake_case, unlike the camelCase argument names.
               auto tokens = auth::read_account_tokens(a.str("uuid"));
               if (!tokens) return fail(tokens.error());
               if (!*tokens) return nullptr;
               return nlohmann::ordered_json{{"access_token", (*tokens)->access_token},
                                     {"refresh_token", (*tokens)->refresh_token}};
             }});
  table.add({.name = "delete_account_tokens",
             .kind = Kind::Async,
             .result = "null",
             .args = {{"uuid", ArgType::String}},
             .body = [](const Args& a, Services&) { return null_or_error(auth::erase_account_tokens(a.str("uuid"))); }});
}

}  // namespace emberwick::commands
