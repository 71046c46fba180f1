// Installing a 150-file modpack from a loopback server that holds every
// request for 20 ms, the way the launcher installed packs before (one file
// after the other) and the way it does now (50 files in flight). The file
// sizes are those of the first 150 files of a published Forge pack's index
// (tests/fixtures/modrinth/vanilla-pudding-1.0.0-beta5, EliSauder/
// vanilla-pudding), each capped at 16 MiB.
//
// No schedule can beat ceil(150 / 50) round trips plus the time the bytes
// take to cross the loopback at the throughput the batch engine reaches
// there without the added latency; the target is 1.2 times that. The old
// install is measured as the same code with one download in flight.

#include <sys/prctl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content/modpack.hpp"
#include "minecraft/paths.hpp"
#include "net/download.hpp"
#include "platform/profile.hpp"
#include "support/http_server.hpp"
#include "support/sha1.hpp"
#include "support/sha512.hpp"
#include "support/temp_home.hpp"
#include "support/zip_builder.hpp"

#include "bench_support.hpp"

using namespace emberwick;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFiles = 150;
constexpr std::size_t kInFlight = 50;
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr std::uint64_t kSizeCap = 16u << 20;
constexpr int kRuns = 3;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::uint64_t> published_sizes() {
  std::ifstream in(fs::path(EMBERWICK_TEST_FIXTURES) / "modrinth/vanilla-pudding-1.0.0-beta5.modrinth.index.json");
  const auto index = nlohmann::json::parse(in);
  std::vector<std::uint64_t> sizes;
  for (const auto& file : index.at("files")) {
    if (sizes.size() == kFiles) break;
    sizes.push_back(std::min<std::uint64_t>(file.at("fileSize").get<std::uint64_t>(), kSizeCap));
  }
  return sizes;
}

// One install into a fresh instance; answers the wall time in seconds.
double install(testing::HttpServer& server, std::size_t in_flight, const std::string& instance_id,
               std::size_t expected) {
  server.reset();
  const auto start = std::chrono::steady_clock::now();
  auto result = content::install_modpack(instance_id, server.url("/pack.mrpack"), current_profile(),
                                          {.max_in_flight = in_flight});
  const double wall = seconds_since(start);
  if (!result || result->size() != expected) {
    std::fprintf(stderr, "modpack_install: install failed: %s\n",
                 result ? (std::to_string(result->size()) + " files").c_str() : result.error().c_str());
    std::exit(1);
  }
  return wall;
}

}  // namespace

int main() {
  // The server's threads inherit this: each holds a request for 20 ms, not
  // 20 ms plus the kernel's default 50 us of timer slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  testing::TempHome home;
  testing::ServerOptions options;
  options.threads = 96;
  testing::HttpServer server(options);

  const auto sizes = published_sizes();
  nlohmann::json index{{"formatVersion", 1}, {"game", "minecraft"}, {"files", nlohmann::json::array()},
                       {"dependencies", {{"minecraft", "1.20.1"}, {"forge", "47.2.17"}}}};
  std::uint64_t total_bytes = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::string body(sizes[i], static_cast<char>('a' + i % 26));
    body.replace(0, std::min<std::size_t>(body.size(), 16), "mod file " + std::to_string(i) + "       ");
    const std::string path = "/data/" + std::to_string(i) + "/mod-" + std::to_string(i) + ".jar";
    index["files"].push_back({{"path", "mods/mod-" + std::to_string(i) + ".jar"},
                              {"downloads", {server.url(path)}},
                              {"hashes", {{"sha1", sha1_hex(body)}, {"sha512", sha512_hex(body)}}},
                              {"env", {{"client", "required"}, {"server", "required"}}},
                              {"fileSize", body.size()}});
    total_bytes += body.size();
    server.serve(path, std::move(body));
  }
  server.serve("/pack.mrpack", testing::make_zip({{"modrinth.index.json", index.dump()},
                                                  {"overrides/config/pack.toml", "configured = true\n"}}));

  // What the loopback and the client deliver of these bytes per second:
  // the same files fetched by the batch engine alone, 50 at a time, without
  // the added latency.
  double throughput = 0;
  {
    std::vector<double> walls;
    for (int i = 0; i < kRuns; ++i) {
      testing::TempDir dir;
      std::vector<net::DownloadItem> items;
      for (const auto& file : index["files"])
        items.push_back({file["downloads"][0], dir.path() / file["path"].get<std::string>().substr(5), std::nullopt});
      net::BatchOptions batch;
      batch.max_in_flight = kInFlight;
      const auto start = std::chrono::steady_clock::now();
      net::download_batch(items, batch, [](std::size_t, const net::DownloadResult& result) {
        if (!result) std::exit(1);
      });
      walls.push_back(seconds_since(start));
    }
    throughput = static_cast<double>(total_bytes) / bench::median(walls);
  }
  server.set_latency(kLatency);

  const double round_trips = static_cast<double>((kFiles + kInFlight - 1) / kInFlight) * kLatency.count() / 1000.0;
  const double bound = round_trips + static_cast<double>(total_bytes) / throughput;
  const double target = 1.2 * bound;
  std::printf("modpack_install: %zu files, %.1f MiB, %lld ms per request, loopback %.0f MiB/s\n", kFiles,
              static_cast<double>(total_bytes) / (1 << 20), static_cast<long long>(kLatency.count()),
              throughput / (1 << 20));
  std::printf("  bound ceil(%zu/%zu) x %lld ms + bytes/throughput = %.3f s; target 1.2 x bound = %.3f s\n", kFiles,
              kInFlight, static_cast<long long>(kLatency.count()), bound, target);

  std::vector<double> sequential, batched;
  for (int i = 0; i < kRuns; ++i) {
    sequential.push_back(install(server, 1, "one-at-a-time-" + std::to_string(i), kFiles));
    batched.push_back(install(server, kInFlight, "batched-" + std::to_string(i), kFiles));
    std::printf("  run %d: one at a time %.3f s, %zu in flight %.3f s (%d at once at the server)\n", i + 1,
                sequential.back(), kInFlight, batched.back(), server.max_in_flight());
  }
  const double old_wall = bench::median(sequential);
  const double new_wall = bench::median(batched);
  std::printf("  one at a time: median %.3f s = %.2f x target\n", old_wall, old_wall / target);
  std::printf("  %zu in flight: median %.3f s = %.2f x target (%s), %.1f x faster than one at a time\n", kInFlight,
              new_wall, new_wall / target, new_wall <= target ? "met" : "missed", old_wall / new_wall);
  std::printf("  (each install also fetches the pack itself: one more round trip than the bound counts)\n");
  return 0;
}
