// A NeoForge launch, cold and warm, from a loopback server that holds every
// request for 20 ms: the test game's 1.20.1 document and files, and a
// NeoForge build whose installer (in the real format) lists about 40
// libraries and two client processors, each a Java program that sleeps a
// fixed 200 ms.
//
// Cold: an empty machine, from the call until the launch configures the
// game. No schedule can beat two round trips (manifest and document) plus
// ceil(requests / 50) round trips plus the time the bytes take over
// loopback — the download bound — plus the processors' own time, measured
// here by running the same two processors directly. Target: 1.2 x that sum.
// Warm: the same build installed; from the call to the game's start.
// Target: one round trip + 20 ms, as for the plain game.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

#include "launcher/download.hpp"
#include "launcher/launch.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "support/fake_game.hpp"
#include "support/fake_installer.hpp"
#include "support/process.hpp"
#include "support/file_text.hpp"
#include "support/temp_home.hpp"
#include "support/tiny_java_game.hpp"

#include "bench_support.hpp"

using namespace emberwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr int kProcessorMs = 200;
constexpr int kColdRuns = 5;
constexpr int kWarmRuns = 10;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// When the launch reached a step for the first time.
class StepSink : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    if (name != "download-progress") return;
    std::lock_guard lock(mutex_);
    const int step = payload.at("current").get<int>();
    if (!reached_[step]) reached_[step] = Clock::now();
  }
  std::optional<Clock::time_point> at(int step) const {
    std::lock_guard lock(mutex_);
    return reached_[step];
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> reached_[16];
};

// One processor of the build run directly, as the installation runs it.
double processor_seconds(const fs::path& folder, const testing::FakeInstaller& installer) {
  fs::create_directories(folder);
  const fs::path processor = folder / "processor.jar";
  const fs::path helper = folder / "helper.jar";
  for (const auto& file : installer.libraries) {
    if (file.path.find("/processor/") != std::string::npos) testing::write_file(processor, file.bytes);
    if (file.path.find("/helper/") != std::string::npos) testing::write_file(helper, file.bytes);
  }
  SpawnOptions options;
  options.program = "/usr/bin/java";
  options.args = {"-cp", processor.string() + ":" + helper.string(), "fake.Processor", "--task", "BENCH",
                  "--output", (folder / "out.txt").string(), "--text", "x", "--sleep", std::to_string(kProcessorMs)};
  const auto start = Clock::now();
  auto run = run_and_capture(options, 5);
  if (!run || run->status.code != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main() {
  testing::ServerOptions server_options;
  server_options.record = false;
  testing::HttpServer server(server_options);
  const testing::FakeGame game = testing::serve_tiny_java_game(server, {.asset_count = 1});
  const testing::FakeInstaller installer = testing::serve_fake_installer(
      server, {.extra_libraries = 36, .processor_sleep_ms = kProcessorMs});
  Endpoints endpoints = built_in_endpoints();
  game.apply_endpoints(endpoints);
  endpoints.neoforge_maven = installer.maven;

  // Every request after the document, and every byte of the launch.
  std::size_t requests = 1 + game.libraries.size() + 1 + game.assets.size();
  std::uint64_t bytes = game.manifest_file.bytes.size() + game.version_file.bytes.size() + game.client_jar.bytes.size() +
                        game.asset_index_file.bytes.size();
  for (const auto& file : game.libraries) bytes += file.bytes.size();
  for (const auto& asset : game.assets) bytes += asset.file.bytes.size();
  requests += 2 + installer.libraries.size();  // the installer's digest, the installer, its libraries
  bytes += installer.installer.bytes.size();
  for (const auto& file : installer.libraries) bytes += file.bytes.size();

  // Loopback throughput: one large body, no added latency.
  const auto measured = bench::loopback_throughput(server, 128u << 20);
  if (!measured) return 1;
  const double throughput = *measured;

  std::vector<double> processor_runs;
  {
    testing::TempDir dir;
    for (int i = 0; i < 3; ++i) processor_runs.push_back(processor_seconds(dir.path() / std::to_string(i), installer));
  }
  const double processors = 2 * bench::median(processor_runs);
  if (processors <= 0) {
    std::fprintf(stderr, "the processor did not run\n");
    return 1;
  }
  server.set_latency(kLatency);

  std::vector<double> cold, warm;
  std::optional<testing::TempHome> installed;
  for (int run = 0; run < kColdRuns; ++run) {
    installed.emplace();
    StepSink sink;
    const auto start = Clock::now();
    auto result = bench::launch_and_wait(sink, endpoints, "/usr/bin/java", launcher::Loader::NeoForge, "47.1.106");
    const auto configured = sink.at(static_cast<int>(launcher::LaunchStep::Configuration));
    if (!result || !configured) {
      std::fprintf(stderr, "cold launch failed: %s\n", result ? "no configuration step" : result.error().c_str());
      return 1;
    }
    cold.push_back(std::chrono::duration<double>(*configured - start).count());
  }

  const net::Client client;
  std::vector<double> round_trip;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    if (!client.get(game.manifest_file.url, {})) return 1;
    round_trip.push_back(seconds_since(start));
  }
  for (int run = 0; run < kWarmRuns; ++run) {
    StepSink sink;
    const auto start = Clock::now();
    auto result = bench::launch_and_wait(sink, endpoints, "/usr/bin/java", launcher::Loader::NeoForge, "47.1.106");
    const auto running = sink.at(static_cast<int>(launcher::LaunchStep::Running));
    if (!result || !running || sink.at(static_cast<int>(launcher::LaunchStep::LoaderSetup))) {
      std::fprintf(stderr, "warm launch failed: %s\n",
                   result ? "it did not start, or ran the installation again" : result.error().c_str());
      return 1;
    }
    warm.push_back(std::chrono::duration<double>(*running - start).count());
  }

  const double rounds = 2 + std::ceil(static_cast<double>(requests) / launcher::kAssetDownloadsInFlight);
  const double download_bound = rounds * 0.020 + static_cast<double>(bytes) / throughput;
  const double bound = download_bound + processors;
  const double cold_median = bench::median(cold);
  const double warm_median = bench::median(warm) * 1000;
  const double rtt = bench::median(round_trip) * 1000;
  std::printf("NeoForge launch benchmark (%zu loader libraries, two processors of %d ms, %zu requests, %.1f MB, "
              "20 ms per request)\n",
              installer.libraries.size(), kProcessorMs, requests, bytes / 1e6);
  std::printf("  download bound (2+ceil(R/50))x20ms+B/T %8.3f s  (%.0f rounds)\n", download_bound, rounds);
  std::printf("  the two processors run directly         %8.3f s\n", processors);
  std::printf("  cold launch to configuration, median of %d %8.3f s  = %.2f x (download bound + processors) "
              "(target <= 1.20)\n",
              kColdRuns, cold_median, cold_median / bound);
  std::printf("  warm launch to game start, median of %d   %8.2f ms  (one round trip %.2f ms; target <= %.2f ms: %s)\n",
              kWarmRuns, warm_median, rtt, rtt + 20, warm_median <= rtt + 20 ? "met" : "MISSED");
  return 0;
}
