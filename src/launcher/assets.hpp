#pragma once
// The game's assets (sounds, languages, textures outside the client jar):
// one index document per index id, and the objects it lists, stored by
// content hash and shared by every instance.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"
#include "launcher/download.hpp"
#include "launcher/version.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
};

struct AssetIndex {
  // Asset name and object, in the document's order.
  std::vector<std::pair<std::string, AssetObject>> objects;
};

// Reads an asset index document; the error is the reader's text.
Result<AssetIndex> parse_asset_index(std::string_view text);

// The downloads still needed for `index`: one per object whose file under
// `objects_folder` is missing or empty, from `objects_base` + "/" + the
// first two hash digits + "/" + hash, checked against the hash. An object
// whose hash is not 40 hexadecimal digits is left out and reported on
// standard error like a failed download.
std::vector<DownloadItem> missing_asset_downloads(const AssetIndex& index, const std::filesystem::path& objects_folder,
                                                  const std::string& objects_base);

// Fetches the asset index named by `ref` into `assets_folder`/indexes (kept
// and reused once there) and every missing object into
// `assets_folder`/objects, reporting steps 5 and 6 of a launch. Only the
// index can fail the operation; objects that cannot be fetched are
// reported on standard error and skipped.
Result<void> install_assets(EventSink& events, const Endpoints& endpoints, const AssetIndexRef& ref,
                            const std::filesystem::path& assets_folder);

}  // namespace emberwick::launcher
