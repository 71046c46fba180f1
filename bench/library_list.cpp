// list_instances over a large library: 500 instances of 200 mod records
// each, answered through the command table as the page asks for it. Prints
// the first answer after start (every file read) and the median of later
// answers (files unchanged on disk), against the 50 ms bound.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "core/main_loop.hpp"
#include "core/raw_json.hpp"
#include "bench_support.hpp"
#include "library/library.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace emberwick;
using Clock = std::chrono::steady_clock;

constexpr int kInstances = 500;
constexpr int kModsEach = 200;
constexpr double kBoundMs = 50.0;

void fill_library(const std::filesystem::path& data) {
  library::Library store(data);
  for (int i = 0; i < kInstances; ++i) {
    auto made = store.create_instance({.name = "Instance " + std::to_string(i), .version = "1.21.4",
                                       .loader = "fabric", .loader_version = "0.16.9"});
    (void)store.change_instance(made->id, [](library::InstanceRecord& r) -> Result<void> {
      for (int m = 0; m < kModsEach; ++m) {
        const std::string id = "mod-" + std::to_string(m);
        r.mods.push_back({{"id", id},
                          {"name", "Mod number " + std::to_string(m)},
                          {"version", "1.2." + std::to_string(m)},
                          {"fileName", id + "-1.2." + std::to_string(m) + ".jar"},
                          {"source", "modrinth"},
                          {"sourceId", "AbCdEf" + std::to_string(m)},
                          {"enabled", m % 7 != 0},
                          {"iconUrl", "https://cdn.example.net/data/AbCdEf" + std::to_string(m) + "/icon.png"}});
      }
      return {};
    });
  }
}

double list_once(App& app, SimpleMainLoop& loop, std::size_t& count) {
  std::optional<Result<nlohmann::ordered_json>> answer;
  const auto start = Clock::now();
  app.dispatch("list_instances", nlohmann::json::object(), [&](Result<nlohmann::ordered_json> r) { answer = std::move(r); });
  loop.run_until([&] { return answer.has_value(); });
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  count = json_tree(answer->value()).size();
  return ms;
}

}  // namespace

int main() {
  testing::TempHome home;
  fill_library(home.data_dir());
  SimpleMainLoop loop;
  bench::CountingSink sink;
  App app(built_in_endpoints(), sink, loop);
  std::size_t count = 0;
  const double first = list_once(app, loop, count);
  std::vector<double> later;
  for (int i = 0; i < 15; ++i) later.push_back(list_once(app, loop, count));
  const double median = bench::median(later);
  // Where the time goes: the scan that checks every file is unchanged, and
  // the answer's copy of the records.
  std::vector<double> scans;
  for (int i = 0; i < 15; ++i) {
    const auto start = Clock::now();
    (void)app.shared().library->find_instance("no instance has this name");
    scans.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::printf("library list: scan of unchanged files alone %.1f ms\n", bench::median(scans));
  std::printf("library list: %d instances x %d mods (%zu answered): first answer %.1f ms, then median %.1f ms "
              "(%.2f x the %.0f ms bound)\n",
              kInstances, kModsEach, count, first, median, median / kBoundMs, kBoundMs);
  return count == kInstances ? 0 : 1;
}
