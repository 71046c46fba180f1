/*
 * Sets up a pooled curl handle for one request and interprets what comes back. PooledHandle lends
 * the handle and Exchange::configure checks the request and turns it into curl options. During the
 * transfer curl calls on_header, on_body and on_progress, which receive the Exchange as their user
 * pointer and record the head, feed the sink and watch for stalls. After a failed transfer,
 * failure reads that recorded state to decide what kind of error it was. Curl keeps pointers into
 * the Exchange, so it has to stay alive until the transfer ends. The handle pool and the DNS and
 * TLS-session caches are shared by all threads under locks.
 */
#include "net/transfer.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "support/text.hpp"

namespace emberwick::net::detail {
namespace {

// Handles kept for reuse; beyond this, finished handles are closed.
constexpr std::size_t kPoolLimit = 32;

// The mutex guards idle. A handle leaves the vector while it is borrowed, so two threads never
// hold the same one.
struct HandleStore {
  std::mutex mutex;
  std::vector<CURL*> idle;
};

// Never destroyed: requests may still be finishing on other threads while
// the process exits.
HandleStore& handle_store() {
  static auto* store = new HandleStore;
  return *store;
}

// One mutex for each kind of data curl can share, indexed by curl_lock_data, so a DNS lookup does
// not wait for a TLS-session lookup.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

// The access mode is ignored: readers take the mutex exclusively too, which lets unlock_share
// release it without knowing the mode.
void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->locks[static_cast<std::size_t>(data)].unlock();
}

// Setting bit 0x20 folds capitals onto small letters: 'A' (0x41) becomes 'a' (0x61), while '@' and
// '[' still land outside the range. The test for '\0' is needed because strchr also finds the
// terminator of its string.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (!is_token_char(c)) return false;
  return true;
}

// The explicit length 3 keeps the NUL in the search set. A NUL counts as a break because the
// header line is handed to curl as a C string, which would end there.
bool has_line_break(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

HttpError build_error(std::string text) { return HttpError{HttpError::Kind::Build, std::move(text), 0}; }

}  // namespace

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLSH* shared_caches() {
  // The static initialiser runs once even when threads race here. A null share is remembered as
  // well, and configure then leaves the handle with its own caches.
  static CURLSH* share = [] {
    ensure_curl_ready();
    CURLSH* s = curl_share_init();
    if (!s) return s;
    // The locks are never freed, because the share lives until the process ends and may call the
    // lock functions at any time.
    curl_share_setopt(s, CURLSHOPT_USERDATA, new ShareLocks);
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, unlock_share);
    // Connections are deliberately not shared here: libcurl does not support
    // a shared connection cache across threads. Each pooled handle keeps its
    // own connections instead.
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    return s;
  }();
  return share;
}

// Takes the most recently returned handle, whose connections are the likeliest to be still open. A
// new handle is created outside the lock, and if that fails the object tests false.
PooledHandle::PooledHandle() : handle_(nullptr) {
  ensure_curl_ready();
  auto& store = handle_store();
  {
    std::lock_guard lock(store.mutex);
    if (!store.idle.empty()) {
      handle_ = store.idle.back();
      store.idle.pop_back();
    }
  }
  if (!handle_) handle_ = curl_easy_init();
}

PooledHandle::~PooledHandle() {
  if (!handle_) return;
  // The reset clears options but keeps live connections, which is what makes pooling worthwhile.
  // It must come before the push, since another thread can take the handle as soon as it is in the
  // store.
  curl_easy_reset(handle_);
  auto& store = handle_store();
  {
    std::lock_guard lock(store.mutex);
    if (store.idle.size() < kPoolLimit) {
      store.idle.push_back(handle_);
      return;
    }
  }
  // Reached only when the pool is full. Closing connections can take time, so it happens after the
  // lock is released.
  curl_easy_cleanup(handle_);
}

Exchange::~Exchange() {
  // Freeing the form first detaches it from the handle.
  if (mime_) curl_mime_free(mime_);
  if (header_list_) curl_slist_free_all(header_list_);
}

// Returns nothing on success, or a Build error at the first refused option, header or part. Use an
// Exchange for one request only: header_list_ is only ever appended to and is freed by the
// destructor.
std::optional<HttpError> Exchange::configure(CURL* handle, const Request& request, BodySink sink) {
  ensure_curl_ready();
  sink_ = std::move(sink);
  handle_ = handle;
  head_ = {};
  refused_redirect_.reset();
  same_host_redirects_ = request.same_host_redirects;
  stall_limit_ = request.timing.stall;
  // No real byte count is negative, so the first progress call always registers as movement and
  // starts the stall clock.
  bytes_moved_ = -1;
  last_movement_ = std::chrono::steady_clock::now();
  stalled_ = false;
  error_[0] = '\0';
  url_ = normalize_url(request.url);
  // A limit of 0 or less turns following off, and on_header then treats a redirect as the final
  // answer.
  following_ = request.max_redirects > 0;

  auto set = [&](CURLcode code) -> std::optional<HttpError> {
    if (code == CURLE_OK) return std::nullopt;
    return build_error(curl_easy_strerror(code));
  };
// Leaves configure with the error when curl refuses an option. The do/while makes it a single
// statement, so it can stand before an else without braces.
#define EMBERWICK_SET(option, value)                                  \
  do {                                                                \
    if (auto e = set(curl_easy_setopt(handle, option, value))) return e; \
  } while (0)

  EMBERWICK_SET(CURLOPT_ERRORBUFFER, error_);
  EMBERWICK_SET(CURLOPT_VERBOSE, 0L);
  EMBERWICK_SET(CURLOPT_NOSIGNAL, 1L);
  EMBERWICK_SET(CURLOPT_URL, url_.c_str());
  EMBERWICK_SET(CURLOPT_PROTOCOLS_STR, "http,https");
  EMBERWICK_SET(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  if (CURLSH* share = shared_caches()) EMBERWICK_SET(CURLOPT_SHARE, share);
  EMBERWICK_SET(CURLOPT_FOLLOWLOCATION, following_ ? 1L : 0L);
  if (following_) EMBERWICK_SET(CURLOPT_MAXREDIRS, request.max_redirects);
  if (request.timeout) EMBERWICK_SET(CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  EMBERWICK_SET(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timing.connect.count()));
  // Curl calls the progress function only when this is 0, so stall detection depends on it.
  EMBERWICK_SET(CURLOPT_NOPROGRESS, 0L);
  EMBERWICK_SET(CURLOPT_XFERINFOFUNCTION, &Exchange::on_progress);
  EMBERWICK_SET(CURLOPT_XFERINFODATA, this);
  if (!request.reuse_connection) {
    EMBERWICK_SET(CURLOPT_FRESH_CONNECT, 1L);
    EMBERWICK_SET(CURLOPT_FORBID_REUSE, 1L);
  }
  EMBERWICK_SET(CURLOPT_HEADERFUNCTION, &Exchange::on_header);
  EMBERWICK_SET(CURLOPT_HEADERDATA, this);
  EMBERWICK_SET(CURLOPT_WRITEFUNCTION, &Exchange::on_body);
  EMBERWICK_SET(CURLOPT_WRITEDATA, this);

  // Headers. The text of a refused header names it but never shows its value.
  bool has_content_type = false;
  // On failure curl returns null and leaves the old list intact, so header_list_ is overwritten
  // only on success and can still be freed.
  auto append = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(header_list_, line.c_str());
    if (!next) return false;
    header_list_ = next;
    return true;
  };
  // An ordinary client sends its body at once instead of asking first.
  if (!append("Expect:")) return build_error("out of memory");
  for (const Header& header : request.headers) {
    if (!is_token(header.name)) return build_error("invalid header name \"" + header.name + "\"");
    if (has_line_break(header.value))
      return build_error("the value of header " + header.name + " holds a line break");
    if (equals_ignoring_case(header.name, "Content-Type")) has_content_type = true;
    // "Name;" is curl's way of sending a header with an empty value.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    if (!append(line)) return build_error("out of memory");
  }

  // Body.
  const bool has_body = !std::holds_alternative<std::monostate>(request.body);
  if (const auto* form = std::get_if<FormBody>(&request.body)) {
    for (const auto& [name, value] : form->fields) {
      // Testing for emptiness is enough to place separators, because even an empty name and value
      // add "=". Fields a=1 and b=2 give "a=1&b=2".
      if (!post_data_.empty()) post_data_ += '&';
      post_data_ += form_encode(name) + "=" + form_encode(value);
    }
    if (!has_content_type && !append("Content-Type: application/x-www-form-urlencoded"))
      return build_error("out of memory");
  } else if (const auto* json = std::get_if<JsonBody>(&request.body)) {
    post_data_ = json->text;
    if (!has_content_type && !append("Content-Type: application/json")) return build_error("out of memory");
  } else if (const auto* raw = std::get_if<RawBody>(&request.body)) {
    post_data_ = raw->data;
    if (!has_content_type && !raw->content_type.empty()) {
      if (has_line_break(raw->content_type)) return build_error("the content type holds a line break");
      if (!append("Content-Type: " + raw->content_type)) return build_error("out of memory");
    }
  } else if (const auto* multipart = std::get_if<MultipartBody>(&request.body)) {
    mime_ = curl_mime_init(handle);
    if (!mime_) return build_error("out of memory");
    for (const MultipartPart& part : multipart->parts) {
      curl_mimepart* p = curl_mime_addpart(mime_);
      if (!p) return build_error("out of memory");
      if (auto e = set(curl_mime_name(p, part.name.c_str()))) return e;
      if (auto e = set(curl_mime_data(p, part.data.data(), part.data.size()))) return e;
      if (part.file_name)
        if (auto e = set(curl_mime_filename(p, part.file_name->c_str()))) return e;
      if (part.content_type) {
        if (has_line_break(*part.content_type)) return build_error("the content type holds a line break");
        if (auto e = set(curl_mime_type(p, part.content_type->c_str()))) return e;
      }
    }
    EMBERWICK_SET(CURLOPT_MIMEPOST, mime_);
  }
  if (has_body && !mime_) {
    // The explicit size lets a body contain NUL bytes. Curl does not copy POSTFIELDS, so
    // post_data_ must not change until the transfer is over.
    EMBERWICK_SET(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_data_.size()));
    EMBERWICK_SET(CURLOPT_POSTFIELDS, post_data_.data());
  }

  // Method.
  const std::string& method = request.method;
  // Setting a body has already made the request a POST, so an empty method needs nothing more. An
  // explicit GET with a body only replaces the word on the request line.
  if (method.empty() || method == "GET") {
    if (!has_body) EMBERWICK_SET(CURLOPT_HTTPGET, 1L);
    else if (method == "GET") EMBERWICK_SET(CURLOPT_CUSTOMREQUEST, "GET");
  } else if (method == "POST") {
    // Without these two options a POST that has no body would go out as a GET.
    if (!has_body) {
      EMBERWICK_SET(CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t{0});
      EMBERWICK_SET(CURLOPT_POSTFIELDS, "");
    }
  } else if (method == "HEAD") {
    EMBERWICK_SET(CURLOPT_NOBODY, 1L);
  } else {
    if (!is_token(method)) return build_error("invalid method \"" + method + "\"");
    EMBERWICK_SET(CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  EMBERWICK_SET(CURLOPT_HTTPHEADER, header_list_);
#undef EMBERWICK_SET
  return std::nullopt;
}

// Curl delivers one header line per call. Returning anything but the full length makes it abort
// the transfer.
size_t Exchange::on_header(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Exchange*>(self_ptr);
  const size_t length = size * count;
  std::string_view line(data, length);
  ResponseHead& head = self->head_;

  if (line.starts_with("HTTP/")) {
    // A status line: "HTTP/1.1 404 Not Found". HTTP/2 sends no phrase.
    head = {};
    // For "HTTP/1.1 404 Not Found" rest is "1.1 404 Not Found", then "404 Not Found"; three digits
    // give 404 and the remainder gives the reason.
    std::string_view rest = line.substr(5);
    const auto space = rest.find(' ');
    if (space != std::string_view::npos) {
      rest = rest.substr(space + 1);
      long code = 0;
      std::size_t digits = 0;
      while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
        code = code * 10 + (rest[digits++] - '0');
      head.status = code;
      head.reason = std::string(trim(rest.substr(digits)));
    }
    return length;
  }

  const std::string_view content = trim(line);
  if (content.empty()) {
    // The blank line that ends a head. Interim (1xx) answers and redirects
    // that curl is about to follow are not the answer the caller gets.
    const bool interim = head.status < 200;
    const bool followed_redirect =
        self->following_ && head.status >= 300 && head.status <= 399 && head.status != 304 &&
        head.has_location;
    // A 302 with a Location is final only when following is off; a 302 without one, or a 304, is
    // always final.
    head.final = !interim && !followed_redirect;
    // Stopping here, before curl follows, fails the transfer at once.
    if (followed_redirect && self->same_host_redirects_ && self->leaves_host(self->location())) return 0;
    return length;
  }

  const auto colon = content.find(':');
  if (colon != std::string_view::npos) {
    std::string_view name = trim(content.substr(0, colon));
    std::string_view value = trim(content.substr(colon + 1));
    if (equals_ignoring_case(name, "Location")) head.has_location = true;
    head.headers.emplace_back(std::string(name), std::string(value));
  }
  return length;
}

size_t Exchange::on_body(char* data, size_t size, size_t count, void* self_ptr) {
  auto* self = static_cast<Exchange*>(self_ptr);
  const size_t length = size * count;
  if (self->sink_ && !self->sink_(std::string_view(data, length))) return 0;
  return length;
}

int Exchange::on_progress(void* self_ptr, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* self = static_cast<Exchange*>(self_ptr);
  const auto now = std::chrono::steady_clock::now();
  // Any change counts as movement, the drop to zero at a redirect included.
  if (down_now + up_now != self->bytes_moved_) {
    self->bytes_moved_ = down_now + up_now;
    self->last_movement_ = now;
    return 0;
  }
  if (now - self->last_movement_ < self->stall_limit_) return 0;
  self->stalled_ = true;
  return 1;
}

std::string Exchange::error_text(CURLcode code) const {
  if (stalled_ && code == CURLE_ABORTED_BY_CALLBACK)
    return "the server sent nothing for " + duration_text(stall_limit_);
  std::string text(error_);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) text = curl_easy_strerror(code);
  return text;
}

std::string Exchange::location() const {
  for (const auto& [name, value] : head_.headers)
    if (equals_ignoring_case(name, "Location")) return value;
  return {};
}

// Compares with the hop that just answered. Since every hop is checked, that is still the host
// first asked.
bool Exchange::leaves_host(const std::string& location) {
  char* current = nullptr;
  if (curl_easy_getinfo(handle_, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) return true;
  CURLU* url = curl_url();
  if (url == nullptr) return true;
  auto host_of = [url](const char* address) -> std::optional<std::string> {
    // A relative location is resolved against the address it answered.
    if (curl_url_set(url, CURLUPART_URL, address, CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return std::nullopt;
    char* host = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::string text = ascii_lower(host);
    curl_free(host);
    return text;
  };
  // The current address must be loaded first: the same URL object then resolves a Location such as
  // "/login" against it, giving the same host.
  const auto from = host_of(current);
  const auto to = host_of(location.c_str());
  curl_url_cleanup(url);
  if (from && to && *from == *to) return false;
  refused_redirect_ = to ? *to : std::string("an unreadable address");
  return true;
}

HttpError Exchange::failure(CURLcode code) const {
  // Checked first, because curl itself reports only a write error for a refused redirect.
  if (refused_redirect_)
    return HttpError{HttpError::Kind::Transport, "refused to follow a redirect to another host (" + *refused_redirect_ + ")",
                     0};
  // A connection lost inside a 200 body is a Read error with status 200. Exceeding the redirect
  // limit leaves final false and so falls through to Transport.
  if (head_.final) return HttpError{HttpError::Kind::Read, error_text(code), head_.status};
  return HttpError{HttpError::Kind::Transport, error_text(code), 0};
}

}  // namespace emberwick::net::detail
