// Downloads to files: a file appears whole or not at all, checked against
// its SHA-1 before it takes the destination's name; and the batch keeps its
// promised number of transfers in flight.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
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
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.insert(fs::relative(entry.path(), folder).string());
  return names;
}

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
  EXPECT_EQ(fs::status(item.destination).permissions() & fs::perms::others_read, fs::perms::others_read)
      << "a downloaded file is readable like any new file";

  // An upper-case digest is the same digest; an empty body is a file too.
  server.serve("/empty", "");
  const DownloadItem empty{server.url("/empty"), dir.path() / "empty", sha1_hex("")};
  ASSERT_TRUE(download_file(empty));
  EXPECT_TRUE(fs::exists(empty.destination));
  EXPECT_EQ(fs::file_size(empty.destination), 0u);
  std::string upper = sha1_hex(body);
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
  for (const bool existing : {false, true}) {
    for (const auto& c : cases) {
      TempDir dir;
      const fs::path target = dir.path() / "file.bin";
      if (existing) write_file(target, "previous content");
      auto result = download_file({c.url, target, c.sha1});
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().text;
      EXPECT_FALSE(result.error().text.empty()) << c.name;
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

  auto without = download_file(item);
  ASSERT_FALSE(without);
  EXPECT_EQ(without.error().kind, DownloadError::Kind::Write);
  EXPECT_FALSE(fs::exists(dir.path() / "deep"));

  DownloadOptions options;
  options.create_folders = true;
  ASSERT_TRUE(download_file(item, options));
  EXPECT_EQ(read_file(item.destination), "content");

  write_file(dir.path() / "plain", "a file, not a folder");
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
  ASSERT_TRUE(download_file({server.redirect_chain("/r5", 5, "/end"), dir.path() / "a", std::nullopt}, five));
  EXPECT_EQ(read_file(dir.path() / "a"), "arrived");
  auto refused = download_file({server.redirect_chain("/r6", 6, "/end"), dir.path() / "b", std::nullopt}, five);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DownloadError::Kind::Transport);
  EXPECT_FALSE(fs::exists(dir.path() / "b"));
}

TEST(DownloadBatch, KeepsExactlyTheLimitInFlightAndReportsEveryItemOnTheCallingThread) {
  testing::ServerOptions options;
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
  bool on_caller = true;
  BatchOptions batch;
  batch.max_in_flight = 50;
  download_batch(items, batch, [&](std::size_t index, const DownloadResult& result) {
    ++calls[index];
    on_caller = on_caller && std::this_thread::get_id() == caller;
    EXPECT_TRUE(result) << index << ": " << result.error().text;
  });

  EXPECT_EQ(server.max_in_flight(), 50);
  EXPECT_TRUE(on_caller);
  ASSERT_EQ(calls.size(), items.size());
  for (const auto& [index, count] : calls) EXPECT_EQ(count, 1) << index;
  for (int i = 0; i < 120; ++i) EXPECT_EQ(read_file(dir.path() / std::to_string(i)), "object " + std::to_string(i));
  // Connections were reused: 120 requests over about 50 connections.
  std::set<int> ports;
  for (const auto& request : server.requests()) ports.insert(request.remote_port);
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
  std::map<std::size_t, std::optional<DownloadError::Kind>> outcome;
  BatchOptions batch;
  batch.max_in_flight = 2;
  batch.download.create_folders = true;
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
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"a", "a/0", "b", "c", "c/5"}));
}

TEST(DownloadBatch, AnEmptyListReportsNothing) {
  int calls = 0;
  download_batch({}, BatchOptions{}, [&](std::size_t, const DownloadResult&) { ++calls; });
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace emberwick::net
