// A warm launch: every file of the real 1.20.1 version (document, client
// jar, libraries) and every object of the real asset index 5.json is already
// on disk; only the version manifest (the real one, 766 entries) comes from
// a loopback server that holds each request for 20 ms. Measured from the
// call to the moment the game process has started, broken down by the
// launch's own progress events; target: one round trip + 20 ms. The stored
// document and asset index are read, and the 3,586 objects checked, while
// the manifest is on its way; "stored files" is how long the launch still
// waited for that work once the manifest had arrived.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/assets.hpp"
#include "launcher/launch.hpp"
#include "net/http.hpp"
#include "platform/profile.hpp"
#include "support/fake_game.hpp"
#include "support/file_text.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include "bench_support.hpp"

using namespace emberwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr int kRuns = 15;

std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(EMBERWICK_TEST_FIXTURES) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Remembers when each progress message arrived.
class TimingSink : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    if (name != "download-progress") return;
    std::lock_guard lock(mutex_);
    marks_.emplace_back(payload.at("current").get<int>(), payload.at("message").get<std::string>(), Clock::now());
  }
  // The time of the first event with step `current` (or the last one, when
  // `last` is set).
  Clock::time_point at(int current, bool last = false) const {
    std::lock_guard lock(mutex_);
    Clock::time_point found{};
    for (const auto& [step, message, time] : marks_)
      if (step == current) {
        found = time;
        if (!last) break;
      }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::tuple<int, std::string, Clock::time_point>> marks_;
};

double ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

int main() {
  testing::TempHome home;
  testing::HttpServer server;
  const testing::FakeGame game = testing::serve_fake_game(server, {.asset_count = 1});
  Endpoints endpoints = built_in_endpoints();
  game.apply_endpoints(endpoints);

  // The real manifest, with 1.20.1 pointing at the served document.
  auto manifest = nlohmann::json::parse(fixture("mojang/version_manifest_v2.json"));
  for (auto& entry : manifest["versions"])
    if (entry["id"] == "1.20.1") {
      entry["url"] = game.version_file.url;
      entry["sha1"] = game.version_file.sha1;
    }
  server.serve(game.manifest_file.url_path, manifest.dump(), "application/json");

  // The real asset index and every one of its objects, in place.
  const auto assets = home.data_dir() / "assets";
  const std::string index_text = fixture("mojang/assets/indexes/5.json");
  testing::write_file(assets / "indexes" / "5.json", index_text);
  auto index = launcher::parse_asset_index(index_text);
  for (const auto& [name, object] : index->objects) {
    const auto path = assets / "objects" / object.hash.substr(0, 2) / object.hash;
    if (!std::filesystem::exists(path)) testing::write_file(path, "x");
  }

  // A first launch fetches the version document, client jar and libraries.
  {
    TimingSink sink;
    if (auto first = bench::launch_and_wait(sink, endpoints, "/usr/bin/java"); !first) {
      std::fprintf(stderr, "first launch failed: %s\n", first.error().c_str());
      return 1;
    }
  }

  server.set_latency(kLatency);
  const net::Client client;
  std::vector<double> round_trip;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    if (!client.get(game.manifest_file.url, {})) return 1;
    round_trip.push_back(ms(start, Clock::now()));
  }

  std::map<std::string, std::vector<double>> parts;
  const std::vector<std::string> order{"manifest (fetch + parse)", "stored files: wait beyond it", "client jar check",
                                       "library checks (52 of 88)", "asset index", "asset objects",
                                       "command line", "spawn",
                                       "total: call to process start"};
  for (int run = 0; run < kRuns; ++run) {
    TimingSink sink;
    const auto start = Clock::now();
    if (auto result = bench::launch_and_wait(sink, endpoints, "/usr/bin/java"); !result) {
      std::fprintf(stderr, "warm launch failed: %s\n", result.error().c_str());
      return 1;
    }
    parts[order[0]].push_back(ms(sink.at(0), sink.at(1)));
    parts[order[1]].push_back(ms(sink.at(1), sink.at(2)));
    parts[order[2]].push_back(ms(sink.at(2), sink.at(3)));
    parts[order[3]].push_back(ms(sink.at(3), sink.at(5)));
    parts[order[4]].push_back(ms(sink.at(5), sink.at(6)));
    parts[order[5]].push_back(ms(sink.at(6), sink.at(8)));
    parts[order[6]].push_back(ms(sink.at(8), sink.at(9)));
    parts[order[7]].push_back(ms(sink.at(9), sink.at(10)));
    parts[order[8]].push_back(ms(start, sink.at(10)));
  }

  const double rtt = bench::median(round_trip);
  std::printf("warm launch benchmark (real 1.20.1 document, real asset index 5.json, manifest +20 ms), median of %d\n",
              kRuns);
  std::printf("  one manifest round trip        %8.2f ms\n", rtt);
  for (const auto& name : order) std::printf("  %-30s %8.2f ms\n", name.c_str(), bench::median(parts[name]));
  const double total = bench::median(parts[order.back()]);
  std::printf("  target: round trip + 20 ms = %.2f ms -> %s\n", rtt + 20, total <= rtt + 20 ? "met" : "MISSED");
  return 0;
}
