/*
 * Brings a game version's assets onto the disk in one pass run by install_assets. It fetches the
 * index document, reads it back from its file and parses it into name and object pairs, then
 * compares those pairs with the objects folder and hands whatever is absent to the batch
 * downloader. The index has to be in place first, because the list of objects comes only from it.
 * During the comparison, one table of open folder descriptors is shared by all lookups and closed
 * when the list is complete.
 */
#include "launcher/assets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <system_error>

#include "support/files.hpp"
#include "support/json_read.hpp"
#include "support/sha1.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

using json_read::Node;

AssetIndex read_asset_index(const Node& root) {
  AssetIndex index;
  root.at("objects").members([&](const std::string& name, const Node& object) {
    index.objects.emplace_back(name, AssetObject{object.at("hash").string(), object.at("size").u64()});
  });
  return index;
}

// Looks objects up relative to their two-digit folders, each opened once:
// a warm launch checks thousands of objects, and walking each one's whole
// path again costs more than the check itself.
class ObjectFolders {
 public:
  explicit ObjectFolders(const std::filesystem::path& objects)
      : root_(::open(objects.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    // Zero is a valid descriptor number, so the slots need a marker of their own before the first
    // lookup.
    prefixes_.fill(kUnopened);
  }
  ~ObjectFolders() {
    for (const int fd : prefixes_)
      if (fd >= 0) ::close(fd);
    if (root_ >= 0) ::close(root_);
  }
  // A copy would hold the same descriptors and close them a second time.
  ObjectFolders(const ObjectFolders&) = delete;
  ObjectFolders& operator=(const ObjectFolders&) = delete;

  // Whether the object with this (checked) hash is missing or empty.
  bool needs_download(const std::string& hash) {
    const int folder = prefix_folder(hash);
    // Without its folder an object cannot exist, so a failed open, of the root too, counts as
    // missing.
    if (folder < 0) return true;
    struct stat st;
    return ::fstatat(folder, hash.c_str(), &st, 0) != 0 || st.st_size == 0;
  }

 private:
  // Differs from the -1 of a failed open, so a failure is remembered as well and that folder is
  // not tried again.
  static constexpr int kUnopened = -2;

  int prefix_folder(const std::string& hash) {
    // "a3f0..." gives "a3", slot 163. Two hexadecimal digits stay within 0 to 255; other text
    // could make stoi throw, hence the caller's check of the hash beforehand.
    const int slot = std::stoi(hash.substr(0, 2), nullptr, 16);
    int& fd = prefixes_[static_cast<std::size_t>(slot)];
    if (fd == kUnopened)
      fd = root_ < 0 ? -1 : ::openat(root_, hash.substr(0, 2).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd;
  }

  int root_;
  std::array<int, 256> prefixes_{};
};

}  // namespace

Result<AssetIndex> parse_asset_index(std::string_view text) {
  return json_read::read_document(text, read_asset_index);
}

std::vector<DownloadItem> missing_asset_downloads(const AssetIndex& index, const std::filesystem::path& objects_folder,
                                                  const std::string& objects_base) {
  std::vector<DownloadItem> items;
  ObjectFolders folders(objects_folder);
  for (const auto& [name, object] : index.objects) {
    // The hash names a folder and a file, so it must be exactly what a hash
    // looks like before it comes near the disk.
    if (!is_sha1_hex(object.hash)) {
      report_asset_error("Refused asset " + emberwick::quoted(name) + ": its hash " + emberwick::quoted(object.hash) +
                         " is not 40 hexadecimal digits");
      continue;
    }
    if (!folders.needs_download(object.hash)) continue;
    const std::string prefix = object.hash.substr(0, 2);
    // Hash "a3f0..." lands in a3/a3f0... below the objects folder, the same layout the URL uses.
    auto destination = objects_folder / prefix / object.hash;
    items.push_back(DownloadItem{std::move(destination), objects_base + "/" + prefix + "/" + object.hash, object.hash});
  }
  return items;
}

Result<void> install_assets(EventSink& events, const Endpoints& endpoints, const AssetIndexRef& ref,
                            const std::filesystem::path& assets_folder) {
  emit_progress(events, LaunchStep::AssetIndex, "Downloading asset index...");
  const auto indexes = assets_folder / "indexes";
  // Passing an error code keeps create_directories from throwing; its value is not examined for
  // either folder.
  std::error_code ignored;
  std::filesystem::create_directories(indexes, ignored);

  const std::string file_name = ref.id + ".json";
  // The id becomes part of a path, so it is checked before being joined to the folder.
  if (!is_plain_name(file_name))
    return fail("Refused asset index id " + emberwick::quoted(ref.id) + ": it is not a plain file name");
  const auto index_path = indexes / file_name;
  if (auto fetched = download_file(ref.url, index_path, ref.sha1); !fetched) return fail(fetched.error());

  auto text = read_whole_file(index_path);
  if (!text) return fail("Read asset index: " + text.error());
  auto index = parse_asset_index(*text);
  if (!index) return fail("Parse asset index: " + index.error());

  const auto objects = assets_folder / "objects";
  // Comes before the comparison, which opens this folder just once.
  std::filesystem::create_directories(objects, ignored);
  // Counts every entry of the index, including objects already on disk.
  emit_progress(events, LaunchStep::Assets, "Downloading " + std::to_string(index->objects.size()) + " assets...");

  download_asset_batch(events, missing_asset_downloads(*index, objects, endpoints.asset_objects));
  return {};
}

}  // namespace emberwick::launcher
