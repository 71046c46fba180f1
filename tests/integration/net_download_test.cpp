// Downloads to files: a file appears whole or not at all, checked against
// its SHA-1 before it takes the destination's name; and the batch keeps its
// promised number of transfers in flight.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "net/download.hpp"
#include "support/http_server.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"

namespace emberwick::net {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::RawReply;
using testing::RawServer;
using testing::TempDir;

// Downloads from loopback servers that answer properly, fail, stall or break off, then inspects
// both the reported results and the files left on disk. Single downloads come first, then batches
// sharing a fixed number of places, then a queue still being filled while it runs. A batch reports
// through a callback carrying the item's index, so the tests gather outcomes by index and check
// them once the call returns. Some tests also time the call, because side-by-side transfers, stall
// limits and retry waits show in the elapsed time.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Everything in `folder`, so a test can see that no temporary file stayed.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  // Folders are listed along with their contents, relative to the starting folder: a file 0 inside
  // a gives both "a" and "a/0".
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

// Gives the same bytes on every run, starting 0, 138, 25. As 251 is prime, the pattern repeats
// every 251 bytes and stays out of step with buffers sized in powers of two, so a block that is
// lost, doubled or swapped changes the content.
std::string body_of(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7919) % 251);
  return body;
}

TEST(DownloadFile, WritesTheBodyAndChecksItsDigest) {
  TempDir dir;
  HttpServer server;
  const std::string body = body_of(200 * 1024 + 17);  // many write calls' worth
  server.serve("/client.jar", body);

  const DownloadItem item{server.url("/client.jar"), dir.path() / "client.jar", sha1_hex(body)};
  auto result = download_file(item);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(read_file(item.destination), body);
  EXPECT_EQ(listing(dir.path()), std::set<std::string>{"client.jar"});
  // Relies on a umask that leaves others the read bit, such as 022, under which a new file gets
  // mode 644.
  EXPECT_EQ(fs::status(item.destination).permissions() & fs::perms::others_read, fs::perms::others_read)
      << "a downloaded file is readable like any new file";

  // An upper-case digest is the same digest; an empty body is a file too.
  server.serve("/empty", "");
  const DownloadItem empty{server.url("/empty"), dir.path() / "empty", sha1_hex("")};
  ASSERT_TRUE(download_file(empty));
  EXPECT_TRUE(fs::exists(empty.destination));
  EXPECT_EQ(fs::file_size(empty.destination), 0u);
  std::string upper = sha1_hex(body);
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(download_file({server.url("/client.jar"), dir.path() / "again.jar", upper}));
}

TEST(DownloadFile, FailuresLeaveNoFileAndDoNotTouchAnExistingOne) {
  const std::string body = body_of(300000);
  HttpServer server;
  server.serve("/good", body);
  server.status("/missing", 404, "no such thing");
  server.short_body("/short", body, 1000);
  server.short_chunked_body("/chunked", body, 70000);
  server.redirect("/to-ftp", "ftp://127.0.0.1/file");
  RawServer raw;
  raw.route("/reset", RawReply::reset_mid_body(body, 100000));
  raw.route("/teapot", RawReply::with_status_line("HTTP/1.1 418 Short And Stout", "tea"));

  struct Case {
    const char* name;
    std::string url;
    std::optional<std::string> sha1;
    DownloadError::Kind kind;
    std::string text_part;
  };
  // Has the forty digits of a SHA-1, so the failure comes from comparing digests and not from a
  // malformed one.
  const std::string wrong = std::string(40, '0');
  const std::vector<Case> cases = {
      {"status", server.url("/missing"), std::nullopt, DownloadError::Kind::Status, "404 Not Found"},
      {"odd status", raw.url("/teapot"), std::nullopt, DownloadError::Kind::Status, "418 I'm a teapot"},
      {"checksum", server.url("/good"), wrong, DownloadError::Kind::Checksum, server.url("/good")},
      {"short body", server.url("/short"), std::nullopt, DownloadError::Kind::Read, ""},
      {"chunked cut", server.url("/chunked"), std::nullopt, DownloadError::Kind::Read, ""},
      {"reset", raw.url("/reset"), std::nullopt, DownloadError::Kind::Read, ""},
      {"scheme", server.url("/to-ftp"), std::nullopt, DownloadError::Kind::Transport, ""},
      {"direct ftp", "ftp://127.0.0.1/file", std::nullopt, DownloadError::Kind::Transport, ""},
  };
  // Each failure runs twice, first with nothing at the destination and then with a file there, to
  // show that the target is neither created nor replaced. A new folder per case keeps one case's
  // leftovers out of the next listing.
  for (const bool existing : {false, true}) {
    for (const auto& c : cases) {
      TempDir dir;
      const fs::path target = dir.path() / "file.bin";
      if (existing) write_file(target, "previous content");
      auto result = download_file({c.url, target, c.sha1});
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().text;
      EXPECT_FALSE(result.error().text.empty()) << c.name;
      // An empty text_part is found at position 0, so those rows settle for the right kind and a
      // text that is not empty.
      EXPECT_NE(result.error().text.find(c.text_part), std::string::npos) << c.name << ": " << result.error().text;
      if (existing) {
        EXPECT_EQ(read_file(target), "previous content") << c.name;
        EXPECT_EQ(listing(dir.path()), std::set<std::string>{"file.bin"}) << c.name;
      } else {
        EXPECT_TRUE(listing(dir.path()).empty()) << c.name;
      }
    }
  }
  auto status = download_file({server.url("/missing"), "/nonexistent/x", std::nullopt});
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().status, 404) << "the status is checked before the file is opened";
}

TEST(DownloadFile, FoldersAreCreatedOnlyWhenAsked) {
  TempDir dir;
  HttpServer server;
  server.serve("/a", "content");
  const DownloadItem item{server.url("/a"), dir.path() / "deep" / "er" / "a", std::nullopt};

  // A missing folder counts as a Write failure when folders were not asked for, and nothing may be
  // created on the way.
  auto without = download_file(item);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().kind, DownloadError::Kind::Write);
  EXPECT_FALSE(fs::exists(dir.path() / "deep"));

  DownloadOptions options;
  options.create_folders = true;
  ASSERT_TRUE(download_file(item, options));
  EXPECT_EQ(read_file(item.destination), "content");

  write_file(dir.path() / "plain", "a file, not a folder");
  // A plain file stands where the folder would have to go. With folder creation on, this is
  // reported as Folder, distinct from the Write failure above.
  auto blocked = download_file({server.url("/a"), dir.path() / "plain" / "a", std::nullopt}, options);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind, DownloadError::Kind::Folder);
}

TEST(DownloadFile, FollowsRedirectsAndRespectsTheLimit) {
  TempDir dir;
  HttpServer server;
  server.serve("/end", "arrived");
  DownloadOptions five;
  five.max_redirects = 5;
  // Tests both sides of the limit: with five redirects allowed, a chain of five arrives and a
  // chain of six is refused.
  ASSERT_TRUE(download_file({server.redirect_chain("/r5", 5, "/end"), dir.path() / "a", std::nullopt}, five));
  EXPECT_EQ(read_file(dir.path() / "a"), "arrived");
  auto refused = download_file({server.redirect_chain("/r6", 6, "/end"), dir.path() / "b", std::nullopt}, five);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DownloadError::Kind::Transport);
  EXPECT_FALSE(fs::exists(dir.path() / "b"));
}

TEST(DownloadBatch, KeepsExactlyTheLimitInFlightAndReportsEveryItemOnTheCallingThread) {
  testing::ServerOptions options;
  // Holds every answer back long enough for requests to overlap, so that the server can see the
  // full 50 at once. Without a delay, early transfers could end before the later ones begin.
  options.latency = std::chrono::milliseconds(150);
  HttpServer server(options);
  TempDir dir;
  std::vector<DownloadItem> items;
  for (int i = 0; i < 120; ++i) {
    const std::string body = "object " + std::to_string(i);
    const std::string path = "/o/" + std::to_string(i);
    server.serve(path, body);
    items.push_back({server.url(path), dir.path() / std::to_string(i), sha1_hex(body)});
  }

  std::map<std::size_t, int> calls;
  const auto caller = std::this_thread::get_id();
  // A plain bool and map are enough because the callback is expected on the calling thread, which
  // is what this flag checks.
  bool on_caller = true;
  BatchOptions batch;
  batch.max_in_flight = 50;
  download_batch(items, batch, [&](std::size_t index, const DownloadResult& result) {
    ++calls[index];
    on_caller = on_caller && std::this_thread::get_id() == caller;
    EXPECT_TRUE(result) << index << ": " << result.error().text;
  });

  // Equality tests both directions: more than 50 would break the limit, and fewer would mean that
  // places were left idle.
  EXPECT_EQ(server.max_in_flight(), 50);
  EXPECT_TRUE(on_caller);
  ASSERT_EQ(calls.size(), items.size());
  for (const auto& [index, count] : calls) EXPECT_EQ(count, 1) << index;
  for (int i = 0; i < 120; ++i) EXPECT_EQ(read_file(dir.path() / std::to_string(i)), "object " + std::to_string(i));
  // Connections were reused: 120 requests over about 50 connections.
  std::set<int> ports;
  for (const auto& request : server.requests()) ports.insert(request.remote_port);
  // Allows ten connections beyond the fifty places; a new connection for each request would show
  // about 120 ports.
  EXPECT_LE(ports.size(), 60u);
}

TEST(DownloadBatch, AFailedItemDoesNotStopTheOthers) {
  HttpServer server;
  TempDir dir;
  server.serve("/ok", "fine");
  server.status("/missing", 404);
  server.short_body("/short", std::string(5000, 's'), 10);
  std::vector<DownloadItem> items = {
      {server.url("/ok"), dir.path() / "a" / "0", std::nullopt},
      {server.url("/missing"), dir.path() / "a" / "1", std::nullopt},
      {server.url("/ok"), dir.path() / "b" / "2", std::string(40, 'f')},
      {server.url("/short"), dir.path() / "a" / "3", std::nullopt},
      {"ftp://127.0.0.1/x", dir.path() / "a" / "4", std::nullopt},
      {server.url("/ok"), dir.path() / "c" / "5", sha1_hex("fine")},
  };
  // An empty optional stands for success, so outcome tells a finished item from a failed one,
  // while its size shows whether each item was reported.
  std::map<std::size_t, std::optional<DownloadError::Kind>> outcome;
  BatchOptions batch;
  batch.max_in_flight = 2;
  batch.download.create_folders = true;
  // The body cut short is tried again; its waits are kept short here.
  batch.retry.backoff = std::chrono::milliseconds(10);
  download_batch(items, batch, [&](std::size_t index, const DownloadResult& result) {
    outcome[index] = result ? std::nullopt : std::optional(result.error().kind);
  });
  ASSERT_EQ(outcome.size(), items.size());
  EXPECT_EQ(outcome[0], std::nullopt);
  EXPECT_EQ(outcome[1], DownloadError::Kind::Status);
  EXPECT_EQ(outcome[2], DownloadError::Kind::Checksum);
  EXPECT_EQ(outcome[3], DownloadError::Kind::Read);
  EXPECT_EQ(outcome[4], DownloadError::Kind::Transport);
  EXPECT_EQ(outcome[5], std::nullopt);
  // Folder b stays although its one file was refused, since the folder is made before the digest
  // can be checked. In a, the items with indexes 1, 3 and 4 left nothing beside file 0.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a", "a/0", "b", "c", "c/5"}));
}

// A queue grows while it runs: items added by the callback (as an index
// adds its objects) and from another thread join the transfers in flight,
// and the batch ends only once the queue is closed and all have finished.
// Calling off everything after a rank stops the transfers of later ranks
// that run, skips those waiting, refuses those added later, and leaves
// the rest to finish.
TEST(BatchQueue, GrowsWhileItRunsAndCallsOffLaterRanks) {
  testing::ServerOptions options;
  options.latency = std::chrono::milliseconds(100);
  HttpServer server(options);
  TempDir dir;
  // Registers the route before returning the item, so the server can answer as soon as the item is
  // queued.
  auto item = [&](const std::string& name) {
    server.serve("/" + name, "body " + name);
    return DownloadItem{server.url("/" + name), dir.path() / name, sha1_hex("body " + name)};
  };
  {
    BatchQueue queue;
    // Added before the second thread starts, so it is certain to get index 0, which the callback
    // looks for.
    queue.add(item("index"));
    std::thread other([&] {
      // 30 ms falls well inside the 100 ms the server takes to answer, so the late items arrive
      // while the index is still in flight.
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      for (int i = 0; i < 20; ++i) queue.add(item("late" + std::to_string(i)));
    });
    std::map<std::size_t, bool> done;
    const auto start = std::chrono::steady_clock::now();
    run_batch(queue, BatchOptions{}, [&](std::size_t index, const DownloadResult& result) {
      done[index] = result.has_value();
      if (index == 0) {
        for (int i = 0; i < 30; ++i) queue.add(item("object" + std::to_string(i)));
        // Joining before the close makes certain that all 20 late items are in the queue by then.
        // The batch cannot end in the meantime, because the queue is still open.
        other.join();
        queue.close();
      }
    });
    const auto took = std::chrono::steady_clock::now() - start;
    // One index, 20 late items and 30 objects make 51.
    EXPECT_EQ(done.size(), 51u);
    for (const auto& [index, ok] : done) EXPECT_TRUE(ok) << index;
    EXPECT_EQ(read_file(dir.path() / "object29"), "body object29");
    // The index, then the rest side by side: two round trips, not 51.
    EXPECT_LT(took, std::chrono::milliseconds(600));
    EXPECT_GE(server.max_in_flight(), 20);
  }
  {
    server.reset();
    BatchQueue queue;
    BatchOptions batch;
    batch.max_in_flight = 3;
    // The second argument is the rank. With three places, ranks 0 to 2 start and ranks 3 to 5
    // wait.
    for (int i = 0; i < 6; ++i) queue.add(item("r" + std::to_string(i)), static_cast<std::uint64_t>(i));
    std::map<std::size_t, std::optional<DownloadError::Kind>> outcome;
    run_batch(queue, batch, [&](std::size_t index, const DownloadResult& result) {
      outcome[index] = result ? std::nullopt : std::optional(result.error().kind);
      if (outcome.size() == 1) {
        // The first to finish (rank 0, 1 or 2) calls off everything after rank 1.
        queue.cancel_after(1);
        // The rank given to cancel_after is itself spared: 2 is called off, 1 is not.
        EXPECT_TRUE(queue.cancelled(2));
        EXPECT_FALSE(queue.cancelled(1));
        // Rank 7 lies beyond the cut, so this item is refused on arrival. It is still reported as
        // Cancelled, which brings the outcomes to seven.
        queue.add(item("after"), 7);
        queue.close();
      }
    });
    ASSERT_EQ(outcome.size(), 7u);
    EXPECT_EQ(outcome[0], std::nullopt);
    EXPECT_EQ(outcome[1], std::nullopt);
    // Rank 2 is left out because its outcome depends on timing: it may be the very transfer whose
    // finish triggered the call-off, or it may be stopped while running.
    for (std::size_t i = 3; i < 7; ++i) EXPECT_EQ(outcome[i], DownloadError::Kind::Cancelled) << i;
    // Ranks 3 to 5 never reached the server; nothing called off left a file.
    for (int i = 3; i < 6; ++i) EXPECT_TRUE(server.requests_for("/r" + std::to_string(i)).empty()) << i;
    EXPECT_TRUE(server.requests_for("/after").empty());
    for (const char* name : {"r3", "r4", "r5", "after"}) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
    if (outcome[2] != std::nullopt) EXPECT_FALSE(fs::exists(dir.path() / "r2"));
  }
}

// A server that holds its connection open and sends nothing fails the
// transfer once the stall limit passes, before its answer or in the middle
// of its body; a slow drip that keeps moving is never cut off.
TEST(Stalls, ATransferThatStopsMovingFailsAndADripDoesNot) {
  using namespace std::chrono_literals;
  TempDir dir;
  RawServer raw;
  RawReply silent;
  // Far longer than both the 500 ms stall limit and the 5 second bound below, so a client that sat
  // out the pause would fail the test.
  silent.pause = 20s;
  raw.route("/silent", silent);
  RawReply halfway = RawReply::with_status_line("HTTP/1.1 200 OK", body_of(5000));
  // The answer and the first 1000 of 5000 bytes arrive before the silence, so this stall falls
  // inside the body.
  halfway.body_bytes = 1000;
  halfway.pause = 20s;
  raw.route("/halfway", halfway);
  HttpServer server;
  const std::string dripped = body_of(40 * 1024);
  // Twenty pieces at 100 ms each last four times the stall limit, yet each gap is a fifth of it.
  // The limit must therefore run from the last data received, not from the start of the transfer.
  server.slow_drip("/drip", dripped, 2048, 100ms);  // 20 KB/s for two seconds
  server.serve("/ok", "fine");

  DownloadOptions options;
  options.timing.stall = 500ms;
  const std::string stalled = "the server sent nothing for 500 ms";
  // An empty kind means the download should succeed. Silence before the answer is expected as
  // Transport and silence inside the body as Read. The drip must stay last, because it leaves a
  // file behind and the other rows expect an empty folder.
  const struct {
    std::string url;
    std::optional<DownloadError::Kind> kind;
  } cases[] = {
      {raw.url("/silent"), DownloadError::Kind::Transport},
      {raw.url("/halfway"), DownloadError::Kind::Read},
      {server.url("/drip"), std::nullopt},
  };
  for (const auto& c : cases) {
    const auto started = std::chrono::steady_clock::now();
    auto result = download_file({c.url, dir.path() / "file", std::nullopt}, options);
    const auto took = std::chrono::steady_clock::now() - started;
    if (!c.kind) {
      ASSERT_TRUE(result) << c.url << ": " << result.error().text;
      EXPECT_EQ(read_file(dir.path() / "file"), dripped);
      continue;
    }
    ASSERT_FALSE(result) << c.url;
    EXPECT_EQ(result.error().kind, *c.kind) << c.url;
    EXPECT_EQ(result.error().text, stalled);
    EXPECT_LT(took, 5s) << c.url;
    EXPECT_EQ(listing(dir.path()), std::set<std::string>{}) << c.url;
  }

  // In a batch, a stalled transfer gives its place up and the others go on.
  std::vector<DownloadItem> items = {{raw.url("/silent"), dir.path() / "0", std::nullopt}};
  for (int i = 1; i <= 4; ++i) items.push_back({server.url("/ok"), dir.path() / std::to_string(i), std::nullopt});
  BatchOptions batch;
  batch.max_in_flight = 2;
  batch.download = options;
  std::map<std::size_t, std::string> failures;
  const auto started = std::chrono::steady_clock::now();
  download_batch(items, batch, [&](std::size_t index, const DownloadResult& result) {
    if (!result) failures[index] = result.error().text;
  });
  // Also leaves no room for retries of the stall at the waits RetryDelay expects from a default
  // policy, since 1, 2 and 4 seconds already add up to 7.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(failures, (std::map<std::size_t, std::string>{{0, stalled}}));

  // The single-request client stops the same way.
  auto answer = Client({.timing = {.stall = 500ms}}).get(raw.url("/silent"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, stalled);
}

// A batch tries a transient failure again, up to three times, waiting as
// the server asks (within a bound) or backing off; other failures, and
// what still fails, are reported as before, once per item.
TEST(DownloadBatch, TransientFailuresAreTriedAgainUpToThreeTimes) {
  using namespace std::chrono_literals;
  HttpServer server;
  std::map<std::string, int> served;
  std::mutex mutex;
  // Answers `failures` times with `status` (and Retry-After when given), then 200.
  auto failing = [&](const std::string& path, int failures, int status, std::string retry_after = "") {
    // The handler outlives this call, so the parameters are captured by value; the counter and
    // mutex belong to the test and are shared by reference.
    server.get(path, [&, path, failures, status, retry_after](const testing::RecordedRequest&, httplib::Response& res) {
      // Requests are answered on the server's threads and several can run at once, so the shared
      // counts need the lock.
      std::lock_guard lock(mutex);
      // Compares the number of earlier requests, then counts this one. With failures at 2, the
      // answers are 503, 503 and 200, and the count ends at 3.
      if (served[path]++ < failures) {
        res.status = status;
        if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
        return;
      }
      res.set_content("body of " + path, "application/octet-stream");
    });
  };
  failing("/429-once", 1, 429, "1");
  failing("/503-twice", 2, 503);
  failing("/502-asks-an-hour", 1, 502, "3600");
  // Succeeds on the last try allowed, the first request plus three more.
  failing("/504-then-sha", 3, 504);
  failing("/500-always", 100, 500);
  failing("/404", 100, 404);
  RawServer raw;
  raw.route("/reset", RawReply::reset_mid_body(body_of(4000), 100));

  TempDir dir;
  std::vector<DownloadItem> items;
  for (const std::string path : {"/429-once", "/503-twice", "/502-asks-an-hour", "/504-then-sha", "/500-always", "/404"})
    items.push_back({server.url(path), dir.path() / path.substr(1), std::nullopt});
  // Index 3 is /504-then-sha, so its digest is checked on a body that arrives after three
  // failures.
  items[3].sha1 = sha1_hex("body of /504-then-sha");
  items.push_back({raw.url("/reset"), dir.path() / "reset", std::nullopt});

  BatchOptions batch;
  batch.retry.backoff = 20ms;
  // Lies between the two Retry-After values: the one second asked for is kept, and 3600 seconds is
  // cut to 1.5.
  batch.retry.max_wait = 1500ms;
  std::map<std::size_t, std::optional<DownloadError::Kind>> outcome;
  std::map<std::size_t, int> reports;
  const auto started = std::chrono::steady_clock::now();
  download_batch(items, batch, [&](std::size_t index, const DownloadResult& result) {
    ++reports[index];
    outcome[index] = result ? std::nullopt : std::optional(result.error().kind);
  });
  const auto took = std::chrono::steady_clock::now() - started;

  for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(reports[i], 1) << items[i].url;
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(outcome[i], std::nullopt) << items[i].url;
    // Cutting the base address off the URL leaves the path, which the server put into the body.
    EXPECT_EQ(read_file(items[i].destination), "body of " + items[i].url.substr(server.base_url().size()));
  }
  EXPECT_EQ(outcome[4], DownloadError::Kind::Status);
  EXPECT_EQ(outcome[5], DownloadError::Kind::Status);
  EXPECT_EQ(outcome[6], DownloadError::Kind::Read);
  // A count of 4 is the first request plus three retries. 404 is not transient, so it is asked for
  // once.
  EXPECT_EQ(served, (std::map<std::string, int>{{"/429-once", 2}, {"/503-twice", 3}, {"/502-asks-an-hour", 2},
                                                {"/504-then-sha", 4}, {"/500-always", 4}, {"/404", 1}}));
  EXPECT_EQ(raw.request_heads().size(), 4u);
  // The hour asked for was cut to the bound, and the one second kept.
  EXPECT_GE(took, 1500ms);
  // The items wait side by side, so the longest wait decides the total. Backing off from 20 ms
  // adds little: 20, 40 and 80 ms come to 140.
  EXPECT_LT(took, 6s);
}

TEST(RetryDelay, BacksOffOrFollowsRetryAfterWithinItsBound) {
  using namespace std::chrono_literals;
  const RetryPolicy policy;
  // The true marks the failure as worth another try, and the empty last value means the server
  // named no wait, so the policy's own backoff applies.
  DownloadError reset{DownloadError::Kind::Read, "reset", 0, true, std::nullopt};
  EXPECT_EQ(retry_delay(reset, 1, policy), 1000ms);
  EXPECT_EQ(retry_delay(reset, 2, policy), 2000ms);
  EXPECT_EQ(retry_delay(reset, 3, policy), 4000ms);
  // The wait doubles from one second up to the third retry; an empty result tells the caller to
  // give up.
  EXPECT_EQ(retry_delay(reset, 4, policy), std::nullopt);
  DownloadError busy{DownloadError::Kind::Status, "503 Service Unavailable", 503, true, std::chrono::seconds(7)};
  // The server's 7 seconds replace the 1 second backoff of a first retry.
  EXPECT_EQ(retry_delay(busy, 1, policy), 7000ms);
  busy.retry_after = std::chrono::seconds(86400);
  // A day is cut to the default bound of 30 seconds.
  EXPECT_EQ(retry_delay(busy, 1, policy), 30000ms);
  DownloadError missing{DownloadError::Kind::Status, "404 Not Found", 404, false, std::nullopt};
  EXPECT_EQ(retry_delay(missing, 1, policy), std::nullopt);

  EXPECT_EQ(parse_retry_after(" 120 "), std::chrono::seconds(120));
  // HTTP also allows a date in this header. It is read as no value, like a negative number, which
  // leaves the wait to the backoff.
  EXPECT_EQ(parse_retry_after("Wed, 21 Oct 2015 07:28:00 GMT"), std::nullopt);
  EXPECT_EQ(parse_retry_after("-1"), std::nullopt);
}

TEST(DownloadBatch, AnEmptyListReportsNothing) {
  int calls = 0;
  // With nothing to transfer, the call must still return, without calling back.
  download_batch({}, BatchOptions{}, [&](std::size_t, const DownloadResult&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace emberwick::net
