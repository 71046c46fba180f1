// Device-code sign-in, refresh and the Xbox/Minecraft exchange against the
// fake services on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/runtime.hpp"
#include "auth/exchange.hpp"
#include "auth/microsoft.hpp"
#include "commands/login.hpp"
#include "fake_auth.hpp"
#include "http_server.hpp"
#include "run_program.hpp"
#include "temp_home.hpp"

namespace emberwick {
namespace {

using nlohmann::json;
using testing::FakeAnswer;
using testing::FakeAuthServices;
using Fields = std::vector<std::pair<std::string, std::string>>;

// Nothing listens on port 1 of the loopback address.
constexpr const char* kDeadAddress = "http://127.0.0.1:1";

// The status, body and content type fill FakeAnswer in that order. The JSON is dumped to text
// here, so a test can later compare a message with the exact bytes in reply.body.
FakeAnswer answer(int status, const json& body) { return {status, body.dump(), "application/json"}; }
// For bodies that are not JSON or are cut short: the text goes out as given, so a case can send
// what no parser accepts.
FakeAnswer text_answer(int status, std::string body) { return {status, std::move(body), "text/plain"}; }

// Milliseconds since the epoch by the wall clock, because expires_at is compared with them. Tests
// take one reading before a call and one after, and the expiry must lie between the two plus the
// lifetime, which holds however long the call takes.
std::uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A waiter that does not sleep but writes each wait into a log that the
// fake's poll hook writes into too, so the order of waits and requests shows.
struct PollLog {
  // Guards entries, since the waiter and the fake's poll hook both add to it and need not run on
  // the same thread.
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(std::string entry) {
    std::lock_guard lock(mutex);
    entries.push_back(std::move(entry));
  }
  auth::Waiter waiter() {
    // The waiter keeps a pointer to this log, so the log must outlive any poll using it. Returning
    // true at once tells the poll that the wait ran its course and it may send its next request,
    // so a 5000 ms interval costs no time here.
    return [this](std::chrono::milliseconds d) {
      add("wait " + std::to_string(d.count()));
      return true;
    };
  }
};

// ---------------------------------------------------------------- device code

TEST(DeviceCode, PostsTheFormInOrderAndAnswersTheDeviceCodeStage) {
  FakeAuthServices fake;
  auto status = commands::login_microsoft(fake.endpoints());
  ASSERT_TRUE(status) << status.error();
  // Both sides are ordered JSON dumped to text, so the order of the members and the explicit nulls
  // count too. Parsing the expected text first removes the line breaks and indentation of the raw
  // string.
  EXPECT_EQ(commands::to_json(*status).dump(),
            nlohmann::ordered_json::parse(R"({"stage":"device_code","device_code":"HAQABAAEAAAD--DLA3VO7Qrdd",
                "user_code":"YZMYLD4K","verification_uri":"https://www.microsoft.com/link","uuid":null,"username":null,
                "access_token":null,"refresh_token":null,"expires_at":null,"error":null})")
                .dump());

  auto requests = fake.requests_for("/oauth20_connect.srf");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // Fields is a list of pairs and not a map, so this comparison also fails when the right fields
  // come in another order.
  EXPECT_EQ(testing::parse_form(requests[0].body),
            (Fields{{"client_id", FakeAuthServices::kClientId},
                    {"scope", "service::localhost::MBI_SSL"},
                    {"response_type", "device_code"}}));
  EXPECT_FALSE(requests[0].header("User-Agent").has_value());
}

TEST(DeviceCode, FailuresCarryTheirPrefixAndParseFailuresQuoteTheBody) {
  FakeAuthServices fake;
  // Valid JSON that lacks one required member. With the 400 answer and the HTML page below it
  // shows that every answer which does not read as a device code gives the same message, whatever
  // its status.
  json no_message = FakeAuthServices::device_code_body();
  no_message.erase("message");
  const json service_error = {{"error", "invalid_client"}, {"error_description", "AADSTS700016: unknown app"}};
  const struct {
    FakeAnswer reply;
    std::string expected_start;
  } cases[] = {
      {answer(200, no_message), "Failed to parse device code response: "},
      {answer(400, service_error), "Failed to parse device code response: "},
      {text_answer(200, "<html>busy</html>"), "Failed to parse device code response: "},
  };
  for (const auto& c : cases) {
    fake.device_code(c.reply);
    auto status = commands::login_microsoft(fake.endpoints());
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with(c.expected_start)) << status.error();
    // The whole body must follow " | Raw: " unchanged. In the first case that body still holds its
    // device_code, so this member is not among those blanked out as tokens.
    EXPECT_TRUE(status.error().ends_with(" | Raw: " + c.reply.body)) << status.error();
  }
  // The parser's own text names what is wrong.
  fake.device_code(answer(200, no_message));
  EXPECT_NE(commands::login_microsoft(fake.endpoints()).error().find("message"), std::string::npos);

  Endpoints dead = fake.endpoints();
  dead.microsoft_account = kDeadAddress;
  auto refused = commands::login_microsoft(dead);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Device code request failed: ")) << refused.error();
  // The prefix alone is not enough: some reason from the transport has to follow it.
  EXPECT_GT(refused.error().size(), std::string("Device code request failed: ").size());

  testing::RawServer raw;
  // The connection breaks inside the body, after the answer has begun. That is why the expected
  // prefix speaks of reading the response, while the dead address above fails the request itself.
  raw.route("/oauth20_connect.srf", testing::RawReply::reset_mid_body(FakeAuthServices::device_code_body().dump(), 10));
  Endpoints broken = fake.endpoints();
  broken.microsoft_account = raw.base_url();
  auto cut = commands::login_microsoft(broken);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Failed to read device code response: ")) << cut.error();
}

// ----------------------------------------------------------------------- poll

TEST(TokenPoll, WaitsBeforeEveryRequestAndSlowDownAddsOneExtraWait) {
  FakeAuthServices fake;
  json pending = {{"error", "authorization_pending"},
                  {"error_description", "AADSTS70016: The provided request has not yet been authorized by the user."},
                  {"error_codes", json::array({70016})}};
  json success = FakeAuthServices::token_body();
  success.erase("refresh_token");
  // Six answers for six polls. The first five all mean "not yet": pending, an object with neither
  // token nor error, slow_down, pending again, and an error that is a number instead of a string.
  // Only the last, a body with an access token, ends the poll.
  fake.token_answers({answer(400, pending), answer(200, json::object()), answer(400, {{"error", "slow_down"}}),
                      answer(400, pending), answer(200, {{"error", 42}}), answer(200, success)});
  PollLog log;
  fake.on_poll([&log] { log.add("poll"); });

  auto tokens = auth::poll_for_token(fake.endpoints(), "the-device-code", std::chrono::milliseconds(5000), log.waiter());
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_EQ(tokens->access_token, FakeAuthServices::kMsAccess);
  // The success body had its refresh_token removed; a missing one becomes an empty string and does
  // not fail the sign-in.
  EXPECT_EQ(tokens->refresh_token, "");
  // Six polls but seven waits. The third answer is slow_down, so two waits of 5000 stand before
  // the fourth poll; after the fourth there is one wait again, so the interval itself does not
  // grow.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"wait 5000", "poll", "wait 5000", "poll", "wait 5000", "poll",
                                                   "wait 5000", "wait 5000", "poll", "wait 5000", "poll", "wait 5000",
                                                   "poll"}));

  auto requests = fake.requests_for("/oauth20_token.srf");
  ASSERT_EQ(requests.size(), 6u);
  EXPECT_EQ(testing::parse_form(requests[0].body),
            (Fields{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                    {"client_id", FakeAuthServices::kClientId},
                    {"device_code", "the-device-code"}}));
}

TEST(TokenPoll, TerminalAnswersAndFailuresEndThePollWithTheirMessage) {
  FakeAuthServices fake;
  // Two errors have a wording of their own, and any other error string, such as
  // bad_verification_code, is passed on after "Auth error: ". A body that is not JSON ends the
  // poll as well and is not retried; as it holds no token, the parser's "last read" excerpt stays
  // in the message.
  const struct {
    FakeAnswer reply;
    std::string expected;
  } cases[] = {
      {answer(400, {{"error", "expired_token"}}), "Login timed out. Please try again."},
      {answer(400, {{"error", "authorization_declined"}}), "Login was declined."},
      {answer(400, {{"error", "bad_verification_code"}}), "Auth error: bad_verification_code"},
      {text_answer(502, "Bad gateway"),
       "Token poll parse failed: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
       "while parsing value - invalid literal; last read: 'B' | Raw: Bad gateway"},
  };
  // Used only for its waiter here, so that no case sleeps; the entries are not checked.
  PollLog log;
  for (const auto& c : cases) {
    fake.token_answers({c.reply});
    auto tokens = auth::poll_for_token(fake.endpoints(), "d", std::chrono::milliseconds(1), log.waiter());
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error(), c.expected);
  }

  Endpoints dead = fake.endpoints();
  dead.microsoft_account = kDeadAddress;
  auto refused = auth::poll_for_token(dead, "d", std::chrono::milliseconds(1), log.waiter());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Token poll failed: ")) << refused.error();

  testing::RawServer raw;
  // As with the device code, an answer that breaks off has its own prefix, "Token poll read
  // failed: ", apart from "Token poll failed: " for a request that gets no answer.
  raw.route("/oauth20_token.srf", testing::RawReply::reset_mid_body(FakeAuthServices::token_body().dump(), 5));
  Endpoints broken = fake.endpoints();
  broken.microsoft_account = raw.base_url();
  auto cut = auth::poll_for_token(broken, "d", std::chrono::milliseconds(1), log.waiter());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Token poll read failed: ")) << cut.error();
}

TEST(TokenPoll, RealTimerWaitsBeforeTheFirstRequestAndShutdownEndsThePoll) {
  FakeAuthServices fake;
  TaskRuntime runtime;
  // The real timer in place of the log's waiter: wait_for blocks for the given time, and a
  // shutdown of the runtime cuts it short.
  auto wait = [&runtime](std::chrono::milliseconds d) { return runtime.wait_for(d); };

  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point first_request;
  // Runs as the request reaches the fake, so the difference from start covers the wait before the
  // first request. The fake's default answer signs in at once, so this poll sends just one.
  fake.on_poll([&] { first_request = std::chrono::steady_clock::now(); });
  auto tokens = auth::poll_for_token(fake.endpoints(), "d", std::chrono::milliseconds(300), wait);
  ASSERT_TRUE(tokens) << tokens.error();
  EXPECT_GE(first_request - start, std::chrono::milliseconds(300));

  // A poll that never gets an answer ends when the program shuts down, and
  // sends nothing after that.
  fake.token_answers({answer(400, {{"error", "authorization_pending"}})});
  // Forgets the request of the first poll, so that the count of zero at the end speaks for the
  // cancelled poll alone.
  fake.server().reset();
  std::thread closer([&runtime] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    runtime.shutdown();
  });
  const auto before = std::chrono::steady_clock::now();
  // The interval of 60 seconds is far longer than the 200 ms until shutdown, so the poll is still
  // in its first wait when it is cancelled and has sent nothing. Returning within 10 seconds shows
  // that the wait was broken off and did not run out.
  auto cancelled = auth::poll_for_token(fake.endpoints(), "d", std::chrono::seconds(60), wait);
  // Joined before the assertions: a failing ASSERT returns from the test, and destroying a thread
  // that is still joinable would end the whole program.
  closer.join();
  ASSERT_FALSE(cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_EQ(fake.requests_for("/oauth20_token.srf").size(), 0u);
}

// ------------------------------------------------------------------- exchange

TEST(CompleteLogin, ExchangesTheTokenAndAnswersTheCompleteStage) {
  FakeAuthServices fake;
  PollLog log;
  const auto before = now_ms();
  auto status = commands::complete_login(fake.endpoints(), "dc", std::chrono::milliseconds(5000), log.waiter());
  const auto after = now_ms();
  ASSERT_TRUE(status) << status.error();
  nlohmann::ordered_json j = commands::to_json(*status);
  // The type is checked before get, so an expiry sent as null, text or a fraction fails here with
  // a clear message.
  ASSERT_TRUE(j["expires_at"].is_number_unsigned());
  const auto expires_at = j["expires_at"].get<std::uint64_t>();
  // 86'400'000 ms is 86,400 seconds, one day, counted from some moment during the call.
  EXPECT_GE(expires_at, before + 86'400'000);
  EXPECT_LE(expires_at, after + 86'400'000);
  // The expiry differs on each run, so once checked it is set to 0 and the rest of the record can
  // be compared as fixed text.
  j["expires_at"] = 0;
  EXPECT_EQ(j.dump(), nlohmann::ordered_json::parse(R"({"stage":"complete","device_code":null,"user_code":null,"verification_uri":null,
                "uuid":"cd17bad098bf0d505e4d9f945602e49c","username":"lukethehacker23","access_token":"mc-access-token",
                "refresh_token":"ms-refresh-token","expires_at":0,"error":null})")
                          .dump());

  // One request per step, each with the bodies and headers the services expect.
  auto xbox = fake.requests_for("/user/authenticate");
  ASSERT_EQ(xbox.size(), 1u);
  // Compared as parsed JSON, so unlike the forms the order of members does not matter. The ticket
  // is the polled Microsoft token with "t=" in front.
  EXPECT_EQ(json::parse(xbox[0].body),
            json::parse(R"({"Properties":{"AuthMethod":"RPS","SiteName":"localhost","RpsTicket":"t=ms-access-token"},
                             "RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})"));
  auto xsts = fake.requests_for("/xsts/authorize");
  ASSERT_EQ(xsts.size(), 1u);
  EXPECT_EQ(json::parse(xsts[0].body),
            json::parse(R"({"Properties":{"SandboxId":"RETAIL","UserTokens":["xbl-token"]},
                             "RelyingParty":"rp://127.0.0.1/","TokenType":"JWT"})"));
  auto login = fake.requests_for("/authentication/login_with_xbox");
  ASSERT_EQ(login.size(), 1u);
  // This one string joins two earlier answers: userhash-1 is the uhs from the Xbox step, and
  // xsts-token comes from the XSTS step. If either were lost or taken from the wrong answer, it
  // would show here.
  EXPECT_EQ(json::parse(login[0].body), json::parse(R"({"identityToken":"XBL3.0 x=userhash-1;xsts-token"})"));
  // The three POST steps share these headers. The profile step is a GET without a body and is
  // checked separately below for the bearer token that the login step returned.
  for (const auto& request : {xbox[0], xsts[0], login[0]}) {
    EXPECT_EQ(request.header("Accept"), "application/json") << request.path;
    EXPECT_EQ(request.header("Content-Type"), "application/json") << request.path;
  }
  auto profile = fake.requests_for("/minecraft/profile");
  ASSERT_EQ(profile.size(), 1u);
  EXPECT_EQ(profile[0].method, "GET");
  EXPECT_EQ(profile[0].header("Authorization"), "Bearer mc-access-token");
}

struct ExchangeCase {
  // Must be one of the strings in kSteps. With any other, no answer is replaced, the exchange
  // succeeds and the case fails.
  std::string step;  // the path whose answer is replaced
  FakeAnswer reply;
  std::string expected;  // the whole message, or its start when `prefix_only`
  // For messages that end in the parser's own text, which the case does not spell out. The default
  // lets the other cases leave it off.
  bool prefix_only = false;
};

// Steps in order; a failing step must leave every later one unasked.
const std::vector<std::string> kSteps = {"/user/authenticate", "/xsts/authorize", "/authentication/login_with_xbox",
                                         "/minecraft/profile"};

// Runs one case on a fake of its own, so the request counts start at zero and the three other
// steps give their good answers. A failed ASSERT leaves only this function; the caller's loop goes
// on with the next case.
void expect_exchange_failure(const ExchangeCase& c) {
  FakeAuthServices fake;
  if (c.step == kSteps[0]) fake.xbox(c.reply);
  if (c.step == kSteps[1]) fake.xsts(c.reply);
  if (c.step == kSteps[2]) fake.login(c.reply);
  if (c.step == kSteps[3]) fake.profile(c.reply);
  auto result = auth::exchange_for_minecraft(fake.endpoints(), "ms");
  ASSERT_FALSE(result) << c.step << " " << c.reply.body;
  if (c.prefix_only)
    EXPECT_TRUE(result.error().starts_with(c.expected)) << result.error();
  else
    EXPECT_EQ(result.error(), c.expected) << c.step << " " << c.reply.body;
  // Set after the comparison in the loop, so the failing step itself is not held to zero requests.
  // With c.step "/xsts/authorize", for example, only the login and profile paths must have none.
  bool later = false;
  for (const auto& step : kSteps) {
    if (later) {
      EXPECT_EQ(fake.requests_for(step).size(), 0u) << step << " asked after " << c.step << " failed";
    }
    if (step == c.step) later = true;
  }
}

TEST(Exchange, XboxStepFailures) {
  json with_both = FakeAuthServices::xbox_body();
  // An otherwise good answer, Token included, that also carries an error code: the code must win.
  // These codes exceed 2147483647, so they do not fit a signed 32-bit integer.
  with_both["XErr"] = 2148916233u;
  json empty_xui = FakeAuthServices::xbox_body();
  empty_xui["DisplayClaims"]["xui"] = json::array();
  json number_uhs = FakeAuthServices::xbox_body();
  // The user hash has to be a string. A number, an empty xui list and an answer without
  // DisplayClaims all end in "No user hash".
  number_uhs["DisplayClaims"]["xui"][0]["uhs"] = 7;
  const std::string linked =
      "Your Microsoft account is not linked to an Xbox profile. Please visit xbox.com to set one up.";
  // The body decides before the status does: an empty 401 is a parse failure, then a usable XErr
  // picks the message, then Token is looked at, then the user hash. XErr 2148916235 with an empty
  // Message gives the region text, while -5 is passed over and the Message "bad ticket" is quoted.
  for (const ExchangeCase& c : std::vector<ExchangeCase>{
           {kSteps[0], text_answer(401, ""), "Xbox auth parse failed: ", true},
           {kSteps[0], answer(200, with_both), linked},
           {kSteps[0], answer(401, {{"XErr", 2148916235u}, {"Message", ""}}), "Xbox Live is not available in your region."},
           // A negative or fractional code is not one: the answer is judged by Token.
           {kSteps[0], answer(401, {{"XErr", -5}, {"Message", "bad ticket"}}), "Xbox Live auth failed: bad ticket"},
           {kSteps[0], answer(401, {{"XErr", 2148916233.5}}), "Xbox Live auth failed: Unknown Xbox Live error"},
           {kSteps[0], answer(400, {{"Message", 12}}), "Xbox Live auth failed: Unknown Xbox Live error"},
           {kSteps[0], answer(200, {{"Token", nullptr}}), "No Xbox token"},
           {kSteps[0], answer(200, empty_xui), "No user hash"},
           {kSteps[0], answer(200, {{"Token", "t"}}), "No user hash"},
           {kSteps[0], answer(200, number_uhs), "No user hash"},
       })
    expect_exchange_failure(c);
}

TEST(Exchange, XstsStepFailures) {
  json with_both = FakeAuthServices::xsts_body();
  with_both["XErr"] = 2148916233u;
  // The same order as in the Xbox step, with the prefixes of this one. A code without a wording of
  // its own, 2148916262, is quoted in the message so the player can report it; an answer with
  // neither code nor Message falls back to "Unknown XSTS error".
  for (const ExchangeCase& c : std::vector<ExchangeCase>{
           {kSteps[1], text_answer(500, "oops"), "XSTS auth parse failed: ", true},
           {kSteps[1], answer(401, with_both),
            "Your Microsoft account is not linked to an Xbox profile. Please visit xbox.com to set one up."},
           {kSteps[1],
            answer(401, {{"Identity", "0"}, {"XErr", 2148916238u}, {"Message", ""},
                         {"Redirect", "https://start.ui.xboxlive.com/AddChildToFamily"}}),
            "This is a child account. An adult must add it to a Microsoft Family group at account.microsoft.com/family."},
           {kSteps[1], answer(401, {{"XErr", 2148916237u}}),
            "Your Xbox account requires adult verification. Please verify at xbox.com."},
           {kSteps[1], answer(401, {{"XErr", 2148916262u}}),
            "Xbox authentication error (XErr: 2148916262). Please check your Microsoft account at xbox.com."},
           {kSteps[1], answer(401, {{"Message", "sandbox refused"}}), "XSTS auth failed: sandbox refused"},
           {kSteps[1], answer(401, json::object()), "XSTS auth failed: Unknown XSTS error"},
           {kSteps[1], answer(200, {{"Token", 5}}), "No XSTS token"},
       })
    expect_exchange_failure(c);
}

TEST(Exchange, LoginAndProfileStepFailures) {
  // A 404 that has an errorMessage: its text is shown as it stands, not the wording about owning
  // the game.
  const json not_found = {{"path", "/minecraft/profile"}, {"errorType", "NOT_FOUND"}, {"error", "NOT_FOUND"},
                          {"errorMessage", "The server has not found anything matching the request URI"},
                          {"developerMessage", "The server has not found anything matching the request URI"}};
  // The wording for a 404 without a usable errorMessage, even when error is a string, as in the
  // case with errorMessage 5. For a 401 the error string is used instead.
  const std::string no_game = "This Microsoft account does not own Minecraft Java Edition.";
  // The login step prefers errorMessage and falls back to error when it is null. The answer with
  // access_token 5 is written as raw text because the message quotes it in its own member order,
  // and the value is blanked out even though it is a number.
  for (const ExchangeCase& c : std::vector<ExchangeCase>{
           {kSteps[2], text_answer(503, "<html/>"), "MC auth parse failed: ", true},
           {kSteps[2], answer(400, {{"error", "BadRequestException"}, {"errorMessage", "Invalid app registration"}}),
            "Minecraft auth failed: Invalid app registration"},
           {kSteps[2], answer(400, {{"error", "BadRequestException"}, {"errorMessage", nullptr}}),
            "Minecraft auth failed: BadRequestException"},
           {kSteps[2], {200, R"({"username":"u","roles":[],"access_token":5,"expires_in":86400})", "application/json"},
            R"(No MC token in response. Full response: {"username":"u","roles":[],"access_token":"[redacted]",)"
            R"("expires_in":86400})"},
           {kSteps[3], answer(404, not_found),
            "Profile error (404): The server has not found anything matching the request URI"},
           {kSteps[3], answer(404, {{"path", "/minecraft/profile"}}), "Profile error (404): " + no_game},
           {kSteps[3], answer(404, {{"errorMessage", 5}, {"error", "NOT_FOUND"}}), "Profile error (404): " + no_game},
           {kSteps[3], answer(401, {{"error", "UnauthorizedOperationException"}}),
            "Profile error (401): UnauthorizedOperationException"},
           {kSteps[3], text_answer(404, "Not Found"), "Profile parse failed: ", true},
           {kSteps[3], answer(200, {{"id", "abc"}}), "Profile parse failed: ", true},
       })
    expect_exchange_failure(c);
}

TEST(Exchange, TransportFailuresNameTheirStep) {
  FakeAuthServices fake;
  const auto base = fake.endpoints();
  const struct {
    // A pointer to the address to break. Each round changes one member in a fresh copy of base, so
    // the steps before it still reach the fake and succeed, and the failure belongs to the step
    // named.
    std::string Endpoints::*member;
    std::string expected_start;
  } cases[] = {{&Endpoints::xbox_user_auth, "Xbox auth failed: "},
               {&Endpoints::xbox_xsts, "XSTS auth failed: "},
               {&Endpoints::minecraft_services, "MC auth failed: "}};
  for (const auto& c : cases) {
    Endpoints e = base;
    e.*c.member = kDeadAddress;
    auto result = auth::exchange_for_minecraft(e, "ms");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.expected_start)) << result.error();
  }

  // The profile read alone fails: the connection is dropped before any
  // answer, or the answer's body breaks off.
  testing::RawServer raw;
  // Login and profile share the minecraft_services address, so a dead address there would already
  // fail the login step. This server answers the login properly to let the exchange get as far as
  // the profile.
  raw.route("/authentication/login_with_xbox",
            testing::RawReply::with_status_line("HTTP/1.1 200 OK", FakeAuthServices::login_body().dump()));
  testing::RawReply dropped;
  dropped.reset = true;
  raw.route("/minecraft/profile", dropped);
  Endpoints e = base;
  e.minecraft_services = raw.base_url();
  auto result = auth::exchange_for_minecraft(e, "ms");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Profile fetch failed: ")) << result.error();

  raw.route("/minecraft/profile", testing::RawReply::reset_mid_body(FakeAuthServices::profile_body().dump(), 8));
  result = auth::exchange_for_minecraft(e, "ms");
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Profile parse failed: ")) << result.error();
  // By this point the exchange holds a Minecraft token and has sent it with the profile request;
  // it must not turn up in the message.
  EXPECT_EQ(result.error().find(FakeAuthServices::kMcAccess), std::string::npos);
}

// -------------------------------------------------------------------- refresh

TEST(RefreshLogin, SendsTheFormAndAnswersWithTheNewTokensAndLifetime) {
  FakeAuthServices fake;
  const auto before = now_ms();
  auto status = commands::refresh_login(fake.endpoints(), "old-refresh");
  const auto after = now_ms();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->stage, "complete");
  EXPECT_EQ(status->refresh_token, "ms-refresh-token-2");
  // The access token handed out is the Minecraft one from the exchange, while the refresh token
  // beside it is the new Microsoft one from the token answer.
  EXPECT_EQ(status->access_token, FakeAuthServices::kMcAccess);
  EXPECT_EQ(status->uuid, FakeAuthServices::kProfileId);
  EXPECT_FALSE(status->error.has_value());
  // 7'200'000 ms is two hours. The lifetime follows the token answer's expires_in; the next test
  // covers answers where that cannot be used.
  EXPECT_GE(*status->expires_at, before + 7'200'000);
  EXPECT_LE(*status->expires_at, after + 7'200'000);

  auto requests = fake.requests_for("/oauth20_token.srf");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(testing::parse_form(requests[0].body),
            (Fields{{"client_id", FakeAuthServices::kClientId},
                    {"grant_type", "refresh_token"},
                    {"refresh_token", "old-refresh"},
                    {"scope", "XboxLive.signin offline_access"}}));
  auto xbox = fake.requests_for("/user/authenticate");
  ASSERT_EQ(xbox.size(), 1u);
  // The "-2" shows that the exchange was given the token just fetched by the refresh.
  EXPECT_EQ(json::parse(xbox[0].body)["Properties"]["RpsTicket"], "t=ms-access-token-2");
}

TEST(RefreshLogin, WithoutANewRefreshTokenOrAUsableLifetimeKeepsTheOldOneAndOneHour) {
  FakeAuthServices fake;
  // A null stands for leaving expires_in out altogether. The others are present but unusable:
  // negative, fractional, and a number written as text. Even "7200" is not converted, so each of
  // the four gives 3,600 seconds, or 3'600'000 ms.
  for (const json& lifetime : {json(), json(-60), json(1.5), json("7200")}) {
    json body = {{"access_token", "ms-2"}, {"token_type", "bearer"}};
    if (!lifetime.is_null()) body["expires_in"] = lifetime;
    fake.refresh(answer(200, body));
    const auto before = now_ms();
    auto status = commands::refresh_login(fake.endpoints(), "sent-refresh");
    const auto after = now_ms();
    ASSERT_TRUE(status) << status.error();
    // The service sent no new refresh token, so the one used for the request is handed back.
    // Without that the caller would lose its means to refresh again.
    EXPECT_EQ(status->refresh_token, "sent-refresh");
    EXPECT_GE(*status->expires_at, before + 3'600'000) << lifetime;
    EXPECT_LE(*status->expires_at, after + 3'600'000) << lifetime;
  }
}

TEST(RefreshLogin, FailuresCarryTheServiceDescriptionOrTheirPrefix) {
  FakeAuthServices fake;
  // Only a string error_description is quoted; with it missing or a number the text is "Unknown
  // error", and the bare error code invalid_grant is not shown. An access_token of 5 counts as no
  // token, although the status is 200.
  const struct {
    FakeAnswer reply;
    std::string expected;
    bool prefix_only = false;
  } cases[] = {
      {answer(400, {{"error", "invalid_grant"}, {"error_description", "AADSTS70000: The refresh token has expired."}}),
       "Refresh failed: AADSTS70000: The refresh token has expired."},
      {answer(400, {{"error", "invalid_grant"}}), "Refresh failed: Unknown error"},
      {answer(200, {{"access_token", 5}, {"error_description", 5}}), "Refresh failed: Unknown error"},
      {text_answer(500, "Internal error"), "Refresh parse failed: ", true},
  };
  for (const auto& c : cases) {
    fake.refresh(c.reply);
    auto status = commands::refresh_login(fake.endpoints(), "r");
    ASSERT_FALSE(status);
    if (c.prefix_only)
      EXPECT_TRUE(status.error().starts_with(c.expected)) << status.error();
    else
      EXPECT_EQ(status.error(), c.expected);
  }
  // One fake serves all the cases above, so this covers them together: no failed refresh went on
  // to the exchange.
  EXPECT_EQ(fake.requests_for("/user/authenticate").size(), 0u);

  Endpoints dead = fake.endpoints();
  dead.microsoft_account = kDeadAddress;
  auto refused = commands::refresh_login(dead, "r");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Refresh token request failed: ")) << refused.error();

  testing::RawServer raw;
  // A body that breaks off is reported here as a parse failure, whereas the poll has a separate
  // message for reading.
  raw.route("/oauth20_token.srf", testing::RawReply::reset_mid_body(FakeAuthServices::token_body().dump(), 5));
  Endpoints broken = fake.endpoints();
  broken.microsoft_account = raw.base_url();
  auto cut = commands::refresh_login(broken, "r");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Refresh parse failed: ")) << cut.error();

  // An exchange failure after a good refresh is the command's message unchanged.
  fake.refresh(answer(200, FakeAuthServices::token_body()));
  // The refresh succeeds and the XSTS step fails, so the expected text is that step's own, with no
  // "Refresh failed: " before it.
  fake.xsts(answer(401, {{"XErr", 2148916235u}}));
  EXPECT_EQ(commands::refresh_login(fake.endpoints(), "r").error(), "Xbox Live is not available in your region.");
}

// -------------------------------------------------------------------- secrets

// Failing answers that carry a token: cut short, not JSON, or JSON without
// what the step needs. The message names the failure but never the token,
// neither in a quoted body nor in the parser's excerpt of it.
TEST(SignInSecrets, NoMessageQuotesATokenFromAFailingAnswer) {
  // Every case puts this text where a token would stand. It begins with SECRET so that even a
  // shortened excerpt from its start would be found by the search below.
  const std::string secret = "SEAEJU-cjY6wOHwKnDXF2VnEILilMruCpA";
  enum class Step { DeviceCode, Poll, Refresh, Xbox, Login };
  // The columns are positions in the answer as received, before anything is blanked out. In the
  // first case 31 characters precede the secret and it has 34, so the string breaks off at column
  // 66, just past the end. In the second, 17 characters precede the unquoted secret, so column 18
  // is its first letter.
  const struct {
    Step step;
    FakeAnswer reply;
    // The position and the kind of error stay, but the parser's "last read" excerpt is gone
    // because it would repeat part of the token. Member names match in any case, as Refresh_Token
    // and ACCESS_TOKEN show, and a list under id_token is replaced as a whole.
    std::string expected;
  } cases[] = {
      {Step::DeviceCode, text_answer(200, R"({"device_code":"d","id_token":")" + secret),
       "Failed to parse device code response: [json.exception.parse_error.101] parse error at line 1, column 66: "
       "syntax error while parsing value - invalid string: missing closing quote | Raw: "
       R"({"device_code":"d","id_token":"[redacted]")"},
      {Step::Poll, text_answer(200, R"({"access_token": )" + secret + R"(, "refresh_token": "x"})"),
       "Token poll parse failed: [json.exception.parse_error.101] parse error at line 1, column 18: syntax error "
       R"(while parsing value - invalid literal | Raw: {"access_token": "[redacted]", "refresh_token": "[redacted]"})"},
      {Step::Refresh, text_answer(400, R"({"error": "invalid_grant", "Refresh_Token": ")" + secret),
       "Refresh parse failed: [json.exception.parse_error.101] parse error at line 1, column 80: syntax error "
       "while parsing value - invalid string: missing closing quote"},
      {Step::Xbox, text_answer(200, R"({"Token": ")" + secret + "\\u00zz" + R"("})"),
       "Xbox auth parse failed: [json.exception.parse_error.101] parse error at line 1, column 50: syntax error "
       "while parsing value - invalid string: '\\u' must be followed by 4 hex digits"},
      {Step::Login, answer(200, {{"username", "u"}, {"ACCESS_TOKEN", secret}, {"nested", {{"id_token", {secret}}}}}),
       R"(No MC token in response. Full response: {"ACCESS_TOKEN":"[redacted]","nested":{"id_token":"[redacted]"},)"
       R"("username":"u"})"},
  };
  for (const auto& c : cases) {
    FakeAuthServices fake;
    // A failure to begin with; each branch of the switch replaces it. Should one not do so, "not
    // run" would differ from the expected message.
    Result<commands::LoginStatus> status = fail("not run");
    switch (c.step) {
      case Step::DeviceCode:
        fake.device_code(c.reply);
        status = commands::login_microsoft(fake.endpoints());
        break;
      case Step::Poll: {
        fake.token_answers({c.reply});
        PollLog log;
        auto tokens = auth::poll_for_token(fake.endpoints(), "d", std::chrono::milliseconds(1), log.waiter());
        // The poll returns tokens and not a LoginStatus, so only its error is carried over. An
        // unexpected success becomes the failure "no failure", which the comparison below then
        // rejects.
        status = tokens ? Result<commands::LoginStatus>(fail("no failure")) : fail(tokens.error());
        break;
      }
      case Step::Refresh:
        fake.refresh(c.reply);
        status = commands::refresh_login(fake.endpoints(), "r");
        break;
      // The Xbox and Login cases go through refresh_login because the fake's default refresh
      // answer is good, which leads straight to the exchange without any polling.
      case Step::Xbox:
        fake.xbox(c.reply);
        status = commands::refresh_login(fake.endpoints(), "r");
        break;
      case Step::Login:
        fake.login(c.reply);
        status = commands::refresh_login(fake.endpoints(), "r");
        break;
    }
    ASSERT_FALSE(status) << c.reply.body;
    EXPECT_EQ(status.error().find("SECRET"), std::string::npos) << status.error();
    EXPECT_EQ(status.error(), c.expected);
  }
}

// A sign-in request carries a secret in its body, which a 307 or 308 sends
// on to wherever it points: only redirects within the service's own host
// are followed.
TEST(SignInSecrets, ARedirectToAnotherHostIsNotFollowed) {
  FakeAuthServices fake;
  testing::HttpServer thief;
  // Would answer with valid tokens, so following the redirect would show up as a successful
  // refresh as well as in the request count.
  thief.post("/steal", [](const testing::RecordedRequest&, httplib::Response& res) {
    res.set_content(FakeAuthServices::token_body().dump(), "application/json");
  });
  testing::HttpServer service;
  // The same port under another name is another host.
  const std::string elsewhere = "http://localhost:" + std::to_string(thief.port()) + "/steal";
  service.post("/oauth20_token.srf", [&](const testing::RecordedRequest&, httplib::Response& res) {
    // A 307 keeps the method and the body, so following it would send the refresh token along.
    res.status = 307;
    res.set_header("Location", elsewhere);
  });
  Endpoints endpoints = fake.endpoints();
  endpoints.microsoft_account = service.base_url();

  auto refused = commands::refresh_login(endpoints, "the-refresh-secret");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Refresh token request failed: refused to follow a redirect to another host (localhost)");
  EXPECT_EQ(thief.request_count(), 0u);

  // Within the host, a redirect is followed as before.
  service.post("/oauth20_token.srf", [&](const testing::RecordedRequest&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/moved");
  });
  service.post("/moved", [](const testing::RecordedRequest& req, httplib::Response& res) {
    // Shows that the followed redirect carries the form again and does not arrive as an empty
    // request.
    EXPECT_NE(req.body.find("the-refresh-secret"), std::string::npos);
    res.set_content(FakeAuthServices::token_body().dump(), "application/json");
  });
  auto followed = commands::refresh_login(endpoints, "the-refresh-secret");
  EXPECT_TRUE(followed) << followed.error();
}

// ------------------------------------------------------- through the program

class SignInThroughInvoke : public ::testing::Test {
 protected:
  void SetUp() override {
    endpoints_file_ = dir_.path() / "endpoints.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before a test starts the program that reads it.
    std::ofstream(endpoints_file_) << fake_.endpoints_json().dump();
  }
  // Runs the command in a process of its own, which learns the fake's addresses from the endpoints
  // file. The fake stays in the test's process, so its answers can be changed between runs and its
  // recorded requests read afterwards.
  testing::ProgramRun invoke(const std::string& name, const std::string& args) {
    return testing::run_program(EMBERWICK_INVOKE_PATH, {"--endpoints", endpoints_file_.string(), name, args});
  }
  testing::TempHome home_;
  testing::TempDir dir_;
  FakeAuthServices fake_;
  std::filesystem::path endpoints_file_;
};

TEST_F(SignInThroughInvoke, LoginMicrosoftAnswersTheDeviceCodeRecord) {
  auto run = invoke("login_microsoft", "{}");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(json::parse(run.out),
            json::parse(R"({"ok":{"stage":"device_code","device_code":"HAQABAAEAAAD--DLA3VO7Qrdd","user_code":"YZMYLD4K",
                "verification_uri":"https://www.microsoft.com/link","uuid":null,"username":null,"access_token":null,
                "refresh_token":null,"expires_at":null,"error":null}})"));

  // The same fake now gives a bad answer to the next run. A failed command prints an "error"
  // member in place of "ok" and exits with 1.
  fake_.device_code(text_answer(400, "nope"));
  run = invoke("login_microsoft", "{}");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(json::parse(run.out)["error"].get<std::string>().starts_with("Failed to parse device code response: "))
      << run.out;
}

// Runs the real five-second wait once, end to end.
TEST_F(SignInThroughInvoke, CompleteLoginWaitsFiveSecondsThenAnswersTheSignedInRecord) {
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point first_poll;
  fake_.on_poll([&] { first_poll = std::chrono::steady_clock::now(); });
  const auto before = now_ms();
  auto run = invoke("complete_login", R"({"deviceCode":"HAQABAAEAAAD--DLA3VO7Qrdd"})");
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The wait happens in the other process but both times are taken in this one. Starting the
  // program only lengthens the measured time, so the lower bound of five seconds still holds.
  EXPECT_GE(first_poll - start, std::chrono::seconds(5));
  json answer = json::parse(run.out).at("ok");
  ASSERT_TRUE(answer["expires_at"].is_number_unsigned()) << run.out;
  EXPECT_GE(answer["expires_at"].get<std::uint64_t>(), before + 86'400'000);
  answer["expires_at"] = 0;
  EXPECT_EQ(answer, json::parse(R"({"stage":"complete","device_code":null,"user_code":null,"verification_uri":null,
                "uuid":"cd17bad098bf0d505e4d9f945602e49c","username":"lukethehacker23","access_token":"mc-access-token",
                "refresh_token":"ms-refresh-token","expires_at":0,"error":null})"));
  // An ASSERT, because the next check takes the first request and would read past an empty list.
  // Index 2 there is device_code, the third field of the poll's form after grant_type and
  // client_id.
  ASSERT_EQ(fake_.requests_for("/oauth20_token.srf").size(), 1u);
  EXPECT_EQ(testing::parse_form(fake_.requests_for("/oauth20_token.srf")[0].body)[2].second,
            "HAQABAAEAAAD--DLA3VO7Qrdd");
}

}  // namespace
}  // namespace emberwick
