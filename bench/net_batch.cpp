// The asset batch against a loopback server that holds every request for
// 20 ms: 3,800 small objects, 50 in flight. No schedule can beat
// ceil(3800 / 50) x 20 ms = 1.52 s, so the figure that matters is the wall
// time as a multiple of that bound, with connection reuse on and off.

#include <sys/prctl.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "net/download.hpp"
#include "support/http_server.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"

using namespace emberwick;

namespace {

constexpr std::size_t kObjects = 3800;
constexpr std::size_t kInFlight = 50;
constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr int kRuns = 3;

double seconds_of(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

struct Run {
  double wall = 0;
  double client_cpu = 0;   // the thread that drives the batch
  double process_cpu = 0;  // client and server together
  std::size_t connections = 0;
  std::size_t failures = 0;
  std::set<std::string> failure_texts;
};

Run run_batch(testing::HttpServer& server, const std::vector<std::string>& paths,
              const std::vector<std::string>& digests, bool reuse) {
  testing::TempDir dir;
  std::vector<net::DownloadItem> items;
  items.reserve(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i)
    items.push_back({server.url(paths[i]), dir.path() / paths[i].substr(1, 2) / paths[i].substr(4), digests[i]});

  net::BatchOptions options;
  options.max_in_flight = kInFlight;
  options.download.create_folders = true;
  options.download.reuse_connections = reuse;
  server.reset();

  Run run;
  const double thread_before = cpu_seconds(RUSAGE_THREAD);
  const double process_before = cpu_seconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  net::download_batch(items, options, [&](std::size_t, const net::DownloadResult& result) {
    if (!result) {
      ++run.failures;
      if (run.failure_texts.size() < 3) run.failure_texts.insert(result.error().text);
    }
  });
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.client_cpu = cpu_seconds(RUSAGE_THREAD) - thread_before;
  run.process_cpu = cpu_seconds(RUSAGE_SELF) - process_before;
  std::set<int> ports;
  for (const auto& request : server.requests()) ports.insert(request.remote_port);
  run.connections = ports.size();
  return run;
}

}  // namespace

int main() {
  // The server's threads inherit this: each holds a request for 20 ms, not
  // 20 ms plus the kernel's default 50 us of timer slack.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  testing::ServerOptions server_options;
  server_options.latency = kLatency;
  server_options.threads = 96;
  testing::HttpServer server(server_options);

  // Objects stored like assets: "/<first two digits>/<hash>".
  std::vector<std::string> paths, digests;
  for (std::size_t i = 0; i < kObjects; ++i) {
    std::string body = "asset object " + std::to_string(i) + " " + std::string(200 + i % 1800, 'x');
    const std::string hash = sha1_hex(body);
    const std::string path = "/" + hash.substr(0, 2) + "/" + hash;
    server.serve(path, std::move(body));
    paths.push_back(path);
    digests.push_back(hash);
  }

  const double bound = static_cast<double>((kObjects + kInFlight - 1) / kInFlight) * kLatency.count() / 1000.0;
  std::printf("net_batch: %zu objects, %zu in flight, %lld ms per request; bound ceil(N/%zu) x %lld ms = %.2f s\n",
              kObjects, kInFlight, static_cast<long long>(kLatency.count()), kInFlight,
              static_cast<long long>(kLatency.count()), bound);

  for (const bool reuse : {true, false}) {
    std::vector<double> ratios;
    for (int i = 0; i < kRuns; ++i) {
      const Run run = run_batch(server, paths, digests, reuse);
      ratios.push_back(run.wall / bound);
      std::printf("  reuse %-3s run %d: wall %.3f s = %.3f x bound, client CPU %.3f s, process CPU %.3f s, "
                  "%zu connections, %zu failures\n",
                  reuse ? "on" : "off", i + 1, run.wall, run.wall / bound, run.client_cpu, run.process_cpu,
                  run.connections, run.failures);
      for (const auto& text : run.failure_texts) std::printf("    failure: %s\n", text.c_str());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  reuse %-3s median %.3f x bound%s\n", reuse ? "on" : "off", ratios[ratios.size() / 2],
                reuse ? (ratios[ratios.size() / 2] <= 1.10 ? " (target <= 1.10: met)" : " (target <= 1.10: missed)")
                      : "");
  }
  return 0;
}
