/*
 * Plays the sign-in chain, from device code through token, Xbox, XSTS and game login to the
 * profile, with canned JSON from one server. The constructor gives the steps their default answers
 * and registers handlers that look an answer up when a request arrives, so a setter called later
 * changes the next reply. Device-code polls walk through a list of answers instead, and refreshes
 * on the same path have their own slot. One mutex guards the slots, the list, its counter and the
 * hook, because tests change them while the server's thread reads them.
 */
#include "fake_auth.hpp"

#include <cstdlib>

namespace emberwick::testing {
namespace {

using nlohmann::json;

// Form encoding writes a space as '+', which percent_decode would leave alone, so "a+b%21" becomes
// "a b!" here.
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(std::string(text.substr(i + 1, 2)).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

FakeAnswer ok(const json& body) { return FakeAnswer{200, body.dump(), "application/json"}; }

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t start = 0;
  // "a=1&b" gives {a, 1} and {b, ""}. A trailing '&' adds a last field with an empty name, and the
  // empty body gives no fields because of the first condition.
  while (!body.empty() && start <= body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string_view field(body.data() + start, end - start);
    // Splits at the first '=' only, so a value may contain more of them. Decoding comes after both
    // splits, which keeps an escaped '&' or '=' inside its field.
    const auto eq = field.find('=');
    fields.emplace_back(form_decode(field.substr(0, eq)),
                        eq == std::string_view::npos ? std::string() : form_decode(field.substr(eq + 1)));
    start = end + 1;
  }
  return fields;
}

// Device-code answer: the real one quoted on Microsoft Q&A (device code
// shortened). Token, Xbox, XSTS, login and profile answers: the shapes
// documented on wiki.vg's authentication page and the community Mojang API
// docs (see the fixture file named in the header).
json FakeAuthServices::device_code_body() {
  return {{"user_code", "YZMYLD4K"},
          {"device_code", kDeviceCode},
          {"verification_uri", "https://www.microsoft.com/link"},
          {"expires_in", 900},
          {"interval", 5},
          {"message",
           "To sign in, use a web browser to open the page https://www.microsoft.com/link and enter the code "
           "YZMYLD4K to authenticate."}};
}

json FakeAuthServices::token_body() {
  return {{"token_type", "bearer"}, {"expires_in", 86400},
          {"scope", "service::user.auth.xboxlive.com::MBI_SSL"},
          {"access_token", kMsAccess}, {"refresh_token", kMsRefresh},
          {"user_id", "8a9c1e"}, {"foci", "1"}};
}

json FakeAuthServices::xbox_body() {
  return {{"IssueInstant", "2020-12-07T19:52:08.4463796Z"},
          {"NotAfter", "2020-12-21T19:52:08.4463796Z"},
          {"Token", kXboxToken},
          {"DisplayClaims", {{"xui", json::array({{{"uhs", kUserHash}}})}}}};
}

json FakeAuthServices::xsts_body() {
  // Its own user hash differs, so a test sees which one the login used.
  return {{"IssueInstant", "2020-12-07T19:52:09.4463796Z"},
          {"NotAfter", "2020-12-08T11:52:09.4463796Z"},
          {"Token", kXstsToken},
          {"DisplayClaims", {{"xui", json::array({{{"uhs", "xsts-own-hash"}}})}}}};
}

json FakeAuthServices::login_body() {
  return {{"username", "2d4de64a-da1b-4196-8e37-20740f6941ad"},
          {"roles", json::array()},
          {"access_token", kMcAccess},
          {"token_type", "Bearer"},
          {"expires_in", 86400}};
}

json FakeAuthServices::profile_body() {
  return {{"id", kProfileId},
          {"name", kProfileName},
          {"skins", json::array({{{"id", "7800ee13-f75d-40e5-a5b2-9197c3e0125a"},
                                  {"state", "ACTIVE"},
                                  {"url", "http://textures.minecraft.net/texture/3b60a1f6d562f52a"},
                                  {"variant", "SLIM"},
                                  {"alias", "ALEX"}}})},
          {"capes", json::array()}};
}

FakeAuthServices::FakeAuthServices() {
  device_code_ = ok(device_code_body());
  token_answers_ = {ok(token_body())};
  // The refresh answer differs from the first token answer in both tokens and the lifetime, so a
  // test can see which of the two a client stored.
  json refreshed = token_body();
  refreshed["access_token"] = "ms-access-token-2";
  refreshed["refresh_token"] = "ms-refresh-token-2";
  refreshed["expires_in"] = 7200;
  refresh_ = ok(refreshed);
  xbox_ = ok(xbox_body());
  xsts_ = ok(xsts_body());
  login_ = ok(login_body());
  profile_ = ok(profile_body());
  skins_ = ok(json::object());

  server_.post("/oauth20_connect.srf", [this](const RecordedRequest&, httplib::Response& res) {
    reply(res, get(device_code_));
  });
  server_.post("/oauth20_token.srf", [this](const RecordedRequest& req, httplib::Response& res) {
    bool refreshing = false;
    // Polls and refreshes share this path, and only grant_type tells them apart. Any other grant
    // type, or none, counts as a poll.
    for (const auto& [name, value] : parse_form(req.body))
      if (name == "grant_type") refreshing = value == "refresh_token";
    if (refreshing) return reply(res, get(refresh_));
    FakeAnswer answer;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      // The index stops at the last answer: with two answers, polls 0, 1, 2 and 3 get answers 0,
      // 1, 1 and 1. The list must hold at least one answer, since its size less one is the upper
      // bound.
      answer = token_answers_[std::min(polls_, token_answers_.size() - 1)];
      ++polls_;
      hook = on_poll_;
    }
    // Runs after the lock is released, because a hook that calls a setter would otherwise lock the
    // same non-recursive mutex twice. The answer is already chosen, so such a change shows from
    // the next poll on.
    if (hook) hook();
    reply(res, answer);
  });
  serve(xbox_, "/user/authenticate");
  serve(xsts_, "/xsts/authorize");
  serve(login_, "/authentication/login_with_xbox");
  server_.get("/minecraft/profile", [this](const RecordedRequest&, httplib::Response& res) {
    reply(res, get(profile_));
  });
  serve(skins_, "/minecraft/profile/skins");
}

void FakeAuthServices::serve(const FakeAnswer& slot, const std::string& path) {
  // Captures the slot by reference and copies it out per request. The slot must therefore be a
  // member of this object, not a temporary.
  server_.post(path, [this, &slot](const RecordedRequest&, httplib::Response& res) { reply(res, get(slot)); });
}

void FakeAuthServices::reply(httplib::Response& res, const FakeAnswer& answer) {
  res.status = answer.status;
  res.set_content(answer.body, answer.content_type);
}

void FakeAuthServices::set(FakeAnswer& slot, FakeAnswer answer) {
  std::lock_guard lock(mutex_);
  slot = std::move(answer);
}

// Returns a copy, so the reply is written without holding the lock.
FakeAnswer FakeAuthServices::get(const FakeAnswer& slot) const {
  std::lock_guard lock(mutex_);
  return slot;
}

void FakeAuthServices::token_answers(std::vector<FakeAnswer> answers) {
  std::lock_guard lock(mutex_);
  token_answers_ = std::move(answers);
  // A new list starts from its first answer, however many polls came before.
  polls_ = 0;
}

void FakeAuthServices::on_poll(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  on_poll_ = std::move(hook);
}

Endpoints FakeAuthServices::endpoints() const {
  Endpoints e = built_in_endpoints();
  const std::string port = std::to_string(server_.port());
  e.microsoft_account = "http://127.0.0.1:" + port;
  // Same server and port as the others; only the host name differs.
  e.xbox_user_auth = "http://localhost:" + port;
  e.xbox_xsts = "http://127.0.0.1:" + port;
  e.minecraft_services = "http://127.0.0.1:" + port;
  e.microsoft_client_id = kClientId;
  return e;
}

json FakeAuthServices::endpoints_json() const {
  const Endpoints e = endpoints();
  return {{"microsoft_account", e.microsoft_account},
          {"xbox_user_auth", e.xbox_user_auth},
          {"xbox_xsts", e.xbox_xsts},
          {"minecraft_services", e.minecraft_services},
          {"microsoft_client_id", e.microsoft_client_id}};
}

}  // namespace emberwick::testing
