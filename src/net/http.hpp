#pragma once
// The launcher's HTTP client over libcurl.
//
// Every call behaves like a fresh client with default settings: no cookies,
// no User-Agent and no overall time-out unless the caller asks, redirects
// followed up to a limit. A transfer that stops moving fails all the same
// (see Timing). Underneath, finished handles go back to a process-wide pool so
// later calls reuse their open connections. Only http and https are spoken,
// for the first request and for every redirect.
//
// Failures are values: the client's own error text, ready to be put after a
// command's fixed prefix. Header values marked sensitive never appear in any
// text this module produces, and curl's verbose output is always off.

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace emberwick::net {

struct Header {
  std::string name;
  std::string value;
  // Marks values such as an Authorization token. They are sent, but never
  // written anywhere: not in error texts, not in diagnostics.
  bool sensitive = false;
};

// application/x-www-form-urlencoded, fields in the given order.
struct FormBody {
  std::vector<std::pair<std::string, std::string>> fields;
};

// A JSON text sent as application/json.
struct JsonBody {
  std::string text;
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

// multipart/form-data, parts in the given order.
struct MultipartBody {
  std::vector<MultipartPart> parts;
};

// Any other body, with its content type.
struct RawBody {
  std::string content_type;
  std::string data;
};

using Body = std::variant<std::monostate, FormBody, JsonBody, MultipartBody, RawBody>;

// What an ordinary client follows when nobody says otherwise.
inline constexpr long kDefaultMaxRedirects = 10;

// How long a transfer may wait. A server that holds a connection open and
// sends nothing would otherwise hold its request (and a launch waiting on
// it) for ever, while a slow transfer that keeps moving is never cut off.
struct Timing {
  // Nothing sent or received for this long fails the transfer.
  std::chrono::milliseconds stall{30'000};
  // Opening the connection (TLS included) may take this long.
  std::chrono::milliseconds connect{15'000};
};

// "30 s" or "500 ms": a duration as messages show it.
std::string duration_text(std::chrono::milliseconds duration);

struct Request {
  // GET without a body, POST with one, unless named here.
  std::string method;
  std::string url;
  std::vector<Header> headers;
  Body body;
  // How many redirects are followed; one more fails the request with the
  // client's redirect error. 0 returns a redirect answer as it is.
  long max_redirects = kDefaultMaxRedirects;
  // No time-out unless one is given.
  std::optional<std::chrono::milliseconds> timeout;
  Timing timing{};
  // Redirects are followed only to the host first asked; one to another
  // host fails the request as a transport error. A request carrying a
  // secret in its body (POST bodies go along with a 307 or 308) must not
  // hand it to whoever the answer points at.
  bool same_host_redirects = false;
  // Benchmarks switch connection reuse off to measure what it is worth.
  bool reuse_connection = true;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  // The reason phrase exactly as the server sent it; may be empty.
  std::string reason;
  // The address that answered, after redirects.
  std::string url;
  // The headers of the final answer, in arrival order, names as sent.
  HeaderList headers;
  std::string body;

  bool ok() const { return status >= 200 && status <= 299; }
  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  // The status as messages show it: "404 Not Found".
  std::string status_text() const;
};

struct HttpError {
  enum class Kind {
    // The request could not be put together (a part or header refused).
    Build,
    // No answer arrived: connection, address, scheme, redirect limit, time-out.
    Transport,
    // An answer arrived but its body could not be read to the end.
    Read,
  };
  Kind kind = Kind::Transport;
  // The client's error text. Never holds a sensitive header value.
  std::string text;
  // For Read failures: the status of the answer whose body broke off.
  long status = 0;
};

using HttpResult = std::expected<Response, HttpError>;

// The words a command puts before the client's text, for each way its
// request can fail.
struct HttpWording {
  // No answer arrived (or the request could not be sent at all).
  std::string failed{};
  // An answer arrived but its body could not be read to the end.
  std::string unreadable{};
  // When set, an answer whose body broke off after a status outside 200 to
  // 299 is reported as this followed by the status ("404 Not Found") and
  // `refused_after`.
  std::optional<std::string> refused{};
  std::string refused_after{};
  // When set, used instead of `failed` for a request that could not be put
  // together.
  std::optional<std::string> unbuilt{};
};

// The message for `error` in a command's own words.
std::string describe(const HttpError& error, const HttpWording& wording);

// Wording for a document fetched from `url`: an answer refused by its
// status reads "HTTP 429 Too Many Requests for URL" however far its body got.
HttpWording document_wording(std::string failed, std::string unreadable, const std::string& url);

// "HTTP 429 Too Many Requests for URL" for an answer outside 200 to 299,
// none for a success. A document's status is judged before its body, so an
// error page is never read as the document it stands in for.
std::optional<std::string> refused_status(const Response& response, const std::string& url);

// Sends one request and reads the whole answer into memory.
HttpResult perform(const Request& request);

// Settings that a command chooses once and applies to each of its requests.
struct ClientOptions {
  long max_redirects = kDefaultMaxRedirects;
  std::optional<std::chrono::milliseconds> timeout{};
  Timing timing{};
  bool same_host_redirects = false;
};

class Client {
 public:
  Client() = default;
  explicit Client(ClientOptions options) : options_(std::move(options)) {}

  HttpResult get(std::string url, std::vector<Header> headers = {}) const;
  HttpResult post(std::string url, Body body, std::vector<Header> headers = {}) const;
  // `request`'s own redirect limit, redirect hosts, time-out and timing are
  // replaced by the client's.
  HttpResult send(Request request) const;

  const ClientOptions& options() const { return options_; }

 private:
  ClientOptions options_;
};

// The standard reason phrase of a status code, or empty for a code that has none.
std::string_view standard_reason(long status);

// "404 Not Found": the code and its standard reason phrase. A code without a
// standard phrase shows the phrase the server sent, if any, else the code alone.
std::string status_text(long status, std::string_view sent_reason = {});

// application/x-www-form-urlencoded encoding of one name or value.
std::string form_encode(std::string_view text);

// Percent-encodes the characters that the URL standard never leaves bare in
// a path or query (spaces, double quotes, angle brackets, bytes beyond
// ASCII, ...), leaving everything else, and existing escapes, as they are.
std::string normalize_url(std::string_view url);

}  // namespace emberwick::net
