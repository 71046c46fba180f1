// Fetching game files from loopback servers: one file with every way it can
// fail, the asset batch and its progress events, and the asset installation.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "file_text.hpp"
#include "launcher/assets.hpp"
#include "launcher/download.hpp"
#include "support/http_server.hpp"
#include "support/install_events.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;
using testing::RawReply;
using testing::RawServer;
using testing::RecordingSink;
using testing::TempDir;

using testing::read_file;
using testing::write_file;

// Matches lines by how they begin, so a message counts once for the line it starts, and text
// further along a line is left out. getline also returns a last line with no newline after it, so
// that one counts too.
std::size_t count_lines_starting(const std::string& text, const std::string& prefix) {
  std::size_t count = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with(prefix)) ++count;
  return count;
}

// Finds a port where connections should be refused by letting a RawServer take one and destroying
// it at the end of the inner scope, before the URL is built. The result has no trailing slash, so
// callers add the path with its own.
std::string closed_port_base() {
  int port;
  {
    RawServer server;
    port = server.port();
  }
  return "http://127.0.0.1:" + std::to_string(port);
}

// A missing folder gives an empty list, so a test can assert that nothing was left behind without
// knowing whether the folder was ever made. Folders themselves are not listed, and the names are
// sorted because directory iteration has no set order.
std::vector<std::string> files_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LauncherDownloadFile, FetchesFollowsRedirectsAndSkipsFilesThatAreThere) {
  HttpServer server;
  server.serve("/lib.jar", "jar bytes");
  server.redirect("/moved.jar", "/lib.jar", 301);
  TempDir dir;

  // Neither "a" nor "a/b" exists yet, so the parent folders have to be made on the way.
  const fs::path fresh = dir.path() / "a" / "b" / "lib.jar";
  ASSERT_TRUE(download_file(server.url("/moved.jar"), fresh));
  EXPECT_EQ(read_file(fresh), "jar bytes");

  // Present (one byte or more, whatever it holds): never asked for again.
  write_file(dir.path() / "one.jar", "x");
  ASSERT_TRUE(download_file(server.url("/lib.jar"), dir.path() / "one.jar"));
  EXPECT_EQ(read_file(dir.path() / "one.jar"), "x");
  // Empty: fetched again.
  write_file(dir.path() / "empty.jar", "");
  ASSERT_TRUE(download_file(server.url("/lib.jar"), dir.path() / "empty.jar"));
  EXPECT_EQ(read_file(dir.path() / "empty.jar"), "jar bytes");
  // One request came through the redirect and one from refetching the empty file; the one-byte
  // file added none.
  EXPECT_EQ(server.requests_for("/lib.jar").size(), 2u);
}

TEST(LauncherDownloadFile, FailsWithTheMessageOfEachStep) {
  HttpServer server;
  server.status("/missing.jar", 404, "not here");
  server.short_body("/cut.jar", std::string(10000, 'c'), 100);
  server.serve("/real.jar", "real bytes");
  RawServer raw;
  raw.route("/odd.jar", RawReply::with_status_line("HTTP/1.1 404 Nope", "gone"));
  TempDir dir;
  write_file(dir.path() / "blocker", "a file where a folder should be");
  const std::string refused = closed_port_base() + "/x.jar";

  struct Case {
    std::string url;
    fs::path destination;
    std::optional<std::string> sha1;
    // Compared as a prefix, since some rows leave the detail after the colon open.
    std::string message_start;
  };
  // The rows stop the download at different points. In the blocker row a regular file stands where
  // the parent folder must be made. In the wrong.jar row the transfer itself succeeds, and forty
  // "a" characters are a well-formed digest that the bytes do not have.
  const Case cases[] = {
      {server.url("/missing.jar"), dir.path() / "m" / "missing.jar", std::nullopt,
       "HTTP 404 Not Found for " + server.url("/missing.jar")},
      // The standard phrase is used, whatever the server wrote.
      {raw.url("/odd.jar"), dir.path() / "m" / "odd.jar", std::nullopt, "HTTP 404 Not Found for " + raw.url("/odd.jar")},
      {refused, dir.path() / "m" / "refused.jar", std::nullopt, "Download failed " + refused + ": "},
      {server.url("/cut.jar"), dir.path() / "m" / "cut.jar", std::nullopt, "Read failed: "},
      {server.url("/real.jar"), dir.path() / "blocker" / "x.jar", std::nullopt, "mkdir failed: "},
      {server.url("/real.jar"), dir.path() / "m" / "wrong.jar", std::string(40, 'a'),
       "Download failed " + server.url("/real.jar") + ": SHA-1 mismatch"},
      {"ftp://127.0.0.1/x.jar", dir.path() / "m" / "ftp.jar", std::nullopt, "Download failed ftp://127.0.0.1/x.jar: "},
  };
  for (const Case& c : cases) {
    auto done = download_file(c.url, c.destination, c.sha1);
    ASSERT_FALSE(done) << c.url;
    EXPECT_TRUE(done.error().starts_with(c.message_start)) << done.error();
    // In the blocker row the path runs through a regular file; exists() reports that as not found
    // instead of throwing, so one check serves all the rows.
    EXPECT_FALSE(fs::exists(c.destination)) << "no file after " << done.error();
  }
  // Nothing half-written is left behind in the folder either.
  EXPECT_TRUE(files_in(dir.path() / "m").empty());

  // The table compared beginnings; this comparison shows that the message ends with the URL.
  auto exact = download_file(server.url("/missing.jar"), dir.path() / "m" / "missing.jar");
  EXPECT_EQ(exact.error(), "HTTP 404 Not Found for " + server.url("/missing.jar"));

  // The right digest (in either case) lets the file in.
  const fs::path checked = dir.path() / "m" / "checked.jar";
  std::string upper = sha1_hex("real bytes");
  // toupper needs a value that fits an unsigned char, hence the inner cast. Digits pass through
  // unchanged.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_TRUE(download_file(server.url("/real.jar"), checked, upper));
  EXPECT_EQ(read_file(checked), "real bytes");
}

TEST(LauncherDownloadFile, WriteFailuresAndFoldersInTheWay) {
  HttpServer server;
  server.serve("/x.jar", "new");
  TempDir dir;
  // A folder in the destination's place has a size, so it counts as present
  // and nothing is requested.
  fs::create_directories(dir.path() / "x.jar" / "inside");
  // Success here says that something stands at the path, not that it is the file the server
  // offers.
  EXPECT_TRUE(download_file(server.url("/x.jar"), dir.path() / "x.jar"));
  EXPECT_EQ(server.requests_for("/x.jar").size(), 0u);

  // A folder that exists but takes no new files, even for root.
  auto refused = download_file(server.url("/x.jar"), "/proc/self/x.jar");
  ASSERT_FALSE(refused);
  // /proc/self is already there, so making the parent folder is not what fails. The error comes
  // from the write and has a different prefix from the blocker row of the previous test.
  EXPECT_TRUE(refused.error().starts_with("Write failed: ")) << refused.error();
}

// The two vectors run in parallel: bodies[i] is what items[i].destination must hold after a
// successful batch.
struct ServedAssets {
  std::vector<DownloadItem> items;
  std::vector<std::string> bodies;
};

// Bodies differ by their number, so "asset 0" and "asset 1" get different hashes and neither
// server paths nor destinations collide. Both are laid out as the first two characters of the
// hash, then the whole hash. The item carries the hash too, so altered content can be told from
// the right one.
ServedAssets serve_assets(HttpServer& server, const fs::path& folder, std::size_t count) {
  ServedAssets out;
  for (std::size_t i = 0; i < count; ++i) {
    std::string body = "asset " + std::to_string(i);
    const std::string hash = sha1_hex(body);
    const std::string path = "/" + hash.substr(0, 2) + "/" + hash;
    server.serve(path, body);
    out.items.push_back({folder / hash.substr(0, 2) / hash, server.url(path), hash});
    // The move comes last because the hash and the served reply are both made from the body first.
    out.bodies.push_back(std::move(body));
  }
  return out;
}

TEST(AssetBatch, SendsProgressAtEveryHundredAndAtTheEnd) {
  // The counts cover the ways a batch can end: 250 leaves 50 after the second hundred, 100 ends
  // exactly on a hundred and must not report twice, 7 stays below one, and 0 has nothing to
  // report, so its expected list stays empty.
  for (std::size_t count : {250u, 100u, 7u, 0u}) {
    HttpServer server;
    TempDir dir;
    auto assets = serve_assets(server, dir.path(), count);
    RecordingSink sink;
    ::testing::internal::CaptureStderr();
    download_asset_batch(sink, assets.items);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> expected;
    if (count == 250) expected = {"Assets: 100/250", "Assets: 200/250", "Assets: 250/250"};
    if (count == 100) expected = {"Assets: 100/100"};
    if (count == 7) expected = {"Assets: 7/7"};
    EXPECT_EQ(sink.progress_messages(), expected) << count;
    for (const auto& [name, payload] : sink.events()) {
      EXPECT_EQ(payload.at("stage"), "downloading");
      // These fields place the batch as step 6 of 10 and so stay at 0.6 throughout; how many files
      // are done is told in the message alone.
      EXPECT_EQ(payload.at("current"), 6);
      EXPECT_EQ(payload.at("total"), 10);
      EXPECT_DOUBLE_EQ(payload.at("progress").get<double>(), 0.6);
    }
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(read_file(assets.items[i].destination), assets.bodies[i]);
  }
}

TEST(AssetBatch, KeepsFiftyInFlight) {
  HttpServer server;
  // Long enough that every transfer of a round is still held when the last
  // one of that round arrives, even on a busy machine.
  server.set_latency(std::chrono::milliseconds(150));
  TempDir dir;
  auto assets = serve_assets(server, dir.path(), 100);
  RecordingSink sink;
  download_asset_batch(sink, assets.items);
  EXPECT_EQ(server.request_count(), 100u);
  // The upper bound is strict, since one transfer more than 50 breaks the limit. The lower one
  // leaves ten of slack for transfers that start late on a loaded machine.
  EXPECT_LE(server.max_in_flight(), 50);
  EXPECT_GE(server.max_in_flight(), 40) << "the batch should run close to its limit";
}

TEST(AssetBatch, FinishesNormallyWhenEveryDownloadFails) {
  TempDir dir;
  const std::string base = closed_port_base();
  std::vector<DownloadItem> items;
  for (int i = 0; i < 150; ++i)
    items.push_back({dir.path() / "x" / std::to_string(i), base + "/" + std::to_string(i), std::nullopt});
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  download_asset_batch(sink, items);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  // The prefix stops at the slash before the item's number, so one pattern matches all 150
  // messages; a lower count would mean that a failure went unlogged.
  EXPECT_EQ(count_lines_starting(errors, "Asset download error: Download failed " + base + "/"), 150u) << errors;
  // Failed items count as finished, so the progress still reaches its total.
  EXPECT_EQ(sink.progress_messages(), (std::vector<std::string>{"Assets: 100/150", "Assets: 150/150"}));
  // files_in ignores folders, so an empty "x" left behind is accepted here, while a partial file
  // is not.
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(AssetBatch, ReportsEachKindOfFailureAndKeepsGoing) {
  HttpServer server;
  TempDir dir;
  auto assets = serve_assets(server, dir.path(), 4);
  // Replies are registered by path, so the base URL is cut off the item's URL. This one has to
  // take the place of the reply serve_assets set up.
  server.status(assets.items[0].url.substr(server.base_url().size()), 404);
  // Answered with success but the wrong bytes, so the digest in the item is what has to reject it.
  server.serve(assets.items[1].url.substr(server.base_url().size()), "tampered");
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  download_asset_batch(sink, assets.items);
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines_starting(errors, "Asset download error: HTTP 404 Not Found for " + assets.items[0].url), 1u)
      << errors;
  EXPECT_EQ(count_lines_starting(errors, "Asset download error: Download failed " + assets.items[1].url +
                                             ": SHA-1 mismatch"),
            1u)
      << errors;
  // Two errors for four items: the other two went through, and neither failure was logged twice.
  EXPECT_EQ(count_lines_starting(errors, "Asset download error: "), 2u);
  EXPECT_FALSE(fs::exists(assets.items[1].destination));
  EXPECT_EQ(read_file(assets.items[3].destination), assets.bodies[3]);
  EXPECT_EQ(sink.progress_messages(), std::vector<std::string>{"Assets: 4/4"});
}

TEST(EmitProgress, SendsOneDownloadProgressEvent) {
  RecordingSink sink;
  emit_progress(sink, "preparing", "Fetching version manifest...", 0, 10);
  // With a total of 0 the fraction would be 5/0; the progress expected for this event is 0.0.
  emit_progress(sink, "preparing", "nothing to count", 5, 0);
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].first, "download-progress");
  // Compares the whole object, so an additional or missing member fails as well as a wrong value.
  EXPECT_EQ(events[0].second, nlohmann::json::parse(R"({"stage":"preparing","message":"Fetching version manifest...",
                                                        "current":0,"total":10,"progress":0.0})"));
  EXPECT_EQ(events[1].second.at("progress"), 0.0);
}

// An asset index served with its objects, as the real services lay it out.
struct ServedIndex {
  AssetIndexRef ref;
  std::string index_path;
  std::vector<std::pair<std::string, std::string>> objects;  // hash, body
};

// The index text is dumped once and used for both the reply and the digest, so ref.sha1 fits the
// served bytes exactly.
ServedIndex serve_index(HttpServer& server, std::size_t count, const std::string& id = "5") {
  ServedIndex out;
  // "objects" starts as an explicit empty object, so a count of 0 still gives a well-formed index.
  nlohmann::json index = {{"objects", nlohmann::json::object()}};
  for (std::size_t i = 0; i < count; ++i) {
    std::string body = "object " + std::to_string(i);
    const std::string hash = sha1_hex(body);
    server.serve("/" + hash.substr(0, 2) + "/" + hash, body);
    index["objects"]["minecraft/sounds/" + std::to_string(i) + ".ogg"] = {{"hash", hash}, {"size", body.size()}};
    out.objects.emplace_back(hash, std::move(body));
  }
  const std::string text = index.dump();
  out.index_path = "/indexes/" + id + ".json";
  server.serve(out.index_path, text, "application/json");
  out.ref = AssetIndexRef{id, server.url(out.index_path), std::nullopt, sha1_hex(text)};
  return out;
}

// The object store alone is redirected; the index is found through the URL in its AssetIndexRef,
// so it needs no endpoint here.
Endpoints objects_at(const HttpServer& server) {
  Endpoints endpoints = built_in_endpoints();
  endpoints.asset_objects = server.base_url();
  return endpoints;
}

TEST(InstallAssets, FetchesTheIndexAndOnlyTheMissingObjects) {
  HttpServer server;
  auto served = serve_index(server, 130);
  TempDir dir;
  const fs::path assets = dir.path() / "assets";
  // 95 objects stored already, one of them empty (fetched again).
  for (std::size_t i = 0; i < 95; ++i) {
    const auto& [hash, body] = served.objects[i];
    // Object 0 is written empty and the other 94 keep their bytes, which leaves 130 - 94 = 36 to
    // fetch.
    write_file(assets / "objects" / hash.substr(0, 2) / hash, i == 0 ? "" : body);
  }
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(install_assets(sink, objects_at(server), served.ref, assets));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(sink.progress_messages(), (std::vector<std::string>{"Downloading asset index...",
                                                                "Downloading 130 assets...", "Assets: 36/36"}));
  const auto events = sink.events();
  EXPECT_EQ(events[0].second.at("current"), 5);
  EXPECT_EQ(events[1].second.at("current"), 6);
  EXPECT_EQ(events[0].second.at("stage"), "downloading");
  EXPECT_EQ(server.request_count(), 1u + 36u);
  for (const auto& [hash, body] : served.objects)
    ASSERT_EQ(read_file(assets / "objects" / hash.substr(0, 2) / hash), body);
  // Hashing the stored file shows that the index was saved byte for byte as served, not parsed and
  // written out again.
  EXPECT_EQ(sha1_hex(read_file(assets / "indexes" / "5.json")), *served.ref.sha1);

  // Everything present: the index is reused without a request, the count
  // still names every object, and no batch event is sent.
  server.reset();
  RecordingSink warm;
  ASSERT_TRUE(install_assets(warm, objects_at(server), served.ref, assets));
  EXPECT_EQ(warm.progress_messages(),
            (std::vector<std::string>{"Downloading asset index...", "Downloading 130 assets..."}));
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(InstallAssets, TwoNamesWithOneHashAreTwoDownloads) {
  HttpServer server;
  const std::string body = "shared sound";
  const std::string hash = sha1_hex(body);
  server.serve("/" + hash.substr(0, 2) + "/" + hash, body);
  // Two names with one hash share one destination. They are still not merged: the server sees two
  // requests and the batch counts to 2.
  nlohmann::json index = {{"objects", {{"a.ogg", {{"hash", hash}, {"size", 12}}}, {"b.ogg", {{"hash", hash}, {"size", 12}}}}}};
  server.serve("/i.json", index.dump());
  TempDir dir;
  RecordingSink sink;
  // The last two fields are left empty, so there is no digest to compare the index with.
  ASSERT_TRUE(install_assets(sink, objects_at(server), {"x", server.url("/i.json"), {}, {}}, dir.path()));
  EXPECT_EQ(server.requests_for("/" + hash.substr(0, 2) + "/" + hash).size(), 2u);
  EXPECT_EQ(sink.progress_messages().back(), "Assets: 2/2");
}

TEST(InstallAssets, HostileHashesAreSkippedAndLogged) {
  HttpServer server;
  const std::string good = "good object";
  const std::string hash = sha1_hex(good);
  server.serve("/" + hash.substr(0, 2) + "/" + hash, good);
  // "climb" would step up out of the objects folder, "short" has fewer than the two characters
  // that name the subfolder, and "long" has 41 instead of 40. The size given for "good" is 1
  // although its body has 11 bytes, and it is stored all the same.
  nlohmann::json index = {{"objects",
                           {{"good", {{"hash", hash}, {"size", 1}}},
                            {"climb", {{"hash", "../../../../outside"}, {"size", 1}}},
                            {"short", {{"hash", "a"}, {"size", 1}}},
                            {"long", {{"hash", hash + "0"}, {"size", 1}}}}}};
  server.serve("/i.json", index.dump());
  TempDir dir;
  RecordingSink sink;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(install_assets(sink, objects_at(server), {"x", server.url("/i.json"), {}, {}}, dir.path() / "assets"));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines_starting(errors, "Asset download error: Refused asset "), 3u) << errors;
  EXPECT_NE(errors.find("\"climb\""), std::string::npos);
  // The index names four objects, but the three refused ones are dropped before the batch, whose
  // total is therefore 1.
  EXPECT_EQ(sink.progress_messages(), (std::vector<std::string>{"Downloading asset index...",
                                                                "Downloading 4 assets...", "Assets: 1/1"}));
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"assets/indexes/x.json",
                                                            "assets/objects/" + hash.substr(0, 2) + "/" + hash}));
}

TEST(InstallAssets, IndexFailuresEndTheOperation) {
  HttpServer server;
  server.status("/gone.json", 404);
  server.serve("/broken.json", "{\"objects\": ");
  server.serve("/mistyped.json", R"({"objects": {"a": {"hash": 5, "size": 1}}})");
  server.serve("/good.json", R"({"objects": {}})");
  TempDir dir;
  const fs::path assets = dir.path() / "assets";
  struct Case {
    AssetIndexRef ref;
    std::string message_start;
  };
  // "broken" is cut off in the middle of the JSON, while "mistyped" is valid JSON with a number
  // for a hash, and its message names the member. In the last row a folder occupies the index's
  // place, so the failure comes from reading and not from the download.
  const Case cases[] = {
      {{"gone", server.url("/gone.json"), {}, {}}, "HTTP 404 Not Found for " + server.url("/gone.json")},
      {{"broken", server.url("/broken.json"), {}, {}}, "Parse asset index: "},
      {{"mistyped", server.url("/mistyped.json"), {}, {}}, "Parse asset index: objects.a.hash: expected a string"},
      {{"digest", server.url("/good.json"), {}, std::string(40, '0')}, "Download failed " + server.url("/good.json")},
      {{"../escape", server.url("/good.json"), {}, {}}, "Refused asset index id \"../escape\""},
      {{"", server.url("/good.json"), {}, {}}, "Read asset index: "},
  };
  // An empty id names the file ".json", which is fine; make it unreadable.
  fs::create_directories(assets / "indexes" / ".json" / "sub");
  // The rows share one assets folder but have different ids, so an index saved by one row cannot
  // be taken for that of a later one.
  for (const Case& c : cases) {
    RecordingSink sink;
    auto done = install_assets(sink, objects_at(server), c.ref, assets);
    ASSERT_FALSE(done) << c.ref.id;
    EXPECT_TRUE(done.error().starts_with(c.message_start)) << done.error();
    // The first event goes out before the id is refused or the index fetched, and no row gets as
    // far as announcing a number of assets.
    EXPECT_EQ(sink.progress_messages(), std::vector<std::string>{"Downloading asset index..."});
  }
  EXPECT_FALSE(fs::exists(dir.path() / "escape.json"));
}

}  // namespace
}  // namespace emberwick::launcher
