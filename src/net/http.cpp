/*
 * Performs HTTP requests through libcurl and turns their outcomes into text for messages.
 * `Client::get` and `Client::post` fill in a `Request` and pass it to `send`, which lays the
 * client's options over it and calls `perform`. There the body is gathered piece by piece while
 * the transfer runs, and the status, headers and final address are added only once curl reports
 * success. The functions that word a status all build on `status_text`, so a given code reads
 * alike in each message. URL clean-up is separate: `perform` does not apply `normalize_url`
 * itself.
 */
#include "net/http.hpp"

#include <memory>

#include "net/transfer.hpp"
#include "support/text.hpp"

namespace emberwick::net {
namespace {

}  // namespace

// The first match wins, so for a header sent several times only the earliest value is returned.
// The value is a copy and stays valid after the response is gone.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return value;
  return std::nullopt;
}

std::string Response::status_text() const { return net::status_text(status, reason); }

// An unlisted code gives an empty view, which `status_text` takes as the cue to use the server's
// own words. The views point at string literals, so they never dangle.
std::string_view standard_reason(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// The standard phrase takes precedence over the one the server sent: 404 sent with "Nope" reads
// "404 Not Found", while 599 sent with "Custom" reads "599 Custom". With neither phrase the result
// is the bare number, without a trailing space.
std::string status_text(long status, std::string_view sent_reason) {
  std::string text = std::to_string(status);
  std::string_view reason = standard_reason(status);
  if (reason.empty()) reason = sent_reason;
  if (!reason.empty()) {
    text += ' ';
    text += reason;
  }
  return text;
}

// Each kind of failure picks its own lead-in. `unbuilt` and `refused` are optional: without the
// first, a build failure uses `failed`; without the second, a broken body is always reported as
// unreadable.
std::string describe(const HttpError& error, const HttpWording& wording) {
  switch (error.kind) {
    case HttpError::Kind::Build:
      return (wording.unbuilt ? *wording.unbuilt : wording.failed) + error.text;
    case HttpError::Kind::Transport:
      return wording.failed + error.text;
    case HttpError::Kind::Read:
      // The status came before the body broke off, and is judged first.
      if (wording.refused && (error.status < 200 || error.status > 299))
        return *wording.refused + status_text(error.status) + wording.refused_after;
      return wording.unreadable + error.text;
  }
  // Reached only if `kind` holds a value outside the enumeration, since each case above returns.
  return wording.failed + error.text;
}

// Seconds are used only when nothing is lost: 30000 ms gives "30 s", 1500 ms stays "1500 ms", and
// zero gives "0 s".
std::string duration_text(std::chrono::milliseconds duration) {
  const auto ms = duration.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// With `refused` set, a body that breaks off under a 503 is described as "HTTP 503 Service
// Unavailable for " and the address, the same shape `refused_status` gives a complete answer.
HttpWording document_wording(std::string failed, std::string unreadable, const std::string& url) {
  return {.failed = std::move(failed), .unreadable = std::move(unreadable), .refused = "HTTP ",
          .refused_after = " for " + url};
}

std::optional<std::string> refused_status(const Response& response, const std::string& url) {
  if (response.ok()) return std::nullopt;
  return "HTTP " + response.status_text() + " for " + url;
}

std::string form_encode(std::string_view text) { return percent_encode(text, "*-._", SpaceAs::Plus); }

std::string normalize_url(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  // Scheme and host are copied untouched; the search starts 3 past the colon to skip `://`. An
  // address that ends with its host has nothing to escape.
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  if (authority_end == std::string_view::npos) return std::string(url);

  std::string out(url.substr(0, authority_end));
  enum class Part { Path, Query, Fragment } part = Part::Path;
  for (std::size_t i = authority_end; i < url.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    // The part changes before the character is tested, and only forwards: a `?` inside the
    // fragment or a second one in the query is ordinary text.
    if (part == Part::Path && c == '?') part = Part::Query;
    else if (part != Part::Fragment && c == '#') part = Part::Fragment;
    bool escape = c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>';
    if (part == Part::Path) escape = escape || c == '`' || c == '{' || c == '}';
    if (part == Part::Query) escape = escape || c == '\'';
    if (escape)
      append_percent_escape(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

HttpResult perform(const Request& request) {
  detail::PooledHandle handle;
  if (!handle) return std::unexpected(HttpError{HttpError::Kind::Build, "could not start a transfer", 0});
  // Declared after the handle so that it is released first: curl keeps
  // pointers into it until the handle is reset.
  auto exchange = std::make_unique<detail::Exchange>();
  Response response;
  // The callback writes into the local `response`, which therefore has to stay in place until the
  // transfer below has ended.
  auto configured = exchange->configure(handle.get(), request, [&response](std::string_view bytes) {
    response.body.append(bytes);
    return true;
  });
  if (configured) return std::unexpected(*configured);

  const CURLcode code = curl_easy_perform(handle.get());
  // Whatever part of the body had already arrived is dropped with `response`; the caller gets only
  // the error.
  if (code != CURLE_OK) return std::unexpected(exchange->failure(code));

  const detail::ResponseHead& head = exchange->head();
  response.status = head.status;
  // A zero means the parsed head holds no status, so curl's own record of the code is used.
  if (response.status == 0) curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.reason = head.reason;
  response.headers = head.headers;
  // The string belongs to curl's handle, so it is copied into the response before the handle goes.
  // After redirects it is the last address, not the requested one.
  char* effective = nullptr;
  if (curl_easy_getinfo(handle.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
    response.url = effective;
  return response;
}

HttpResult Client::get(std::string url, std::vector<Header> headers) const {
  Request request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return send(std::move(request));
}

HttpResult Client::post(std::string url, Body body, std::vector<Header> headers) const {
  Request request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = std::move(headers);
  return send(std::move(request));
}

// These four settings always come from the client, replacing whatever the request carried. Code
// that needs other values for one request has to call `perform` directly.
HttpResult Client::send(Request request) const {
  request.max_redirects = options_.max_redirects;
  request.timeout = options_.timeout;
  request.same_host_redirects = options_.same_host_redirects;
  request.timing = options_.timing;
  return perform(request);
}

}  // namespace emberwick::net
