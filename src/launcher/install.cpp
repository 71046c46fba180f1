#include "launcher/install.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "launcher/assets.hpp"
#include "launcher/download.hpp"
#include "launcher/java_runtime.hpp"
#include "launcher/natives.hpp"
#include "launcher/staged_progress.hpp"
#include "net/download.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

namespace fs = std::filesystem;

// The steps as the page hears of them, in order.
enum Stage : std::size_t { kClient, kJava, kLibraries, kLoader, kAssetIndex, kAssets, kStages };

// An item's rank: its step first, then its place within the step, so that
// of two failures the one with the lower rank is the one a step-by-step
// launch would have met first.
std::uint64_t rank_of(Stage stage, std::uint64_t place) { return (static_cast<std::uint64_t>(stage) << 32) | place; }

bool called_off(const net::DownloadResult& result) {
  return !result && result.error().kind == net::DownloadError::Kind::Cancelled;
}

class Installation {
 public:
  Installation(EventSink& events, const Endpoints& endpoints, const PlatformProfile& platform,
               const VersionDetail& detail, const InstallTarget& target)
      : endpoints_(endpoints),
        platform_(platform),
        detail_(detail),
        target_(target),
        events_(events),
        progress_(events, kStages) {}

  Result<InstalledGame> run() {
    // The batch starts its items in the order they come. The asset index
    // goes first, since thousands of objects wait for it; objects already
    // known go last, so they never hold the jars up.
    auto known_assets = plan_assets();
    plan_client();
    plan_java();
    plan_libraries();
    plan_loader();
    if (known_assets) start_assets(*known_assets);
    producer_done();

    net::BatchOptions options;
    options.max_in_flight = kAssetDownloadsInFlight;
    options.download.create_folders = true;
    net::run_batch(queue_, options, [this](std::size_t index, const net::DownloadResult& result) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        handler = handlers_[index];
      }
      handler(result);
    });
    if (loader_thread_.joinable()) loader_thread_.join();
    if (java_thread_.joinable()) java_thread_.join();

    if (failure_) return fail(failure_->second);
    LoaderLaunch loader;
    if (target_.loader) {
      GameParts parts{java_, client_jar_, [this](const std::string& message) {
                        emit_progress(events_, LaunchStep::LoaderSetup, message);
                      }};
      auto finished = target_.loader->finish(parts, events_);
      if (!finished) return fail(finished.error());
      loader = std::move(*finished);
    } else {
      loader.main_class = detail_.mainClass;
    }
    return assemble(std::move(loader));
  }

 private:
  InstalledGame assemble(LoaderLaunch loader) {
    InstalledGame game;
    game.main_class = std::move(loader.main_class);
    game.class_path = std::move(loader.class_path_first);
    const std::set<std::string> replaced(loader.replaces.begin(), loader.replaces.end());
    for (std::size_t i = 0; i < library_jars_.size(); ++i)
      if (!replaced.contains(library_jar_keys_[i])) game.class_path.push_back(std::move(library_jars_[i]));
    for (auto& entry : loader.class_path_after) game.class_path.push_back(std::move(entry));
    game.class_path.push_back(path_text(loader.client_jar.value_or(client_jar_)));
    game.java = java_;
    game.jvm_args = std::move(loader.jvm_args);
    game.game_args = std::move(loader.game_args);
    game.version_name = std::move(loader.version_name);
    return game;
  }

  using Handler = std::function<void(const net::DownloadResult&)>;

  // Queues a download; `handler` hears how it ended, on the batch's thread.
  void add(std::string url, fs::path destination, std::optional<std::string> sha1, std::uint64_t rank,
           Handler handler) {
    std::lock_guard lock(mutex_);
    queue_.add(net::DownloadItem{std::move(url), std::move(destination), std::move(sha1)}, rank);
    handlers_.push_back(std::move(handler));
  }

  // Keeps the failure a step-by-step launch would have met first, and
  // calls off everything that launch would not have reached.
  void fail_at(std::uint64_t rank, std::string message) {
    std::lock_guard lock(mutex_);
    if (failure_ && failure_->first <= rank) return;
    failure_.emplace(rank, std::move(message));
    queue_.cancel_after(rank);
  }

  // Work that may still add downloads: the plan itself, the mod loader's files
  // and an asset index on its way. The batch may end once none is left.
  void producer_started() {
    std::lock_guard lock(mutex_);
    ++producers_;
  }
  void producer_done() {
    std::lock_guard lock(mutex_);
    if (--producers_ == 0) queue_.close();
  }

  void plan_client() {
    progress_.emit(kClient, LaunchStep::ClientJar, "Downloading Minecraft client...");
    client_jar_ = target_.versions / (target_.version + ".jar");
    if (present(client_jar_)) {
      progress_.finish(kClient);
      return;
    }
    const auto& client = detail_.downloads.client;
    const std::uint64_t rank = rank_of(kClient, 0);
    add(client.url, client_jar_, usable_sha1(client.sha1), rank, [this, rank, url = client.url](const auto& result) {
      if (result) return progress_.finish(kClient);
      if (!called_off(result)) fail_at(rank, download_failure(result.error(), url));
    });
  }

  // Choosing costs a few file reads; fetching a runtime is a list, a file
  // list and hundreds of files, so it all runs beside the rest, its files
  // in the shared batch.
  void plan_java() {
    producer_started();
    java_thread_ = std::thread([this] {
      const JavaNeed need = java_need(detail_, target_.version);
      const std::string label = "Java " + std::to_string(need.major) + " runtime: ";
      auto on_files = [this, label](std::uint32_t done, std::uint32_t total) {
        progress_.emit(kJava, LaunchStep::ClientJar,
                       label + std::to_string(done) + "/" + std::to_string(total) + " files");
      };
      auto in_batch = [this](std::span<const net::DownloadItem> items, const net::BatchCallback& on_done) {
        auto results = std::make_shared<net::BatchResults>();
        for (std::size_t i = 0; i < items.size(); ++i)
          add(items[i].url, items[i].destination, items[i].sha1, rank_of(kJava, i + 1),
              [results, i](const net::DownloadResult& result) { results->put(i, result); });
        results->take(items.size(), on_done);
      };
      auto java = ensure_java(need, target_.java_path, endpoints_, platform_, on_files, in_batch);
      if (java) {
        java_ = std::move(*java);
        progress_.finish(kJava);
      } else {
        fail_at(rank_of(kJava, 0), java.error());
      }
      producer_done();
    });
  }

  // A library counts once its jar and native code are in place; the page
  // hears the count of libraries done from the first one on, in document
  // order, every tenth.
  void plan_libraries() {
    progress_.emit(kLibraries, LaunchStep::Libraries, "Downloading libraries...");
    std::error_code ignored;
    fs::create_directories(target_.natives, ignored);
    libraries_in_document_ = detail_.libraries.size();
    for (const Library& library : detail_.libraries) {
      if (!library_allowed(library, platform_)) continue;
      const std::size_t ordinal = library_parts_.size();
      library_parts_.push_back(0);
      if (!library.downloads) continue;
      if (const auto& artifact = library.downloads->artifact) {
        if (auto jar = plan_library_jar(library, *artifact, ordinal, 0, false)) {
          library_jars_.push_back(path_text(*jar));
          library_jar_keys_.push_back(library_key(library.name));
        }
      }
      if (const auto native = native_classifier(library, platform_))
        plan_library_jar(library, *native, ordinal, 1, true);
    }
    libraries_planned_ = true;
    count_libraries();
  }

  // Queues one jar of library number `ordinal` unless it is there; native
  // code is unpacked from a jar already there at once, and from a fetched
  // one as it lands.
  std::optional<fs::path> plan_library_jar(const Library& library, const LibraryArtifact& jar, std::size_t ordinal,
                                           int part, bool native) {
    const std::uint64_t rank = rank_of(kLibraries, ordinal * 2 + part);
    const auto local = path_inside(target_.libraries, jar.path);
    if (!local) {
      fail_at(rank, "Refused library " + emberwick::quoted(library.name) + ": its path leaves the libraries folder");
      ++library_parts_[ordinal];  // never done, so the count stops before it
      return std::nullopt;
    }
    if (present(*local)) {
      if (native)
        if (auto unpacked = extract_natives(*local, target_.natives); !unpacked) {
          fail_at(rank, unpacked.error());
          ++library_parts_[ordinal];
        }
      return local;
    }
    ++library_parts_[ordinal];
    add(jar.url, *local, usable_sha1(jar.sha1), rank,
        [this, rank, ordinal, native, local = *local, url = jar.url](const net::DownloadResult& result) {
          if (!result) {
            if (!called_off(result)) fail_at(rank, download_failure(result.error(), url));
            return;
          }
          if (native)
            if (auto unpacked = extract_natives(local, target_.natives); !unpacked) return fail_at(rank, unpacked.error());
          --library_parts_[ordinal];
          count_libraries();
        });
    return local;
  }

  // Moves the count past every library done, in document order. Runs on
  // the batch's thread, or before the batch starts.
  void count_libraries() {
    if (!libraries_planned_) return;
    const auto total = std::to_string(libraries_in_document_);
    while (libraries_counted_ < library_parts_.size() && library_parts_[libraries_counted_] == 0) {
      ++libraries_counted_;
      if (libraries_counted_ % 10 == 0)
        progress_.emit(kLibraries, LaunchStep::Libraries,
                       "Libraries: " + std::to_string(libraries_counted_) + "/" + total);
    }
    if (libraries_counted_ == library_parts_.size()) progress_.finish(kLibraries);
  }

  // Reading what a loader needs takes requests of its own (a profile, an
  // installer, digests), so it runs beside the batch, which takes its files
  // as soon as they are known.
  void plan_loader() {
    if (!target_.loader) {
      progress_.finish(kLoader);
      return;
    }
    progress_.emit(kLoader, LaunchStep::Loader, target_.loader->starting_message());
    producer_started();
    loader_thread_ = std::thread([this] {
      auto files = target_.loader->files();
      if (!files) {
        fail_at(rank_of(kLoader, 0), files.error());
        return producer_done();
      }
      {
        std::lock_guard lock(mutex_);
        ++loader_waiting_;  // the plan itself, until every file is queued
      }
      for (std::size_t i = 0; i < files->size(); ++i) {
        const LoaderFile& file = (*files)[i];
        if (file.present) continue;
        const std::uint64_t rank = rank_of(kLoader, i + 1);
        if (!file.problem.empty()) {
          fail_at(rank, file.problem);
          continue;
        }
        {
          std::lock_guard lock(mutex_);
          ++loader_waiting_;
        }
        add(file.url, file.local, file.sha1, rank, [this, rank, url = file.url](const net::DownloadResult& result) {
          if (!result) {
            if (!called_off(result)) fail_at(rank, download_failure(result.error(), url));
            return;
          }
          loader_part_done();
        });
      }
      loader_part_done();
      producer_done();
    });
  }

  void loader_part_done() {
    bool done = false;
    {
      std::lock_guard lock(mutex_);
      done = --loader_waiting_ == 0;
    }
    if (done) progress_.finish(kLoader);
  }

  // Queues the asset index unless it is there; when it is, its objects
  // are what the result holds, for the caller to queue.
  std::optional<AssetPlan> plan_assets() {
    progress_.emit(kAssetIndex, LaunchStep::AssetIndex, "Downloading asset index...");
    const std::uint64_t rank = rank_of(kAssetIndex, 0);
    const auto indexes = target_.assets / "indexes";
    std::error_code ignored;
    fs::create_directories(indexes, ignored);
    const AssetIndexRef& ref = detail_.assetIndex;
    const std::string file_name = ref.id + ".json";
    if (!is_plain_name(file_name)) {
      fail_at(rank, "Refused asset index id " + emberwick::quoted(ref.id) + ": it is not a plain file name");
      return std::nullopt;
    }
    const auto index_path = indexes / file_name;
    if (target_.stored_assets && target_.stored_assets->id == ref.id) return target_.stored_assets;
    if (present(index_path)) {
      auto plan = read_asset_plan(ref.id, index_path, target_.assets, endpoints_.asset_objects);
      if (!plan) fail_at(rank, plan.error());
      return plan ? std::optional(std::move(*plan)) : std::nullopt;
    }
    producer_started();
    add(ref.url, index_path, ref.sha1, rank, [this, rank, index_path, url = ref.url](const net::DownloadResult& result) {
      if (result)
        read_asset_index(index_path);
      else if (!called_off(result))
        fail_at(rank, download_failure(result.error(), url));
      producer_done();
    });
    return std::nullopt;
  }

  void read_asset_index(const fs::path& index_path) {
    auto plan = read_asset_plan(detail_.assetIndex.id, index_path, target_.assets, endpoints_.asset_objects);
    if (!plan) return fail_at(rank_of(kAssetIndex, 0), plan.error());
    start_assets(*plan);
  }

  void start_assets(const AssetPlan& plan) {
    progress_.emit(kAssets, LaunchStep::Assets, "Downloading " + std::to_string(plan.objects) + " assets...");
    progress_.finish(kAssetIndex);
    assets_total_ = static_cast<std::uint32_t>(plan.missing.size());
    if (plan.missing.empty()) return progress_.finish(kAssets);
    for (const DownloadItem& item : plan.missing)
      add(item.url, item.destination, item.sha1, rank_of(kAssets, 0),
          [this, url = item.url](const net::DownloadResult& result) {
            if (called_off(result)) return;
            if (!result) report_asset_error(download_failure(result.error(), url));
            const std::uint32_t k = ++assets_done_;
            if (k % 100 == 0 || k == assets_total_)
              progress_.emit(kAssets, LaunchStep::Assets,
                             "Assets: " + std::to_string(k) + "/" + std::to_string(assets_total_));
            if (k == assets_total_) progress_.finish(kAssets);
          });
  }

  const Endpoints& endpoints_;
  const PlatformProfile& platform_;
  const VersionDetail& detail_;
  const InstallTarget& target_;
  EventSink& events_;
  StagedProgress progress_;
  net::BatchQueue queue_;

  std::mutex mutex_;
  // By the batch's item index.
  std::vector<Handler> handlers_;
  std::optional<std::pair<std::uint64_t, std::string>> failure_;
  int producers_ = 1;

  fs::path client_jar_;
  // Touched before the batch starts and then only on its thread.
  std::vector<std::string> library_jars_;
  // Each jar's "group:artifact[:classifier]", which a loader's own build
  // of the same library replaces.
  std::vector<std::string> library_jar_keys_;
  std::vector<int> library_parts_;
  std::size_t libraries_in_document_ = 0;
  std::size_t libraries_counted_ = 0;
  bool libraries_planned_ = false;
  std::uint32_t assets_total_ = 0;
  std::uint32_t assets_done_ = 0;

  std::thread java_thread_;
  // Written by the Java thread, read once it has been joined.
  fs::path java_;

  std::thread loader_thread_;
  int loader_waiting_ = 0;
};

}  // namespace

Result<AssetPlan> read_asset_plan(const std::string& id, const fs::path& index_path, const fs::path& assets,
                                  const std::string& objects_base) {
  auto text = read_whole_file(index_path);
  if (!text) return fail("Read asset index: " + text.error());
  auto index = parse_asset_index(*text);
  if (!index) return fail("Parse asset index: " + index.error());
  const auto objects = assets / "objects";
  std::error_code ignored;
  fs::create_directories(objects, ignored);
  return AssetPlan{id, index->objects.size(), missing_asset_downloads(*index, objects, objects_base)};
}

Result<InstalledGame> install_game_files(EventSink& events, const Endpoints& endpoints,
                                         const PlatformProfile& platform, const VersionDetail& detail,
                                         const InstallTarget& target) {
  Installation installation(events, endpoints, platform, detail, target);
  return installation.run();
}

}  // namespace emberwick::launcher
