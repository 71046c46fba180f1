// A first launch on an empty machine, from a loopback server that holds
// every request for 20 ms: the real 1.20.1 document (its libraries' jars
// and native jars rewritten by the test game), a 12 MB client jar and the
// real asset index 5.json with its 3,586 objects scaled to about 150 MB.
// Measured from the call until the launch configures the game.
//
// Beside it, on the same server and in the same run, the same files the
// way a launch used to fetch them: the client jar, then each library one
// after another (unpacking native jars as they come), then the asset index
// and the batch of objects. No schedule can beat two round trips (manifest
// and document) plus ceil(requests / 50) round trips plus the time the
// bytes take over loopback; both figures are reported against that bound.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "launcher/assets.hpp"
#include "launcher/download.hpp"
#include "launcher/launch.hpp"
#include "launcher/natives.hpp"
#include "launcher/version.hpp"
#include "net/download.hpp"
#include "platform/profile.hpp"
#include "support/fake_game.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"

#include "bench_support.hpp"

using namespace emberwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr std::size_t kClientJarBytes = 12u << 20;
constexpr int kRuns = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Notes when the launch starts configuring the game: everything is there.
class InstalledSink : public EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    if (name == "download-progress" && payload.at("current") == 8 && !installed) installed = Clock::now();
  }
  std::optional<Clock::time_point> installed;
};

// The files of a launch fetched one step after another, as before.
bool install_step_by_step(const Endpoints& endpoints, const launcher::VersionDetail& detail, const fs::path& data) {
  if (!launcher::download_file(detail.downloads.client.url, data / "versions" / "1.20.1.jar",
                               launcher::usable_sha1(detail.downloads.client.sha1)))
    return false;
  const PlatformProfile platform = current_profile();
  const fs::path natives = data / "instances" / "bench" / "natives";
  fs::create_directories(natives);
  for (const launcher::Library& library : detail.libraries) {
    if (!launcher::library_allowed(library, platform) || !library.downloads) continue;
    if (const auto& artifact = library.downloads->artifact)
      if (!launcher::download_file(artifact->url, data / "libraries" / artifact->path, artifact->sha1)) return false;
    if (const auto native = launcher::native_classifier(library, platform)) {
      const fs::path jar = data / "libraries" / native->path;
      if (!launcher::download_file(native->url, jar, native->sha1)) return false;
      if (!launcher::extract_natives(jar, natives)) return false;
    }
  }
  bench::CountingSink sink;
  return static_cast<bool>(launcher::install_assets(sink, endpoints, detail.assetIndex, data / "assets"));
}

}  // namespace

int main() {
  testing::ServerOptions options;
  options.record = false;
  testing::HttpServer server(options);
  testing::FakeGame game = testing::serve_fake_game(server, {.asset_count = 1});

  // A client jar of the real size and the scaled asset set in place of the
  // test game's small ones.
  const std::string client = bench::object_bytes(42, kClientJarBytes);
  server.serve(game.client_jar.url_path, client);
  game.version["downloads"]["client"]["sha1"] = sha1_hex(client);
  game.version["downloads"]["client"]["size"] = client.size();
  const bench::ServedAssets assets = bench::serve_scaled_assets(server, 150e6);
  server.serve("/bench/indexes/5.json", assets.index_text, "application/json");
  game.version["assetIndex"]["url"] = server.url("/bench/indexes/5.json");
  game.version["assetIndex"]["sha1"] = sha1_hex(assets.index_text);
  const std::string document = game.version.dump();
  server.serve(game.version_file.url_path, document, "application/json");
  game.manifest["versions"][0]["sha1"] = sha1_hex(document);
  server.serve(game.manifest_file.url_path, game.manifest.dump(), "application/json");
  Endpoints endpoints = built_in_endpoints();
  game.apply_endpoints(endpoints);
  endpoints.asset_objects = server.base_url();

  auto detail = launcher::parse_version_detail(document);
  const PlatformProfile platform = current_profile();
  std::size_t requests = 2;  // the index and the client jar
  std::uint64_t bytes = client.size() + assets.bytes + assets.index_text.size();
  for (const launcher::Library& library : detail->libraries) {
    if (!launcher::library_allowed(library, platform) || !library.downloads) continue;
    for (const auto& jar : {library.downloads->artifact, launcher::native_classifier(library, platform)})
      if (jar) {
        ++requests;
        bytes += jar->size;
      }
  }
  requests += assets.objects;

  // Loopback throughput: one large body, no added latency.
  const auto measured = bench::loopback_throughput(server, 256u << 20);
  if (!measured) return 1;
  const double throughput = *measured;
  server.set_latency(kLatency);

  std::vector<double> overlapped, step_by_step;
  for (int run = 0; run < kRuns; ++run) {
    {
      testing::TempHome home;
      InstalledSink sink;
      const auto start = Clock::now();
      auto result = bench::launch_and_wait(sink, endpoints, "/bin/true");
      if (!result || !sink.installed) {
        std::fprintf(stderr, "launch failed: %s\n", result ? "no configuration step" : result.error().c_str());
        return 1;
      }
      overlapped.push_back(std::chrono::duration<double>(*sink.installed - start).count());
    }
    {
      testing::TempHome home;
      const auto start = Clock::now();
      // The manifest and the document, as the launch reads them first.
      const net::Client http;
      if (!http.get(game.manifest_file.url, {}) || !http.get(game.version_file.url, {})) return 1;
      if (!install_step_by_step(endpoints, *detail, home.data_dir())) {
        std::fprintf(stderr, "step-by-step install failed\n");
        return 1;
      }
      step_by_step.push_back(seconds_since(start));
    }
  }

  const double rounds = 2 + std::ceil(static_cast<double>(requests) / launcher::kAssetDownloadsInFlight);
  const double bound = rounds * 0.020 + static_cast<double>(bytes) / throughput;
  const double now = bench::median(overlapped);
  const double before = bench::median(step_by_step);
  std::printf("cold launch benchmark (1.20.1 libraries, 12 MB client jar, %zu assets, %.1f MB, %zu requests, "
              "20 ms per request), median of %d\n",
              assets.objects, bytes / 1e6, requests, kRuns);
  std::printf("  loopback throughput           %8.0f MB/s\n", throughput / 1e6);
  std::printf("  bound (2+ceil(R/50))x20ms+B/T %8.3f s  (%.0f rounds, bytes %.3f s)\n", bound, rounds,
              bytes / throughput);
  std::printf("  launch, files side by side    %8.3f s  = %.2f x bound (target <= 1.15)\n", now, now / bound);
  std::printf("  the same files step by step   %8.3f s  = %.2f x bound\n", before, before / bound);
  std::printf("  side by side / step by step   %8.2f     (target <= 0.70)\n", now / before);
  return 0;
}
