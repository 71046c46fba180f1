// backup_world of a world of about 1 GB against `zip -1 -r -q` of the same
// folder, both timed in one run on the same warm files. The world holds
// region files laid out as the game writes them (compressed chunks, which
// look like noise, padded with zeros to whole sectors), a level.dat and a
// few hundred small player, statistics and data files. Prints the median of
// three runs of each and their ratio against the bound of 1.2.

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "file_text.hpp"
#include "game_files.hpp"
#include "instance/worlds.hpp"
#include "support/process.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace emberwick;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr double kBound = 1.2;
constexpr std::size_t kSector = 4096;
constexpr const char* kWorld = "Big World";

// A small, fast generator, so that making the world costs seconds and every
// run of the benchmark sees the same bytes.
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::size_t between(std::size_t low, std::size_t high) { return low + next() % (high - low + 1); }
  void fill(char* out, std::size_t size) {
    for (std::size_t i = 0; i < size; i += 8) {
      const std::uint64_t word = next();
      for (std::size_t k = 0; k < 8 && i + k < size; ++k) out[i + k] = static_cast<char>(word >> (8 * k));
    }
  }

 private:
  std::uint64_t state_;
};

// One region file: the 8 KiB table of chunk offsets and timestamps, then
// `chunks` chunks, each a length, a compression byte and compressed data of
// `low` to `high` bytes, padded with zeros to a whole number of sectors.
// Returns its size.
std::uint64_t write_region(const fs::path& path, std::uint64_t seed, int chunks, std::size_t low, std::size_t high) {
  Noise noise(seed);
  std::string header(2 * kSector, '\0');
  std::string body;
  std::size_t sector = 2;
  for (int c = 0; c < chunks; ++c) {
    const std::size_t length = noise.between(low, high);
    const std::size_t sectors = (length + 5 + kSector - 1) / kSector;
    const std::size_t at = body.size();
    body.resize(at + sectors * kSector, '\0');
    body[at] = static_cast<char>(length >> 24);
    body[at + 1] = static_cast<char>(length >> 16);
    body[at + 2] = static_cast<char>(length >> 8);
    body[at + 3] = static_cast<char>(length);
    body[at + 4] = 2;  // zlib
    noise.fill(body.data() + at + 5, length);
    header[4 * c] = static_cast<char>(sector >> 16);
    header[4 * c + 1] = static_cast<char>(sector >> 8);
    header[4 * c + 2] = static_cast<char>(sector);
    header[4 * c + 3] = static_cast<char>(sectors);
    const std::uint32_t stamp = 1700000000u + static_cast<std::uint32_t>(noise.next() % 100000);
    for (int b = 0; b < 4; ++b) header[kSector + 4 * c + b] = static_cast<char>(stamp >> (24 - 8 * b));
    sector += sectors;
  }
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(body.data(), static_cast<std::streamsize>(body.size()));
  return header.size() + body.size();
}

// A statistics file as the game writes it: many counters by name, which
// compress well.
std::string stats_json(std::uint64_t seed) {
  Noise noise(seed);
  std::string text = "{\"stats\":{\"minecraft:mined\":{";
  for (int i = 0; i < 150; ++i) {
    if (i) text += ',';
    text += "\"minecraft:block_" + std::to_string(i) + "\":" + std::to_string(noise.next() % 5000);
  }
  text += "}},\"DataVersion\":3465}";
  return text;
}

struct World {
  std::uint64_t bytes = 0;
  int files = 0;
};

World make_world(const fs::path& world) {
  World made;
  auto add = [&](const fs::path& path, const std::string& bytes) {
    testing::write_file(path, bytes);
    made.bytes += bytes.size();
    ++made.files;
  };
  add(world / "level.dat",
      testing::level_dat({.name = kWorld, .last_played = 1700000000000, .game_type = 0, .version = "1.20.1"}));
  add(world / "icon.png", bench::object_bytes(1, 12000));
  std::uint64_t seed = 100;
  // Full regions of terrain carry most of the bytes; entity and point of
  // interest regions are sparser and their chunks smaller.
  for (int i = 0; i < 112; ++i) {
    made.bytes += write_region(world / "region" / ("r." + std::to_string(i % 12 - 6) + "." +
                                                   std::to_string(i / 12 - 5) + ".mca"),
                               ++seed, 1024, 1200, 11000);
    ++made.files;
  }
  for (const char* kind : {"entities", "poi"}) {
    for (int i = 0; i < 48; ++i) {
      made.bytes += write_region(world / kind / ("r." + std::to_string(i % 8 - 4) + "." +
                                                 std::to_string(i / 8 - 3) + ".mca"),
                                 ++seed, 256, 200, 3000);
      ++made.files;
    }
  }
  for (int p = 0; p < 120; ++p) {
    const std::string uuid = "0000" + std::to_string(100000 + p) + "-aaaa-bbbb-cccc-0123456789ab";
    add(world / "playerdata" / (uuid + ".dat"), bench::object_bytes(++seed, 2000 + p * 13));
    add(world / "stats" / (uuid + ".json"), stats_json(++seed));
    add(world / "advancements" / (uuid + ".json"),
        "{\"minecraft:story/root\":{\"criteria\":{\"crafting_table\":\"2023-11-14 22:13:20 +0000\"},"
        "\"done\":true},\"DataVersion\":3465}");
  }
  for (int d = 0; d < 40; ++d) add(world / "data" / ("map_" + std::to_string(d) + ".dat"), bench::object_bytes(++seed, 9000));
  return made;
}

// The executable of that name on PATH, if there is one.
std::optional<fs::path> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
  }
  return std::nullopt;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  const auto zip_program = find_on_path("zip");
  if (!zip_program) {
    std::fprintf(stderr, "backup world: the zip program is not installed (tools/install-deps.sh installs it); "
                         "nothing to compare backup_world with\n");
    return 1;
  }

  testing::TempDir dir;
  const fs::path instance = dir.path() / "instance";
  const fs::path saves = instance / "saves";
  const fs::path zip_file = dir.path() / "by-zip.zip";
  const auto made_start = Clock::now();
  const World world = make_world(saves / kWorld);
  std::printf("backup world: made a world of %.2f GB in %d files in %.1f s\n", world.bytes / 1e9, world.files,
              seconds_since(made_start));

  std::vector<double> ours;
  std::vector<double> theirs;
  std::uint64_t our_size = 0;
  std::uint64_t their_size = 0;
  // The two alternate so that neither profits alone from a cache the other
  // warmed, and each archive is removed before the next run so that the disk
  // holds at most one at a time and zip never updates an old archive.
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    auto backup = instance::backup_world(instance, kWorld);
    ours.push_back(seconds_since(start));
    if (!backup) {
      std::fprintf(stderr, "backup world: backup_world failed: %s\n", backup.error().c_str());
      return 1;
    }
    our_size = backup->size_bytes;
    fs::remove(backup->path);

    SpawnOptions options;
    options.program = zip_program->string();
    options.args = {"-1", "-r", "-q", zip_file.string(), kWorld};
    options.working_directory = saves;
    options.stdin_mode = Stdio::Null;
    start = Clock::now();
    auto child = spawn_process(options);
    if (!child) {
      std::fprintf(stderr, "backup world: cannot start zip: %s\n", child.error().c_str());
      return 1;
    }
    auto status = child->wait();
    theirs.push_back(seconds_since(start));
    if (!status || status->code != 0) {
      std::fprintf(stderr, "backup world: zip failed (exit code %d)\n", status ? status->code : -1);
      return 1;
    }
    their_size = fs::file_size(zip_file);
    fs::remove(zip_file);
  }
  // Almost all of the world is noise that no compressor shrinks, so an
  // archive much smaller than zip's has left files out, and its time would
  // mean nothing.
  if (our_size < their_size * 8 / 10) {
    std::fprintf(stderr, "backup world: the backup holds %llu bytes against zip's %llu; files are missing\n",
                 static_cast<unsigned long long>(our_size), static_cast<unsigned long long>(their_size));
    return 1;
  }

  const double our_median = bench::median(ours);
  const double their_median = bench::median(theirs);
  const double ratio = our_median / their_median;
  std::printf("backup world: backup_world median %.2f s (%.0f MB/s, archive %.2f GB); zip -1 median %.2f s "
              "(%.0f MB/s, archive %.2f GB); backup/zip %.2f (target <= %.1f)%s\n",
              our_median, world.bytes / 1e6 / our_median, our_size / 1e9, their_median,
              world.bytes / 1e6 / their_median, their_size / 1e9, ratio, kBound,
              ratio <= kBound ? "" : ", above the target");
  return 0;
}
