// Installing a game's assets from a loopback server that holds every request
// for 20 ms, with the real asset index 5.json: its 3,586 objects keep their
// names and relative sizes, scaled so the cold set is about 150 MB (each
// object's bytes are made up and its hash recomputed). No schedule can beat
// ceil(N / 50) x 20 ms plus the time the bytes take over loopback, so the
// cold figure is reported against that bound. Also measured: the same call
// warm (everything present), the launch's sequential fetch of 60 libraries
// and a 12 MB client jar, the parse times of the version manifest and the
// asset index, and the peak resident set.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/assets.hpp"
#include "launcher/download.hpp"
#include "minecraft/catalogue.hpp"
#include "net/download.hpp"
#include "support/http_server.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"

#include "bench_support.hpp"

using namespace emberwick;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kColdBytes = 150e6;
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr std::size_t kLibraries = 60;
constexpr std::size_t kClientJarBytes = 12u << 20;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

template <typename F>
double best_of(int runs, F&& f) {
  double best = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace

int main() {
  // Parse times of the two big documents.
  const std::string manifest_text = bench::fixture("mojang/version_manifest_v2.json");
  const std::string index_text = bench::fixture("mojang/assets/indexes/5.json");
  const double manifest_parse = best_of(5, [&] {
    if (!minecraft::parse_version_manifest(manifest_text)) std::abort();
  });
  const double index_parse = best_of(5, [&] {
    if (!launcher::parse_asset_index(index_text)) std::abort();
  });

  testing::ServerOptions options;
  options.latency = kLatency;
  options.record = false;
  testing::HttpServer server(options);
  const bench::ServedAssets served_assets = bench::serve_scaled_assets(server, kColdBytes);
  const std::string& index_served = served_assets.index_text;
  const std::uint64_t cold_bytes = served_assets.bytes;
  server.serve("/indexes/5.json", index_served, "application/json");
  const std::size_t n = served_assets.objects;

  // Libraries and the client jar, fetched one after another as a launch does.
  std::vector<std::pair<std::string, std::size_t>> jars;
  for (std::size_t i = 0; i < kLibraries; ++i) jars.emplace_back("/libraries/lib" + std::to_string(i) + ".jar", 40000 + (i * 7919) % 1500000);
  jars.emplace_back("/client.jar", kClientJarBytes);
  std::uint64_t jar_bytes = 0;
  for (const auto& [path, size] : jars) {
    server.serve(path, bench::object_bytes(1000000 + size, size));
    jar_bytes += size;
  }

  Endpoints endpoints = built_in_endpoints();
  endpoints.asset_objects = server.base_url();
  const launcher::AssetIndexRef ref{"5", server.url("/indexes/5.json"), std::nullopt, sha1_hex(index_served)};

  testing::TempDir dir;
  const auto assets = dir.path() / "assets";
  bench::CountingSink sink;
  auto start = Clock::now();
  if (auto done = launcher::install_assets(sink, endpoints, ref, assets); !done) {
    std::fprintf(stderr, "install_assets failed: %s\n", done.error().c_str());
    return 1;
  }
  const double cold = seconds_since(start);
  const std::size_t cold_events = sink.count;

  sink.count = 0;
  start = Clock::now();
  if (!launcher::install_assets(sink, endpoints, ref, assets)) return 1;
  const double warm = seconds_since(start);

  start = Clock::now();
  for (const auto& [path, size] : jars)
    if (!launcher::download_file(server.url(path), dir.path() / "libraries" / path.substr(1))) return 1;
  const double libraries = seconds_since(start);
  const long rss_install = peak_rss_kib();

  // Loopback throughput: one large body, no added latency, through the same
  // client and atomic writer.
  server.set_latency(std::chrono::milliseconds(0));
  constexpr std::size_t kBig = 256u << 20;
  server.serve("/big", bench::object_bytes(7, kBig));
  double throughput_seconds = best_of(3, [&] {
    std::filesystem::remove(dir.path() / "big");
    if (!net::download_file({server.url("/big"), dir.path() / "big", std::nullopt})) std::abort();
  });
  const double throughput = static_cast<double>(kBig) / throughput_seconds;

  const double rounds = std::ceil(static_cast<double>(n) / launcher::kAssetDownloadsInFlight);
  const double bound = rounds * 0.020 + static_cast<double>(cold_bytes) / throughput;
  std::printf("install_assets benchmark (asset index 5.json, %zu objects, %.1f MB cold, 20 ms per request)\n", n,
              cold_bytes / 1e6);
  std::printf("  loopback throughput        %8.0f MB/s\n", throughput / 1e6);
  std::printf("  bound ceil(N/50)x20ms+B/T  %8.3f s  (%.0f rounds = %.3f s, bytes %.3f s)\n", bound, rounds,
              rounds * 0.020, cold_bytes / throughput);
  std::printf("  install_assets cold        %8.3f s  = %.2f x bound (target <= 1.10), %zu events\n", cold,
              cold / bound, cold_events);
  std::printf("  install_assets warm        %8.3f s  (target <= 0.05)\n", warm);
  std::printf("  60 libraries + 12 MB jar   %8.3f s  sequential, %.1f MB, %zu requests x 20 ms = %.2f s\n", libraries,
              jar_bytes / 1e6, jars.size(), jars.size() * 0.020);
  std::printf("  parse version manifest     %8.2f ms (%zu KB)\n", manifest_parse * 1e3, manifest_text.size() / 1024);
  std::printf("  parse asset index          %8.2f ms (%zu KB)\n", index_parse * 1e3, index_text.size() / 1024);
  std::printf("  peak RSS after install     %8.1f MB (server in the same process)\n", rss_install / 1024.0);
  std::printf("  peak RSS at the end        %8.1f MB (includes the 256 MB throughput body)\n", peak_rss_kib() / 1024.0);
  return 0;
}
