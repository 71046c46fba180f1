#pragma once
// Loopback HTTP servers for tests and benchmarks.
//
// HttpServer (cpp-httplib) serves routes registered per method and exact
// path, records every request, can hold each request for an added latency,
// and counts how many requests it serves at once. It also offers the faults
// that HTTP framing can express: any status, redirect chains and loops, a
// body cut short (announced length, or chunked without its last chunk) and
// a slow drip.
//
// RawServer writes raw bytes for the faults that a well-behaved server
// library will not produce: a connection reset in the middle of a body, a
// status line with a custom reason phrase or none, a body delimited only by
// closing the connection.
//
// Both listen on 127.0.0.1 on a free port and stop when destroyed.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace emberwick::testing {

struct RecordedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string data;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  // The query as it arrived, without "?" and without decoding.
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body, except for multipart forms, which arrive as `parts` in order.
  std::string body;
  std::vector<RecordedPart> parts;
  // The client's port: requests on one reused connection share it.
  int remote_port = 0;

  // First header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
};

using Handler = std::function<void(const RecordedRequest&, httplib::Response&)>;

struct ServerOptions {
  // Held before each request is handled; can be changed while running.
  std::chrono::milliseconds latency{0};
  // Handler threads. A connection holds a thread while it is open, so this
  // bounds the parallel connections the server accepts.
  std::size_t threads = 64;
  // How long a connection waits for its next request. The wait also covers
  // the first request of a new connection, so a very short one drops
  // requests of a slow (busy, sanitised) client. Stopping the server ends
  // waiting connections at once, whatever this says.
  std::time_t keep_alive_seconds = 5;
  std::size_t keep_alive_max_requests = 100000;
  bool record = true;
};

class HttpServer {
 public:
  explicit HttpServer(ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT", no trailing "/".
  std::string base_url() const;
  // base_url() + path; `path` starts with "/".
  std::string url(std::string_view path) const;

  // Serves `method` requests for exactly `path` (no query). A later route
  // for the same method and path replaces the earlier one. Paths without a
  // route answer 404.
  void route(const std::string& method, const std::string& path, Handler handler);
  void get(const std::string& path, Handler handler) { route("GET", path, std::move(handler)); }
  void post(const std::string& path, Handler handler) { route("POST", path, std::move(handler)); }
  // Serves `method` requests for every path under `prefix` that has no route
  // of its own; the longest matching prefix wins.
  void route_prefix(const std::string& method, const std::string& prefix, Handler handler);

  // GET `path` answers 200 with `body`.
  void serve(const std::string& path, std::string body,
             std::string content_type = "application/octet-stream");
  // GET `path` answers `status` with `body`.
  void status(const std::string& path, int status, std::string body = {});
  // GET `path` answers a redirect to `location` (absolute, or a path here).
  void redirect(const std::string& path, std::string location, int status = 302);
  // `hops` redirects: prefix/1 -> prefix/2 -> ... -> prefix/hops -> final_location.
  // Returns the first address.
  std::string redirect_chain(const std::string& prefix, int hops, std::string final_location);
  // GET `path` redirects to itself, forever.
  void redirect_loop(const std::string& path);
  // Announces the whole body's Content-Length but sends only `sent` bytes,
  // then closes the connection.
  void short_body(const std::string& path, std::string body, std::size_t sent);
  // Chunked transfer that stops after `sent` bytes without its final chunk.
  void short_chunked_body(const std::string& path, std::string body, std::size_t sent);
  // Sends `body` (with its Content-Length) `chunk` bytes at a time, pausing
  // `interval` before each piece.
  void slow_drip(const std::string& path, std::string body, std::size_t chunk,
                 std::chrono::milliseconds interval);

  void set_latency(std::chrono::milliseconds latency) { latency_ms_ = latency.count(); }

  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const { return request_count_; }
  // Requests for `path`, in arrival order.
  std::vector<RecordedRequest> requests_for(std::string_view path) const;
  // The most requests that were being handled at the same moment.
  int max_in_flight() const { return max_in_flight_; }
  // Forgets recorded requests and resets the counters.
  void reset();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
  Handler find(const std::string& method, const std::string& path) const;

  ServerOptions options_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  // Sleeps for `duration`, or less when the server stops meanwhile; false
  // when it stopped. One timed wait, so an added latency is kept to the
  // timer's precision however many requests sleep at once.
  bool pause(std::chrono::milliseconds duration);

  std::atomic<bool> stopping_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_changed_;
  std::atomic<bool> finished_{false};
  std::atomic<long long> latency_ms_{0};
  std::atomic<int> in_flight_{0};
  std::atomic<int> max_in_flight_{0};
  std::atomic<std::size_t> request_count_{0};
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::pair<std::string, std::string>, Handler> prefix_routes_;
  std::vector<RecordedRequest> recorded_;
};

// A reply written byte for byte.
struct RawReply {
  // Status line and headers, each ending in CRLF, and the blank line.
  std::string head;
  std::string body;
  // Only this many body bytes are sent (all when unset).
  std::optional<std::size_t> body_bytes;
  // Pause after sending, before the connection ends.
  std::chrono::milliseconds pause{0};
  // Ends the connection with a TCP reset instead of an orderly close.
  bool reset = false;

  // `status_line` (e.g. "HTTP/1.1 404 Nope" or "HTTP/1.1 404") with a
  // Content-Length for `body`.
  static RawReply with_status_line(std::string status_line, std::string body = {});
  // 200 announcing the whole body, sending `sent` bytes, then a reset.
  static RawReply reset_mid_body(std::string body, std::size_t sent);
  // 200 without Content-Length or chunking: the body ends when the
  // connection closes, so the client cannot tell it was cut.
  static RawReply close_delimited(std::string body);
};

class RawServer {
 public:
  RawServer();
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string base_url() const;
  std::string url(std::string_view path) const;
  // Every request for `path` (query ignored) gets `reply`; others get 404.
  void route(const std::string& path, RawReply reply);
  // Request heads received, in order.
  std::vector<std::string> request_heads() const;

 private:
  void accept_loop();
  void serve_connection(int fd);
  bool wait_stopping(std::chrono::milliseconds duration);

  int listen_fd_ = -1;
  int wake_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, RawReply> routes_;
  std::vector<std::string> heads_;
  std::vector<std::thread> connections_;
};

}  // namespace emberwick::testing
