// Choosing and fetching a game's Java runtime.
//
// Warm: the runtime is already in our runtimes folder and the choice is made
// again and again, as each launch makes it. The choice reads a few small
// release files; it must start no process and hash nothing, and stay under
// 5 ms.
//
// Cold: a made-up runtime of 600 files, about 40 MB as listed (most small
// files packed with LZMA, the larger ones raw, as the publisher serves
// them), fetched from a loopback server that holds every request for 20 ms.
// With 50 transfers in flight no schedule beats ceil(files/50) round trips
// plus the time the bytes take over loopback; the target is 1.2 times that.
// The two documents before the files (runtime list, file list) count
// against the margin.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/java_runtime.hpp"
#include "net/download.hpp"
#include "platform/profile.hpp"
#include "support/fake_java_runtime.hpp"
#include "support/file_text.hpp"
#include "support/http_server.hpp"
#include "support/temp_home.hpp"

#include "bench_support.hpp"

using namespace emberwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kFiles = 600;
constexpr std::size_t kLargeFiles = 40;
constexpr auto kLatency = std::chrono::milliseconds(20);

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Bytes that pack about as well as a runtime's own: runs of noise between
// runs of repeated text.
std::string runtime_bytes(std::size_t seed, std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    bytes[i] = (i / 512) % 3 == 0 ? "java/lang/Object"[i % 16] : static_cast<char>(state);
  }
  return bytes;
}

testing::FakeRuntimeSpec made_up_runtime() {
  testing::FakeRuntimeSpec spec;
  spec.directories = {"bin", "lib", "conf"};
  spec.files.push_back({"release", "JAVA_VERSION=\"17.0.9\"\n", std::nullopt, false, true});
  spec.files.push_back({"bin/java", runtime_bytes(1, 16 * 1024), std::nullopt, true, true});
  for (std::size_t i = spec.files.size(); i < kFiles; ++i) {
    const bool large = i < kLargeFiles;
    const std::size_t size = large ? 700 * 1024 + (i * 7919) % (200 * 1024) : 8 * 1024 + (i * 104729) % (40 * 1024);
    spec.files.push_back({(i % 2 ? "lib/" : "conf/") + std::to_string(i) + (large ? ".so" : ".properties"),
                          runtime_bytes(i, size), std::nullopt, false, !large});
  }
  spec.links = {{"bin/java-link", "java"}};
  return spec;
}

}  // namespace

int main() {
  testing::TempHome home;
  testing::HttpServer server;
  const testing::FakeRuntime runtime = serve_fake_runtime(server, made_up_runtime());
  const launcher::JavaNeed need{"java-runtime-gamma", 17, "1.20.1"};
  launcher::RuntimeSource source;
  source.list_url = runtime.list_url;
  source.platform_key = "linux";
  source.runtimes_folder = home.data_dir() / "runtimes";

  // Cold: the whole runtime through the 20 ms server.
  server.set_latency(kLatency);
  std::size_t reports = 0;
  auto start = Clock::now();
  auto installed = launcher::install_java_runtime(need.component, source, [&](std::uint32_t, std::uint32_t) {
    ++reports;
  });
  const double cold = seconds_since(start);
  if (!installed) {
    std::fprintf(stderr, "runtime download failed: %s\n", installed.error().c_str());
    return 1;
  }
  const std::size_t requests = server.request_count();

  // Warm: the launch's own entry point, runtime in place; the list host is
  // never asked, so an unreachable one costs nothing.
  Endpoints endpoints = built_in_endpoints();
  endpoints.java_runtimes = "http://127.0.0.1:1";
  server.reset();
  std::vector<double> warm;
  for (int i = 0; i < 200; ++i) {
    start = Clock::now();
    auto chosen = launcher::ensure_java(need, std::nullopt, endpoints, current_profile(), {});
    warm.push_back(seconds_since(start) * 1e3);
    if (!chosen || !chosen->string().starts_with(source.runtimes_folder.string())) {
      std::fprintf(stderr, "warm choice went wrong: %s\n", chosen ? chosen->c_str() : chosen.error().c_str());
      return 1;
    }
  }
  const double warm_max = *std::max_element(warm.begin(), warm.end());

  // Loopback throughput: one large body, no added latency, through the same
  // client and atomic writer.
  server.set_latency(std::chrono::milliseconds(0));
  constexpr std::size_t kBig = 128u << 20;
  server.serve("/big", std::string(kBig, 'x'));
  double throughput_seconds = 1e9;
  for (int i = 0; i < 3; ++i) {
    fs::remove(home.path() / "big");
    const auto t = Clock::now();
    if (!net::download_file({server.url("/big"), home.path() / "big", std::nullopt})) return 1;
    throughput_seconds = std::min(throughput_seconds, seconds_since(t));
  }
  const double throughput = static_cast<double>(kBig) / throughput_seconds;

  const double rounds = std::ceil(static_cast<double>(kFiles) / 50.0);
  const double bytes_time = static_cast<double>(runtime.bytes_listed) / throughput;
  const double bound = rounds * 0.020 + bytes_time;
  std::printf("java_runtime benchmark (%zu files, %.1f MB listed, 20 ms per request)\n", kFiles,
              runtime.bytes_listed / 1e6);
  std::printf("  warm choice                 median %6.3f ms, max %6.3f ms  (target < 5 ms): %.3f x target\n",
              bench::median(warm), warm_max, warm_max / 5.0);
  std::printf("  loopback throughput         %8.0f MB/s\n", throughput / 1e6);
  std::printf("  bound ceil(N/50)x20ms+B/T   %8.3f s  (%.0f rounds, bytes %.3f s)\n", bound, rounds, bytes_time);
  std::printf("  runtime download cold       %8.3f s  = %.2f x bound (target <= 1.20), %zu requests, %zu reports\n",
              cold, cold / bound, requests, reports);
  return 0;
}
