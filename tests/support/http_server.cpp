/*
 * Two loopback servers for tests. HttpServer runs on httplib: its catch-all handlers lead to
 * dispatch, which counts and records the request, waits out the latency and calls the handler that
 * was registered for the path. RawServer works directly on sockets and sends prepared bytes, for
 * replies a proper HTTP library would not produce. Both take a free port from the system, guard
 * routes and records with a mutex because handlers run on other threads, and have a stop signal
 * that cuts waits short so that destruction does not hang on a slow reply.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <stdexcept>

namespace emberwick::testing {
namespace {

// The sizes are compared first, so std::equal cannot run past the end of `b`. The casts matter
// because std::tolower is undefined for negative char values.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// A header sent several times yields its first recorded value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equals_ignoring_case(key, name)) return value;
  return std::nullopt;
}

// Options and handlers are set before binding, and the listening thread starts last, when the port
// is known.
HttpServer::HttpServer(ServerOptions options) : options_(options), latency_ms_(options.latency.count()) {
  const std::size_t threads = options_.threads;
  // A connection keeps its pool thread for as long as it is kept alive, so this number also limits
  // how many connections are served at once.
  server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // Answers go out as a head and a body; without this, delayed acknowledgements
  // hold every answer on a reused connection back by tens of milliseconds.
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_timeout(options_.keep_alive_seconds);
  server_.set_keep_alive_max_count(options_.keep_alive_max_requests);

  auto plain = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res, nullptr); };
  // With a content reader the library leaves the body unread, and dispatch has to pull it in
  // itself.
  auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& reader) { dispatch(req, res, &reader); };
  server_.Get(".*", plain);
  server_.Delete(".*", plain);
  server_.Options(".*", plain);
  server_.Post(".*", with_body);
  server_.Put(".*", with_body);
  server_.Patch(".*", with_body);

  // The library listens with a backlog of 5, so a burst of 50 connections
  // loses SYNs and waits a second for their retransmission. Listening again
  // on the bound socket raises the backlog.
  std::atomic<int> listen_fd{-1};
  server_.set_socket_options([&listen_fd](int sock) {
    httplib::default_socket_options(sock);
    listen_fd = sock;
  });
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test server could not bind a port");
  if (listen_fd >= 0) ::listen(listen_fd, 1024);
  // The callback above refers to the local `listen_fd`, so it must be replaced before the
  // constructor returns.
  server_.set_socket_options(httplib::default_socket_options);
  thread_ = std::thread([this] {
    server_.listen_after_bind();
    // Set once the library's listening loop has returned; the destructor keeps ending connections
    // until it sees this.
    finished_ = true;
  });
  // Waits for the loop to run, so that a later stop meets a running server. After 10 seconds the
  // constructor returns regardless.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

namespace {

// Shuts down every accepted connection whose local end is `port`, so that
// handler threads waiting for a kept-alive connection's next request see it
// end now instead of at their time-out. Client sockets in this process have
// `port` as their peer, not their local end, and are left alone.
void shut_down_connections(int port) {
  std::error_code ec;
  // Linux lists the open descriptors of the process here, named by number. If the folder cannot be
  // opened, the error code makes the loop empty instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in local{};
    socklen_t size = sizeof local;
    // getsockname fails for descriptors that are not sockets, which filters out files and pipes.
    // Connections are shut down and not closed, since the library still owns the descriptors and
    // will close them itself.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) != 0 || local.sin_family != AF_INET ||
        ntohs(local.sin_port) != port)
      continue;
    ::shutdown(fd, SHUT_RDWR);
  }
}

}  // namespace

// Returns true when the full time has passed and false when the server is being destroyed. The
// flag is tested before waiting, so a pause begun after the stop returns at once.
bool HttpServer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(stop_mutex_);
  return !stop_changed_.wait_for(lock, duration, [this] { return stopping_.load(); });
}

HttpServer::~HttpServer() {
  {
    // Setting the flag under the lock keeps a pause from missing the notification between its test
    // of the flag and its sleep.
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_changed_.notify_all();
  server_.stop();
  // The library's stop waits for every open connection to time out; end
  // them until its listening thread has finished.
  while (!finished_) {
    shut_down_connections(port_);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HttpServer::url(std::string_view path) const { return base_url() + std::string(path); }

void HttpServer::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[{method, path}] = std::move(handler);
}

// An exact path wins over a prefix, and among prefixes the longest wins: for "/a/b/c", "/a/b" (4)
// beats "/a" (2). The handler is returned as a copy, so it runs without the lock and its route may
// be replaced meanwhile. An empty handler makes dispatch answer 404.
Handler HttpServer::find(const std::string& method, const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = routes_.find({method, path});
  // HEAD is answered like GET, without the body.
  if (it == routes_.end() && method == "HEAD") it = routes_.find({"GET", path});
  if (it != routes_.end()) return it->second;
  const Handler* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& [key, handler] : prefix_routes_) {
    const auto& [route_method, prefix] = key;
    if ((route_method == method || (method == "HEAD" && route_method == "GET")) && path.starts_with(prefix) &&
        prefix.size() >= best_length) {
      best = &handler;
      best_length = prefix.size();
    }
  }
  return best ? *best : Handler{};
}

void HttpServer::route_prefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  prefix_routes_[{method, prefix}] = std::move(handler);
}

void HttpServer::dispatch(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader* reader) {
  // Raises the recorded maximum without a lock. A failed exchange reloads `seen`, so the loop ends
  // as soon as another thread has stored a value at least as large as `now`.
  const int now = ++in_flight_;
  int seen = max_in_flight_;
  while (now > seen && !max_in_flight_.compare_exchange_weak(seen, now)) {
  }
  // Lowers the count on each way out, also when a handler throws. Bodies sent by a content
  // provider go out after dispatch has returned, so that time is not counted as in flight.
  struct Leave {
    std::atomic<int>& count;
    ~Leave() { --count; }
  } leave{in_flight_};
  ++request_count_;

  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  record.remote_port = req.remote_port;
  // The query is taken from the raw target and stays percent-encoded as the client sent it.
  if (const auto mark = req.target.find('?'); mark != std::string::npos) record.query = req.target.substr(mark + 1);
  for (const auto& [name, value] : req.headers) record.headers.emplace_back(name, value);
  if (reader) {
    if (req.is_multipart_form_data()) {
      (*reader)(
          [&](const httplib::MultipartFormData& part) {
            record.parts.push_back({part.name, part.filename, part.content_type, {}});
            return true;
          },
          [&](const char* data, size_t length) {
            record.parts.back().data.append(data, length);
            return true;
          });
    } else {
      (*reader)([&](const char* data, size_t length) {
        record.body.append(data, length);
        return true;
      });
    }
  } else {
    record.body = req.body;
  }
  // Recorded before the latency and the handler, so a test can see a request whose answer is still
  // held back. The lock ends here because find takes the same mutex, and a handler may ask for the
  // records.
  if (options_.record) {
    std::lock_guard lock(mutex_);
    recorded_.push_back(record);
  }

  if (const long long latency = latency_ms_.load(); latency > 0) pause(std::chrono::milliseconds(latency));

  if (Handler handler = find(record.method, record.path)) {
    handler(record, res);
  } else {
    res.status = 404;
    res.set_content("no route for " + record.path, "text/plain");
  }
}

void HttpServer::serve(const std::string& path, std::string body, std::string content_type) {
  get(path, [body = std::move(body), content_type = std::move(content_type)](const RecordedRequest&,
                                                                              httplib::Response& res) {
    res.status = 200;
    res.set_content(body, content_type);
  });
}

void HttpServer::status(const std::string& path, int status, std::string body) {
  get(path, [status, body = std::move(body)](const RecordedRequest&, httplib::Response& res) {
    res.status = status;
    res.set_content(body, "text/plain");
  });
}

void HttpServer::redirect(const std::string& path, std::string location, int status) {
  get(path, [location = std::move(location), status](const RecordedRequest&, httplib::Response& res) {
    res.set_redirect(location, status);
  });
}

// With 3 hops, prefix/1 leads to prefix/2, that to prefix/3, and that to the final location. With
// 0 hops nothing is registered, though the address of prefix/1 is still returned.
std::string HttpServer::redirect_chain(const std::string& prefix, int hops, std::string final_location) {
  for (int i = 1; i <= hops; ++i) {
    const std::string next = i == hops ? final_location : prefix + "/" + std::to_string(i + 1);
    redirect(prefix + "/" + std::to_string(i), next);
  }
  return url(prefix + "/1");
}

void HttpServer::redirect_loop(const std::string& path) { redirect(path, path); }

// Announces the full length but stops after `sent` bytes. For a body of 100 and `sent` of 40, the
// first call writes 40 and the next, at offset 40, returns false, so the client misses 60 bytes.
void HttpServer::short_body(const std::string& path, std::string body, std::size_t sent) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  get(path, [shared, sent](const RecordedRequest&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [shared, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= sent) return false;  // ends the connection early
                               sink.write(shared->data() + offset, std::min(length, sent - offset));
                               return true;
                             });
  });
}

// No length is announced, so a client can notice the cut only by the missing final chunk. With
// `sent` 5000, pieces of 4096 and 904 go out before the stop. `sent` must not exceed the body's
// size, because it alone bounds the reads.
void HttpServer::short_chunked_body(const std::string& path, std::string body, std::size_t sent) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  get(path, [shared, sent](const RecordedRequest&, httplib::Response& res) {
    res.status = 200;
    res.set_chunked_content_provider("application/octet-stream",
                                     [shared, sent](size_t offset, httplib::DataSink& sink) {
                                       if (offset >= sent) return false;  // no final chunk
                                       sink.write(shared->data() + offset, std::min<size_t>(4096, sent - offset));
                                       return true;
                                     });
  });
}

void HttpServer::slow_drip(const std::string& path, std::string body, std::size_t chunk,
                           std::chrono::milliseconds interval) {
  auto shared = std::make_shared<const std::string>(std::move(body));
  // A chunk of 0 would never advance the offset. For 10 bytes in chunks of 4 the writes are 4, 4
  // and 2, each after one interval.
  chunk = std::max<std::size_t>(1, chunk);
  get(path, [this, shared, chunk, interval](const RecordedRequest&, httplib::Response& res) {
    res.status = 200;
    res.set_content_provider(shared->size(), "application/octet-stream",
                             [this, shared, chunk, interval](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (!pause(interval)) return false;
                               return sink.write(shared->data() + offset, std::min(length, chunk));
                             });
  });
}

std::vector<RecordedRequest> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return recorded_;
}

std::vector<RecordedRequest> HttpServer::requests_for(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : recorded_)
    if (r.path == path) out.push_back(r);
  return out;
}

// Routes stay registered. The in-flight count is left alone because running requests will still
// lower it.
void HttpServer::reset() {
  std::lock_guard lock(mutex_);
  recorded_.clear();
  request_count_ = 0;
  max_in_flight_ = 0;
}

// ---------------------------------------------------------------------------

RawReply RawReply::with_status_line(std::string status_line, std::string body) {
  RawReply reply;
  // The status line is given without its line break, and the length is taken before the body is
  // moved away.
  reply.head = status_line + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
  reply.body = std::move(body);
  return reply;
}

RawReply RawReply::reset_mid_body(std::string body, std::size_t sent) {
  RawReply reply;
  reply.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nContent-Type: application/octet-stream\r\n\r\n";
  // The head announces the whole body while `body_bytes` limits what is sent, so the client is
  // still waiting for data when the reset arrives.
  reply.body = std::move(body);
  reply.body_bytes = sent;
  // Long enough for the client to have read the head, so the reset hits the body.
  reply.pause = std::chrono::milliseconds(100);
  reply.reset = true;
  return reply;
}

// With neither a length nor chunks, the end of the connection marks the end of the body.
RawReply RawReply::close_delimited(std::string body) {
  RawReply reply;
  reply.head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  reply.body = std::move(body);
  return reply;
}

RawServer::RawServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  const int on = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 128) != 0)
    throw std::runtime_error("bind or listen failed");
  // Binding to port 0 let the system choose; this reads back its choice.
  socklen_t size = sizeof address;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  // Nothing reads this descriptor, so one write leaves it readable for good and wakes the acceptor
  // and each connection thread that polls it.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The acceptor is joined first, so no new connection threads can appear. The others are joined
// outside the lock, since serve_connection takes the same mutex, and the descriptors are closed
// last because the threads poll them.
RawServer::~RawServer() {
  stopping_ = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] auto ignored = ::write(wake_fd_, &one, sizeof one);
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& thread : connections) thread.join();
  ::close(listen_fd_);
  ::close(wake_fd_);
}

std::string RawServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string RawServer::url(std::string_view path) const { return base_url() + std::string(path); }

void RawServer::route(const std::string& path, RawReply reply) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(reply);
}

std::vector<std::string> RawServer::request_heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

// True means the server is stopping, false that the time ran out.
bool RawServer::wait_stopping(std::chrono::milliseconds duration) {
  pollfd wake{wake_fd_, POLLIN, 0};
  return ::poll(&wake, 1, static_cast<int>(duration.count())) > 0;
}

void RawServer::accept_loop() {
  while (!stopping_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    // Finished threads stay in this list until the destructor joins them.
    connections_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

// Answers one request and closes the connection. A client that sends nothing for 5 seconds before
// its head is complete is closed without an answer.
void RawServer::serve_connection(int fd) {
  std::string received;
  char buffer[4096];
  auto read_more = [&]() -> bool {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, 5000) <= 0 || fds[1].revents) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received.append(buffer, static_cast<size_t>(n));
    return true;
  };
  std::size_t head_end;
  // The blank line may be split between two reads, so the whole text received so far is searched.
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos)
    if (!read_more()) {
      ::close(fd);
      return;
    }
  const std::string head = received.substr(0, head_end + 4);

  // Drain a request body so the client is not cut off while still sending.
  std::size_t body_length = 0;
  // Starts after the request line. The name with its colon is 15 characters long, and std::stoul
  // skips the space before the number. The blank line at the end gives an empty text and ends the
  // loop.
  for (std::size_t line = head.find("\r\n") + 2; line < head.size();) {
    const std::size_t end = head.find("\r\n", line);
    const std::string text = head.substr(line, end - line);
    if (text.size() > 15 && equals_ignoring_case(text.substr(0, 15), "content-length:"))
      body_length = std::stoul(text.substr(15));
    line = end + 2;
  }
  // Body bytes that arrived together with the head already count.
  while (received.size() < head_end + 4 + body_length)
    if (!read_more()) break;

  // "GET /path?query HTTP/1.1"
  const std::size_t first_space = head.find(' ');
  const std::size_t second_space = head.find(' ', first_space + 1);
  std::string path = head.substr(first_space + 1, second_space - first_space - 1);
  if (const auto mark = path.find('?'); mark != std::string::npos) path.resize(mark);

  // Used when no route matches. A matching reply is copied under the lock, so sending needs no
  // lock.
  RawReply reply = RawReply::with_status_line("HTTP/1.1 404 Not Found", "no route");
  {
    std::lock_guard lock(mutex_);
    heads_.push_back(head);
    if (auto it = routes_.find(path); it != routes_.end()) reply = it->second;
  }

  auto send_all = [&](std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished client
      // into an error return, where SIGPIPE would end the test process.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  };
  const std::size_t body_bytes = std::min(reply.body.size(), reply.body_bytes.value_or(reply.body.size()));
  if (send_all(reply.head)) send_all(std::string_view(reply.body).substr(0, body_bytes));
  // Ends early when the server is being destroyed.
  if (reply.pause.count() > 0) wait_stopping(reply.pause);
  if (reply.reset) {
    // Lingering for zero seconds makes close send a reset and drop unsent data. The other branch
    // ends the stream in the ordinary way, after the data.
    const linger abort{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  } else {
    ::shutdown(fd, SHUT_WR);
  }
  ::close(fd);
}

}  // namespace emberwick::testing
