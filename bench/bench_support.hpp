#pragma once
// What the installation benchmarks share: made-up file bodies that need not
// be kept in memory, the real asset index 5.json served with its objects'
// sizes scaled to a chosen total, and a sink that only counts.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <mutex>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/event_sink.hpp"
#include "launcher/assets.hpp"
#include "launcher/launch.hpp"
#include "platform/profile.hpp"
#include "support/http_server.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"
#include "net/download.hpp"

namespace emberwick::bench {

// The middle value of a set of runs (the upper one of an even count).
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

inline std::string fixture(const std::string& relative) {
  std::ifstream in(std::string(EMBERWICK_TEST_FIXTURES) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Made-up bytes for one file, the same every time they are asked for.
inline std::string object_bytes(std::size_t seed, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (std::size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(state >> (8 * k));
  }
  return bytes;
}

// Loopback throughput in bytes per second: the best of three downloads of
// one `size`-byte body, served at "/big" with no added latency. None when
// a download fails.
inline std::optional<double> loopback_throughput(testing::HttpServer& server, std::size_t size) {
  namespace fs = std::filesystem;
  using Clock = std::chrono::steady_clock;
  server.serve("/big", object_bytes(7, size));
  double best = 1e9;
  testing::TempDir dir;
  for (int i = 0; i < 3; ++i) {
    fs::remove(dir.path() / "big");
    const auto start = Clock::now();
    if (!net::download_file({server.url("/big"), dir.path() / "big", std::nullopt})) return std::nullopt;
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return static_cast<double>(size) / best;
}

class CountingSink : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override { ++count; }
  std::size_t count = 0;
};

struct ServedAssets {
  std::string index_text;  // the index as served
  std::size_t objects = 0;
  std::uint64_t bytes = 0;
};

// Serves every object of the real asset index 5.json below "/<P>/<hash>",
// sizes scaled so the set holds about `total_bytes`, each object's bytes
// made up and its hash recomputed; objects that share a hash in the real
// index share their bytes here too. Returns the index to serve.
inline ServedAssets serve_scaled_assets(testing::HttpServer& server, double total_bytes) {
  const std::string real_text = fixture("mojang/assets/indexes/5.json");
  auto real = launcher::parse_asset_index(real_text);
  std::uint64_t real_total = 0;
  for (const auto& [name, object] : real->objects) real_total += object.size;
  const double scale = total_bytes / static_cast<double>(real_total);

  ServedAssets served;
  nlohmann::json index = {{"objects", nlohmann::json::object()}};
  std::map<std::string, std::string> served_hash;  // real hash -> served hash
  std::size_t seed = 0;
  for (const auto& [name, object] : real->objects) {
    const auto size = std::max<std::size_t>(1, std::llround(static_cast<double>(object.size) * scale));
    auto known = served_hash.find(object.hash);
    if (known == served_hash.end()) {
      const std::size_t my_seed = ++seed;
      const std::string hash = sha1_hex(object_bytes(my_seed, size));
      server.get("/" + hash.substr(0, 2) + "/" + hash,
                 [my_seed, size](const testing::RecordedRequest&, httplib::Response& res) {
                   res.set_content(object_bytes(my_seed, size), "application/octet-stream");
                 });
      known = served_hash.emplace(object.hash, hash).first;
    }
    index["objects"][name] = {{"hash", known->second}, {"size", size}};
    served.bytes += size;
  }
  served.index_text = index.dump();
  served.objects = real->objects.size();
  return served;
}

// One launch of 1.20.1 in the instance "bench", with `java` as its Java
// (and `loader` at `loader_version`), waiting until its game has been reaped.
inline Result<launcher::LaunchResult> launch_and_wait(EventSink& sink, const Endpoints& endpoints,
                                                      const std::string& java,
                                                      launcher::Loader loader = launcher::Loader::Vanilla,
                                                      std::optional<std::string> loader_version = std::nullopt) {
  launcher::LaunchRequest request;
  request.instance_id = "bench";
  request.version = "1.20.1";
  request.loader = loader;
  request.loader_version = std::move(loader_version);
  request.username = "Steve";
  request.access_token = "token";
  request.uuid = "069a79f444e94726a5befca90e38aaf5";
  request.java_path = java;
  request.memory_mb = 64;
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  launcher::GameWatch watch;
  watch.finished = [&] {
    std::lock_guard lock(mutex);
    finished = true;
    changed.notify_all();
  };
  auto result = launcher::launch_minecraft(sink, endpoints, current_profile(), request, watch);
  if (result) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return finished; });
  }
  return result;
}

}  // namespace emberwick::bench
