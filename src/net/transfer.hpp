#pragma once
// Pieces shared by the single-request client and the batch downloader: the
// one-time library set-up, the pool of reusable handles, and one exchange's
// state (options, status-line parsing, body delivery). Internal to src/net.

#include <curl/curl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.hpp"

namespace emberwick::net::detail {

// curl_global_init exactly once, whichever thread gets here first.
void ensure_curl_ready();

// The process-wide DNS and TLS-session cache that every handle attaches to.
CURLSH* shared_caches();

// A handle from the process-wide pool: it keeps the connections of earlier
// requests open, so the next request to the same host skips the handshake.
// Options are reset on the way out, so nothing set for one request leaks
// into the next.
class PooledHandle {
 public:
  PooledHandle();
  ~PooledHandle();
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  CURL* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  CURL* handle_;
};

// The head of the answer being received. curl reports every status line it
// sees (1xx, each redirect hop); a new "HTTP/" line starts over.
struct ResponseHead {
  long status = 0;
  std::string reason;
  HeaderList headers;
  bool has_location = false;
  // The last head ended with its blank line and is the one whose body
  // follows, rather than an interim answer or a redirect being followed.
  bool final = false;
};

// Everything that must live as long as one transfer on one handle. Not
// movable: curl holds pointers into it.
class Exchange {
 public:
  // Receives the final answer's body in pieces. Returning false stops the
  // transfer; the caller then knows why and curl reports a write error.
  using BodySink = std::function<bool(std::string_view)>;

  Exchange() = default;
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Sets `handle` up for `request`. The handle must be fresh or reset.
  std::optional<HttpError> configure(CURL* handle, const Request& request, BodySink sink);

  const ResponseHead& head() const { return head_; }
  // The client's error text for a finished transfer: the detailed message
  // when curl left one, else the code's general description.
  std::string error_text(CURLcode code) const;
  // Sorts a failed transfer into "no answer" and "answer broke off".
  HttpError failure(CURLcode code) const;

 private:
  static size_t on_header(char* data, size_t size, size_t count, void* self);
  static size_t on_body(char* data, size_t size, size_t count, void* self);
  static int on_progress(void* self, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total,
                         curl_off_t up_now);

  // Whether a redirect to `location` leaves the host that answered; when it
  // does, the other host is kept for the message.
  bool leaves_host(const std::string& location);
  // The Location header of the head being received, or empty.
  std::string location() const;

  ResponseHead head_;
  BodySink sink_;
  CURL* handle_ = nullptr;
  bool following_ = false;
  bool same_host_redirects_ = false;
  // The other host a redirect pointed at, when it was refused.
  std::optional<std::string> refused_redirect_;
  // Stall detection: the bytes moved so far and when that count last
  // changed.
  std::chrono::milliseconds stall_limit_{};
  curl_off_t bytes_moved_ = -1;
  std::chrono::steady_clock::time_point last_movement_;
  bool stalled_ = false;
  char error_[CURL_ERROR_SIZE] = {};
  curl_slist* header_list_ = nullptr;
  curl_mime* mime_ = nullptr;
  std::string url_;
  std::string post_data_;
};

}  // namespace emberwick::net::detail
