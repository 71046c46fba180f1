#pragma once
// Fake Microsoft account, Xbox Live, XSTS and Minecraft services on one
// loopback server, answering like the real ones by default (shapes from
// ../shared/fixtures/auth/microsoft-xbox-minecraft-auth-shapes.md) and
// replaceable answer by answer.
//
// The Xbox user-authentication entry points at "localhost" and the others at
// "127.0.0.1", so a test can tell which host went into the SiteName, scope
// and relying party of a request.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_server.hpp"
#include "support/endpoints.hpp"

namespace emberwick::testing {

struct FakeAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// A form body split into its fields, in order, decoded.
std::vector<std::pair<std::string, std::string>> parse_form(const std::string& body);

class FakeAuthServices {
 public:
  static constexpr const char* kClientId = "a1b2c3d4e5f60718";
  static constexpr const char* kDeviceCode = "HAQABAAEAAAD--DLA3VO7Qrdd";
  static constexpr const char* kMsAccess = "ms-access-token";
  static constexpr const char* kMsRefresh = "ms-refresh-token";
  static constexpr const char* kXboxToken = "xbl-token";
  static constexpr const char* kUserHash = "userhash-1";
  static constexpr const char* kXstsToken = "xsts-token";
  static constexpr const char* kMcAccess = "mc-access-token";
  static constexpr const char* kProfileId = "cdb5aee80f904fdda63ba16d38cd6b3b";
  static constexpr const char* kProfileName = "lukethehacker23";

  FakeAuthServices();

  HttpServer& server() { return server_; }
  // The built-in endpoints with the four services pointed here.
  Endpoints endpoints() const;
  // The same entries as a file body for `emberwick-invoke --endpoints`.
  nlohmann::json endpoints_json() const;

  void device_code(FakeAnswer answer) { set(device_code_, std::move(answer)); }
  // Answers to device-code polls, in order; the last one repeats.
  void token_answers(std::vector<FakeAnswer> answers);
  // The answer to a refresh (grant_type=refresh_token on the token path).
  void refresh(FakeAnswer answer) { set(refresh_, std::move(answer)); }
  void xbox(FakeAnswer answer) { set(xbox_, std::move(answer)); }
  void xsts(FakeAnswer answer) { set(xsts_, std::move(answer)); }
  void login(FakeAnswer answer) { set(login_, std::move(answer)); }
  void profile(FakeAnswer answer) { set(profile_, std::move(answer)); }
  void skins(FakeAnswer answer) { set(skins_, std::move(answer)); }
  // Called on the server's thread as each device-code poll arrives.
  void on_poll(std::function<void()> hook);

  std::vector<RecordedRequest> requests_for(std::string_view path) const { return server_.requests_for(path); }

  // The default answers, for tests that change one member of them.
  static nlohmann::json device_code_body();
  static nlohmann::json token_body();
  static nlohmann::json xbox_body();
  static nlohmann::json xsts_body();
  static nlohmann::json login_body();
  static nlohmann::json profile_body();

 private:
  void set(FakeAnswer& slot, FakeAnswer answer);
  FakeAnswer get(const FakeAnswer& slot) const;
  void serve(const FakeAnswer& slot, const std::string& path);
  static void reply(httplib::Response& res, const FakeAnswer& answer);

  HttpServer server_;
  mutable std::mutex mutex_;
  FakeAnswer device_code_, refresh_, xbox_, xsts_, login_, profile_, skins_;
  std::vector<FakeAnswer> token_answers_;
  std::size_t polls_ = 0;
  std::function<void()> on_poll_;
};

}  // namespace emberwick::testing
