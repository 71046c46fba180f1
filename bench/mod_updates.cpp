// Checking and updating mods against a loopback catalogue that holds every
// request for 20 ms.
//
// The check: 300 mod files of 2 MB (600 MB) in an instance whose records
// are complete, so the check hashes every file and sends its two digest
// lookups side by side. No check can beat hashing the files on every core
// plus one round trip; both are measured in the same run (the round trip as
// one lookup of the 300 digests) and the check is reported against their sum.
//
// The update: 50 of them replaced by new 2 MB files, right after a check as
// the player does it. No update can beat ceil(50 / 50) round trips plus the
// time the bytes take over loopback; it is reported against that bound.
// Beside it, the same update with no check before it, which hashes and asks
// first.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "content/catalogue.hpp"
#include "content/mod_updates.hpp"
#include "library/library.hpp"
#include "net/download.hpp"
#include "support/content_support.hpp"
#include "support/fake_catalogue.hpp"
#include "support/sha1.hpp"
#include "support/temp_home.hpp"
#include "support/work_pool.hpp"

using namespace emberwick;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr auto kLatency = std::chrono::milliseconds(20);
constexpr std::size_t kCheckFiles = 300;
constexpr std::size_t kUpdateFiles = 50;
constexpr std::size_t kFileBytes = 2'000'000;
constexpr int kRuns = 5;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string project_id(const std::string& set, std::size_t i) { return set + std::to_string(i); }

library::NewInstance fabric_instance(const std::string& name) {
  library::NewInstance fields;
  fields.name = name;
  fields.version = "1.20.1";
  fields.loader = "fabric";
  return fields;
}

// The mods of a set as an instance that was checked before records them.
library::Json complete_records(const std::string& set, std::size_t count) {
  library::Json mods = library::Json::array();
  for (std::size_t i = 0; i < count; ++i)
    mods.push_back({{"id", "modrinth-" + project_id(set, i)},
                    {"name", "Mod " + std::to_string(i)},
                    {"version", "1.0.0"},
                    {"fileName", project_id(set, i) + "-1.jar"},
                    {"source", "modrinth"},
                    {"sourceId", project_id(set, i)},
                    {"enabled", true},
                    {"iconUrl", nullptr}});
  return mods;
}

testing::FakeCatalogueVersion version(const std::string& id, const std::string& project, const std::string& number,
                                      testing::FakeCatalogueFile file) {
  testing::FakeCatalogueVersion v;
  v.id = id;
  v.project_id = project;
  v.version_number = number;
  v.files = {std::move(file)};
  return v;
}

// Hashes every file of `folder` on every core, in pieces, the least work a
// check has to do before it can ask anything.
double hash_on_every_core(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  const auto start = Clock::now();
  {
    WorkPool pool(WorkPool::threads_for_cores(64));
    for (const auto& file : files)
      pool.add([file] {
        std::FILE* in = std::fopen(file.c_str(), "rb");
        std::vector<char> buffer(1u << 20);
        Sha1 sha1;
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;)
          sha1.update(std::string_view(buffer.data(), got));
        std::fclose(in);
        (void)sha1.hex_digest();
      });
    pool.wait();
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  testing::TempHome home;
  testing::FakeCatalogue catalogue;
  catalogue.server().set_latency(std::chrono::milliseconds(0));
  Endpoints endpoints = built_in_endpoints();
  endpoints.modrinth_api = catalogue.base_url();
  library::Library library(home.data_dir());

  // The checked set: files on disk whose digests the catalogue publishes,
  // each project with a newer version.
  auto checked = library.create_instance(fabric_instance("Checked"));
  if (!checked) return 1;
  const fs::path checked_mods = library.instance_folder(checked->id) / "mods";
  fs::create_directories(checked_mods);
  std::uint64_t checked_bytes = 0;
  for (std::size_t i = 0; i < kCheckFiles; ++i) {
    const std::string bytes = bench::object_bytes(i + 1, kFileBytes);
    checked_bytes += bytes.size();
    testing::write_text(checked_mods / (project_id("c", i) + "-1.jar"), bytes);
    testing::FakeCatalogueFile file;
    file.filename = project_id("c", i) + "-1.jar";
    file.published_sha1 = sha1_hex(bytes);
    catalogue.add_version(version(project_id("c", i) + "v1", project_id("c", i), "1.0.0", std::move(file)));
  }
  for (std::size_t i = 0; i < kCheckFiles; ++i) {
    testing::FakeCatalogueFile file;
    file.filename = project_id("c", i) + "-2.jar";
    catalogue.add_version(version(project_id("c", i) + "v2", project_id("c", i), "2.0.0", std::move(file)));
  }
  (void)library.change_instance(checked->id, [](library::InstanceRecord& r) -> Result<void> {
    r.mods = complete_records("c", kCheckFiles);
    return {};
  });

  // The updated set: old files on disk, new ones served whole.
  auto updated = library.create_instance(fabric_instance("Updated"));
  if (!updated) return 1;
  const fs::path updated_mods = library.instance_folder(updated->id) / "mods";
  std::vector<std::string> old_bodies;
  std::uint64_t update_bytes = 0;
  for (std::size_t i = 0; i < kUpdateFiles; ++i) {
    old_bodies.push_back(bench::object_bytes(10'000 + i, kFileBytes));
    testing::FakeCatalogueFile file;
    file.filename = project_id("u", i) + "-1.jar";
    file.body = old_bodies.back();
    file.served = false;
    catalogue.add_version(version(project_id("u", i) + "v1", project_id("u", i), "1.0.0", std::move(file)));
  }
  for (std::size_t i = 0; i < kUpdateFiles; ++i) {
    testing::FakeCatalogueFile file;
    file.filename = project_id("u", i) + "-2.jar";
    file.body = bench::object_bytes(20'000 + i, kFileBytes);
    update_bytes += file.body.size();
    catalogue.add_version(version(project_id("u", i) + "v2", project_id("u", i), "2.0.0", std::move(file)));
  }
  auto reset_updated = [&] {
    fs::remove_all(updated_mods);
    fs::create_directories(updated_mods);
    for (std::size_t i = 0; i < kUpdateFiles; ++i)
      testing::write_text(updated_mods / (project_id("u", i) + "-1.jar"), old_bodies[i]);
    (void)library.change_instance(updated->id, [](library::InstanceRecord& r) -> Result<void> {
      r.mods = complete_records("u", kUpdateFiles);
      return {};
    });
  };

  // Loopback throughput: one large body, no added latency.
  const auto measured = bench::loopback_throughput(catalogue.server(), 128u << 20);
  if (!measured) return 1;
  const double throughput = *measured;
  catalogue.server().set_latency(kLatency);

  // Once before measuring: the files are in the page cache for every run alike.
  bench::CountingSink sink;
  {
    content::ModUpdateMemory memory;
    auto warm = content::check_mod_updates({library, endpoints, &sink, &memory}, checked->id);
    if (!warm || warm->updates.size() != kCheckFiles) {
      std::fprintf(stderr, "check failed: %s\n", warm ? "not every file is updatable" : warm.error().c_str());
      return 1;
    }
  }

  std::vector<std::string> hashes;
  for (std::size_t i = 0; i < kCheckFiles; ++i)
    hashes.push_back(catalogue.version_document(project_id("c", i) + "v1")["files"][0]["hashes"]["sha1"]);
  const content::Catalogue client(endpoints);
  std::vector<double> checks, hashing, round_trips;
  for (int run = 0; run < kRuns; ++run) {
    hashing.push_back(hash_on_every_core(checked_mods));
    auto start = Clock::now();
    if (!client.latest_by_hash(hashes, "sha1", {"fabric"}, {"1.20.1"})) return 1;
    round_trips.push_back(seconds_since(start));
    content::ModUpdateMemory memory;
    start = Clock::now();
    auto check = content::check_mod_updates({library, endpoints, &sink, &memory}, checked->id);
    checks.push_back(seconds_since(start));
    if (!check || check->updates.size() != kCheckFiles) return 1;
  }

  std::vector<double> after_check, cold;
  for (int run = 0; run < kRuns; ++run) {
    for (const bool checked_first : {true, false}) {
      reset_updated();
      content::ModUpdateMemory memory;
      const content::ModUpdateContext context{library, endpoints, &sink, &memory};
      if (checked_first && !content::check_mod_updates(context, updated->id)) return 1;
      const auto start = Clock::now();
      auto outcomes = content::update_mods(context, updated->id, std::nullopt);
      const double took = seconds_since(start);
      const bool all_ok = outcomes && outcomes->size() == kUpdateFiles &&
                          std::all_of(outcomes->begin(), outcomes->end(), [](const auto& o) { return o.ok; });
      if (!all_ok) {
        std::fprintf(stderr, "update failed: %s\n", outcomes ? "not every file was replaced" : outcomes.error().c_str());
        return 1;
      }
      (checked_first ? after_check : cold).push_back(took);
    }
  }

  const double hash = bench::median(hashing);
  const double trip = bench::median(round_trips);
  const double check = bench::median(checks);
  const double check_bound = hash + trip;
  const double rounds = std::ceil(static_cast<double>(kUpdateFiles) / 50.0);
  const double update_bound = rounds * 0.020 + static_cast<double>(update_bytes) / throughput;
  const double update = bench::median(after_check);
  const double update_cold = bench::median(cold);
  std::printf("mod update benchmark (20 ms per request, %u cores), median of %d\n",
              static_cast<unsigned>(WorkPool::threads_for_cores(64)), kRuns);
  std::printf("  check: %zu files, %.0f MB\n", kCheckFiles, checked_bytes / 1e6);
  std::printf("    hashing on every core        %8.3f s\n", hash);
  std::printf("    one round trip (300 digests) %8.3f s\n", trip);
  std::printf("    bound: hashing + round trip  %8.3f s\n", check_bound);
  std::printf("    check_mod_updates            %8.3f s  = %.2f x bound (target <= 1.2)\n", check, check / check_bound);
  std::printf("  update: %zu files, %.0f MB\n", kUpdateFiles, update_bytes / 1e6);
  std::printf("    loopback throughput          %8.0f MB/s\n", throughput / 1e6);
  std::printf("    bound: ceil(50/50) x 20 ms + bytes/throughput %8.3f s\n", update_bound);
  std::printf("    update_mods after a check    %8.3f s  = %.2f x bound (target <= 1.2)\n", update,
              update / update_bound);
  std::printf("    update_mods with no check    %8.3f s  = %.2f x bound\n", update_cold, update_cold / update_bound);
  return 0;
}
