// The HTTP client against loopback servers: statuses and reason phrases,
// redirects and their limit, schemes, request bodies as they arrive, broken
// answers, and what never shows up in an error text.

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "net/http.hpp"
#include "support/http_server.hpp"

namespace emberwick::net {
namespace {

using testing::HttpServer;
using testing::RawReply;
using testing::RawServer;

// A port on which nothing listens: bound, then closed.
std::string closed_port_url() {
  // Declared outside the block because the number has to outlive the server; leaving the block
  // destroys the server before the address is handed out.
  int port;
  {
    RawServer server;
    port = server.port();
  }
  return "http://127.0.0.1:" + std::to_string(port) + "/x";
}

// Changes the redirect limit alone; the other options keep their defaults, so a test that uses
// this differs from a default client in one setting.
ClientOptions with_redirects(long limit) {
  ClientOptions options;
  options.max_redirects = limit;
  return options;
}

ClientOptions with_timeout(std::chrono::milliseconds timeout) {
  ClientOptions options;
  options.timeout = timeout;
  return options;
}

TEST(HttpClient, ReturnsStatusHeadersBodyAndFinalAddress) {
  HttpServer server;
  server.get("/doc", [](const testing::RecordedRequest&, httplib::Response& res) {
    res.status = 200;
    res.set_header("X-Thing", "one");
    res.set_content("hello", "text/plain");
  });
  server.redirect("/old", "/doc", 301);

  auto response = Client().get(server.url("/old"));
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->ok());
  EXPECT_EQ(response->body, "hello");
  // The response reports the address that finally answered, not the one that was asked for.
  EXPECT_EQ(response->url, server.url("/doc"));
  // Set as "X-Thing" and asked for as "x-thing": header lookup ignores case.
  EXPECT_EQ(response->header("x-thing"), "one");
  EXPECT_EQ(response->header("Content-Type"), "text/plain");
  EXPECT_FALSE(response->header("Location")) << "headers of the redirect hop must not leak into the answer";
}

TEST(HttpClient, ReadsTheReasonPhraseFromTheStatusLine) {
  RawServer raw;
  // `reason` is the phrase exactly as the server sent it, while `text` is what status_text() makes
  // of the status. For "404 Nope" the first is "Nope" and the second still "404 Not Found". Status
  // 599 has no standard phrase, so there the server's own words are used.
  struct Case {
    const char* status_line;
    long status;
    const char* reason;
    const char* text;
  };
  const Case cases[] = {
      {"HTTP/1.1 404 Not Found", 404, "Not Found", "404 Not Found"},
      {"HTTP/1.1 404 Nope", 404, "Nope", "404 Not Found"},
      {"HTTP/1.1 404", 404, "", "404 Not Found"},
      {"HTTP/1.1 503 Service Unavailable", 503, "Service Unavailable", "503 Service Unavailable"},
      {"HTTP/1.1 599 Custom Failure Here", 599, "Custom Failure Here", "599 Custom Failure Here"},
      {"HTTP/1.0 200 Fine", 200, "Fine", "200 OK"},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Each case gets a path of its own, "/s0" to "/s5", so one server can hold all the prepared
    // replies side by side.
    const std::string path = "/s" + std::to_string(i++);
    raw.route(path, RawReply::with_status_line(c.status_line, "body"));
    auto response = Client().get(raw.url(path));
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_EQ(response->status, c.status) << c.status_line;
    EXPECT_EQ(response->reason, c.reason) << c.status_line;
    EXPECT_EQ(response->status_text(), c.text) << c.status_line;
    EXPECT_EQ(response->body, "body");
  }
}

TEST(HttpClient, InterimAndRedirectHeadsDoNotMaskTheFinalStatus) {
  HttpServer server;
  server.status("/missing", 404, "gone");
  server.redirect("/hop", "/missing", 302);
  auto response = Client().get(server.url("/hop"));
  // A 404 is still an answer: the result holds a response, and only ok() tells that the status is
  // no success. Errors are kept for requests that got no complete answer.
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status_text(), "404 Not Found");
  EXPECT_EQ(response->body, "gone");
  EXPECT_FALSE(response->ok());
}

TEST(HttpClient, FollowsFiveRedirectsAndRefusesTheSixthWithTheClientsText) {
  HttpServer server;
  server.serve("/end", "arrived");
  const std::string five = server.redirect_chain("/five", 5, "/end");
  // The longer chain ends at an address of its own. With a shared end, the request made by the
  // five-step chain would be on record and the check that nothing arrived could not hold.
  server.serve("/end6", "arrived");
  const std::string six = server.redirect_chain("/six", 6, "/end6");
  const Client client(with_redirects(5));

  auto followed = client.get(five);
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body, "arrived");

  auto refused = client.get(six);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Transport);
  // The number in the text is the configured limit, which shows that the option reached the
  // transfer.
  EXPECT_NE(refused.error().text.find("Maximum (5) redirects followed"), std::string::npos) << refused.error().text;
  EXPECT_TRUE(server.requests_for("/end6").empty()) << "the sixth redirect must not be followed";
}

TEST(HttpClient, DefaultClientFollowsTenRedirectsAndStopsALoop) {
  HttpServer server;
  server.serve("/end", "arrived");
  // Ten hops is the longest chain the default takes, so this and the loop below test both sides of
  // the limit.
  auto ten = Client().get(server.redirect_chain("/ten", 10, "/end"));
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->body, "arrived");

  server.redirect_loop("/loop");
  auto loop = Client().get(server.url("/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, HttpError::Kind::Transport);
  // One original request plus ten followed redirects makes eleven; the redirect in the eleventh
  // answer is the one refused.
  EXPECT_EQ(server.requests_for("/loop").size(), 11u);
}

TEST(HttpClient, NoRedirectLimitReturnsTheRedirectItself) {
  HttpServer server;
  server.redirect("/hop", "/elsewhere", 302);
  // A limit of zero switches following off instead of turning the first redirect into an error, so
  // the 302 arrives as an ordinary response with its Location readable.
  auto response = Client(with_redirects(0)).get(server.url("/hop"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("Location"), "/elsewhere");
}

TEST(HttpClient, SpeaksOnlyHttpAndHttpsForTheRequestAndEveryRedirect) {
  HttpServer server;
  server.redirect("/to-file", "file:///etc/passwd");
  server.redirect("/to-ftp", "ftp://127.0.0.1/x");
  server.redirect("/to-gopher", "gopher://127.0.0.1/x");
  // The first two addresses are refused as the request itself. The other three start as plain http
  // and are refused only when the Location header names another scheme, so both places need the
  // restriction.
  for (const std::string& url : {std::string("ftp://127.0.0.1/x"), std::string("file:///etc/passwd"),
                                server.url("/to-file"), server.url("/to-ftp"), server.url("/to-gopher")}) {
    auto response = Client().get(url);
    ASSERT_FALSE(response) << url << " answered " << response->status;
    EXPECT_EQ(response.error().kind, HttpError::Kind::Transport) << url;
    EXPECT_FALSE(response.error().text.empty());
  }
}

TEST(HttpClient, TransportFailuresCarryTheClientsText) {
  auto refused = Client().get(closed_port_url());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpError::Kind::Transport);
  // The first letter is left out so that "Connect" and "connect" both match.
  EXPECT_NE(refused.error().text.find("onnect"), std::string::npos) << refused.error().text;

  // The bracket of the IPv6 address is never closed, so the address cannot be parsed and no
  // connection is tried. It still counts as a transport failure, not a build failure.
  auto malformed = Client().get("http://[::1");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().kind, HttpError::Kind::Transport);
  EXPECT_FALSE(malformed.error().text.empty());
}

TEST(HttpClient, BodiesThatBreakOffAreReadFailuresAndACloseDelimitedBodyIsWhole) {
  const std::string body(200000, 'b');
  HttpServer server;
  server.short_body("/short", body, 1000);
  server.short_chunked_body("/chunked", body, 1000);
  RawServer raw;
  raw.route("/reset", RawReply::reset_mid_body(body, 5000));
  raw.route("/closed", RawReply::close_delimited(body));

  // These three break off after the status line has arrived. That is why the error is of kind Read
  // and still carries status 200, unlike a refused connection, where no status exists.
  for (const std::string& url : {server.url("/short"), server.url("/chunked"), raw.url("/reset")}) {
    auto response = Client().get(url);
    ASSERT_FALSE(response) << url;
    EXPECT_EQ(response.error().kind, HttpError::Kind::Read) << url << ": " << response.error().text;
    EXPECT_EQ(response.error().status, 200);
    EXPECT_FALSE(response.error().text.empty());
  }

  // Without a length or chunks, HTTP/1.1 lets the closing of the connection mark the end of the
  // body. The client cannot call this one cut short, so it must return it whole.
  auto closed = Client().get(raw.url("/closed"));
  ASSERT_TRUE(closed) << closed.error().text;
  EXPECT_EQ(closed->body, body);
}

TEST(HttpClient, HasNoTimeOutUnlessAsked) {
  HttpServer server;
  // Eight bytes, one at a time with 25 ms between them, take roughly 200 ms. That is well past the
  // 100 ms limit of the second client, which therefore gives up in the middle of the body.
  server.slow_drip("/drip", std::string(8, 'd'), 1, std::chrono::milliseconds(25));

  auto patient = Client().get(server.url("/drip"));
  ASSERT_TRUE(patient) << patient.error().text;
  EXPECT_EQ(patient->body, std::string(8, 'd'));

  auto hurried = Client(with_timeout(std::chrono::milliseconds(100))).get(server.url("/drip"));
  ASSERT_FALSE(hurried);
  EXPECT_NE(hurried.error().text.find("timed out"), std::string::npos) << hurried.error().text;
}

TEST(HttpClient, SendsFormFieldsInOrderEncoded) {
  HttpServer server;
  server.post("/token", [](const testing::RecordedRequest&, httplib::Response& res) { res.status = 200; });
  // The values cover the cases of form encoding: a colon becomes %3A, a space becomes "+", and "&"
  // and "=" inside a value become %26 and %3D so that they cannot split the field. Dots, hyphens
  // and underscores stay as they are.
  auto response = Client().post(server.url("/token"),
                                FormBody{{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                          {"client_id", "abc 123"},
                                          {"scope", "XboxLive.signin offline_access"},
                                          {"odd", "a&b=c"}}});
  ASSERT_TRUE(response);
  const auto request = server.requests_for("/token").at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=abc+123"
            "&scope=XboxLive.signin+offline_access&odd=a%26b%3Dc");
  EXPECT_FALSE(request.header("User-Agent")) << "a default client sends no User-Agent";
  // libcurl can add "Expect: 100-continue" to larger uploads and then hold the body back until the
  // server agrees. The header must be absent here and in the multipart test, whose body is bigger.
  EXPECT_FALSE(request.header("Expect"));
}

TEST(HttpClient, SendsJsonWithItsContentTypeAndCustomHeaders) {
  HttpServer server;
  // The body is echoed, so comparing the answer with the sent text checks the bytes in both
  // directions.
  server.post("/auth", [](const testing::RecordedRequest& req, httplib::Response& res) {
    res.status = 200;
    res.set_content(req.body, "application/json");
  });
  const std::string json = R"({"Properties":{"AuthMethod":"RPS"},"RelyingParty":"http://auth.xboxlive.com"})";
  // The headers passed in have no Content-Type; the one checked below follows from the body being
  // a JsonBody.
  auto response = Client().post(server.url("/auth"), JsonBody{json},
                                {{"Accept", "application/json"}, {"User-Agent", "EmberwickLauncher/1.0.0"}});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, json);
  const auto request = server.requests_for("/auth").at(0);
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Accept"), "application/json");
  EXPECT_EQ(request.header("User-Agent"), "EmberwickLauncher/1.0.0");
}

TEST(HttpClient, SendsMultipartPartsInOrderWithNamesFileNamesAndTypes) {
  HttpServer server;
  server.post("/skins", [](const testing::RecordedRequest&, httplib::Response& res) { res.status = 200; });
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length 4 is given explicitly because the piece begins with a zero byte; built from the
  // literal alone, the string would be empty. The zero byte also shows that the upload does not
  // stop at the first NUL.
  png += std::string("\0\x01\x02\xff", 4) + std::string(5000, 'p');  // binary, and large enough to tempt "Expect"
  auto response = Client().post(
      server.url("/skins"),
      MultipartBody{{{"variant", "slim", std::nullopt, std::nullopt}, {"file", png, "skin.png", "image/png"}}},
      {{"Authorization", "Bearer secret-token", true}});
  ASSERT_TRUE(response) << response.error().text;
  const auto request = server.requests_for("/skins").at(0);
  // Marking a header as sensitive, the `true` above, affects what may be reported about it; the
  // server still has to receive the full value.
  EXPECT_EQ(request.header("Authorization"), "Bearer secret-token");
  EXPECT_FALSE(request.header("Expect"));
  ASSERT_EQ(request.parts.size(), 2u);
  EXPECT_EQ(request.parts[0].name, "variant");
  EXPECT_EQ(request.parts[0].data, "slim");
  // A part given without a file name is recorded with an empty one, which sets a plain field apart
  // from a file.
  EXPECT_EQ(request.parts[0].file_name, "");
  EXPECT_EQ(request.parts[1].name, "file");
  EXPECT_EQ(request.parts[1].file_name, "skin.png");
  EXPECT_EQ(request.parts[1].content_type, "image/png");
  EXPECT_EQ(request.parts[1].data, png);
}

TEST(HttpClient, WritesJsonArraysIntoAQueryWithTheQuotesEncoded) {
  HttpServer server;
  server.serve("/v2/project/P7dR8mSH/version", "[]", "application/json");
  // The address is passed with raw quotes. Only they are encoded, as %22; brackets, commas and "="
  // reach the server unchanged.
  auto response =
      Client().get(server.url(R"(/v2/project/P7dR8mSH/version?game_versions=["1.20.1"]&loaders=["fabric"])"));
  ASSERT_TRUE(response) << response.error().text;
  const auto request = server.requests_for("/v2/project/P7dR8mSH/version").at(0);
  EXPECT_EQ(request.query, "game_versions=[%221.20.1%22]&loaders=[%22fabric%22]");
}

TEST(HttpClient, SensitiveHeaderValuesNeverReachAnErrorText) {
  const std::string token = "Bearer eyJSECRET.TOKEN.VALUE";
  const std::vector<Header> headers{{"Authorization", token, true}};
  HttpServer server;
  server.redirect_loop("/loop");
  server.redirect("/to-ftp", "ftp://127.0.0.1/x");
  RawServer raw;
  raw.route("/reset", RawReply::reset_mid_body(std::string(100000, 'x'), 10));

  std::vector<std::string> texts;
  // Each address fails in its own way: connection refused, too many redirects, forbidden scheme
  // after a redirect, reset during the body, forbidden scheme from the start. Every failure builds
  // its text on a different path, and none may quote the header.
  for (const std::string& url : {closed_port_url(), server.url("/loop"), server.url("/to-ftp"), raw.url("/reset"),
                                std::string("ftp://127.0.0.1/x")}) {
    auto response = Client().get(url, headers);
    ASSERT_FALSE(response) << url;
    texts.push_back(response.error().text);
  }
  // A value that would smuggle another header in is refused, without being quoted.
  auto injected = Client().get(server.url("/x"), {{"Authorization", token + "\r\nX-Evil: 1", true}});
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().kind, HttpError::Kind::Build);
  texts.push_back(injected.error().text);

  for (const auto& text : texts) {
    // Two separate pieces of the value are searched for, so a text that quotes only part of it is
    // caught as well.
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_EQ(text.find("Bearer"), std::string::npos) << text;
  }
  EXPECT_TRUE(server.requests_for("/x").empty());
}

TEST(HttpClient, EachCallStartsCleanButReusesOpenConnections) {
  HttpServer server;
  server.get("/set", [](const testing::RecordedRequest&, httplib::Response& res) {
    res.status = 200;
    res.set_header("Set-Cookie", "session=abc; Path=/");
  });
  server.serve("/check", "ok");

  // Each call uses a temporary Client that is gone before the next one starts. Connections can be
  // reused only because the pool outlives the single client, while cookies and headers must not
  // survive with it.
  ASSERT_TRUE(Client().get(server.url("/set")));
  ASSERT_TRUE(Client().get(server.url("/check"), {{"X-Only-Once", "1"}}));
  ASSERT_TRUE(Client().get(server.url("/check")));

  const auto checks = server.requests_for("/check");
  ASSERT_EQ(checks.size(), 2u);
  for (const auto& request : checks) EXPECT_FALSE(request.header("Cookie")) << "cookies leaked between calls";
  EXPECT_FALSE(checks[1].header("X-Only-Once")) << "headers leaked between calls";
  const auto all = server.requests();
  // The remote port is the client's end of the connection, so an equal port on successive requests
  // means they travelled over the same one.
  EXPECT_EQ(all[0].remote_port, all[1].remote_port) << "the second call opened a new connection";
  EXPECT_EQ(all[1].remote_port, all[2].remote_port);
}

TEST(HttpClient, ManyThreadsShareThePoolSafely) {
  HttpServer server;
  server.serve("/n", "x");
  // Eight threads count here at once, so the counter is atomic. Failures are not asserted in the
  // threads; they show up as a total below 8 * 20 = 160.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i)
        if (auto r = Client().get(server.url("/n")); r && r->body == "x") ++good;
    });
  // The threads use the server and the counter by reference, so all must be joined before the
  // total is read and before those locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(good, 160);
}

}  // namespace
}  // namespace emberwick::net
