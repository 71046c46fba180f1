/*
 * Lists the PNG pictures in an instance's screenshots folder and moves single ones to the trash. A
 * listing goes from a folder scan through a name filter to a short read of the file's head, whose
 * declared size goes into the entry; a file that fails a step is left out without an error.
 * Deleting repeats the name and open checks before it moves the file, and reports a failure as
 * text. No state is kept between calls.
 */
#include "instance/screenshots.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "instance/folder_files.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/trash.hpp"

namespace emberwick::instance {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";
// PNG limits each dimension to what a signed 32-bit number holds.
constexpr std::uint32_t kMaxPngDimension = 0x7FFFFFFF;

// Needs at least four bytes, which png_size ensures by checking the length first. The cast to
// unsigned char keeps a byte of 0x80 or above from sign-extending over the higher bits. The bytes
// 00 00 07 80 give 1920.
std::uint32_t big_endian32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Reads up to `count` bytes from the start of the file.
std::string read_prefix(int fd, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t filled = 0;
  // pread may return fewer bytes than asked for, so the loop goes on from `filled`. End of file or
  // an error ends it, and the shorter string then fails png_size's length check.
  while (filled < count) {
    const ssize_t n = ::pread(fd, bytes.data() + filled, count - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace

nlohmann::ordered_json ScreenshotEntry::to_json() const {
  nlohmann::ordered_json out;
  out["fileName"] = file_name;
  out["takenAt"] = taken_at;
  out["width"] = width;
  out["height"] = height;
  out["sizeBytes"] = size_bytes;
  return out;
}

std::optional<PngSize> png_size(std::string_view first_bytes) {
  if (first_bytes.size() < kPngHeaderBytes || !first_bytes.starts_with(kPngSignature)) return std::nullopt;
  // The signature takes bytes 0 to 7, the chunk's length 8 to 11, its type 12 to 15, the width 16
  // to 19 and the height 20 to 23.
  if (big_endian32(first_bytes.substr(8)) != 13 || first_bytes.substr(12, 4) != "IHDR") return std::nullopt;
  const PngSize size{big_endian32(first_bytes.substr(16)), big_endian32(first_bytes.substr(20))};
  if (size.width == 0 || size.height == 0 || size.width > kMaxPngDimension || size.height > kMaxPngDimension)
    return std::nullopt;
  return size;
}

bool is_screenshot_name(std::string_view file_name) {
  // The length test comes first: it refuses a bare ".png" and keeps the subtraction from wrapping
  // on shorter names.
  return file_name.size() > 4 && equals_ignoring_case(file_name.substr(file_name.size() - 4), ".png");
}

std::vector<ScreenshotEntry> list_screenshots(const std::filesystem::path& instance) {
  std::vector<ScreenshotEntry> entries;
  for (const FolderFile& file : regular_files(instance, kScreenshotsFolder)) {
    // A name that is not valid text could not be handed back to delete it.
    if (!is_screenshot_name(file.name) || !is_utf8(file.name)) continue;
    auto fd = open_regular_file(instance, kScreenshotsFolder, file.name);
    if (!fd) continue;
    const auto size = png_size(read_prefix(fd->get(), kPngHeaderBytes));
    if (!size) continue;
    entries.push_back({.file_name = file.name,
                       .taken_at = file.modified_ms,
                       .width = size->width,
                       .height = size->height,
                       .size_bytes = file.size_bytes});
  }
  std::sort(entries.begin(), entries.end(), [](const ScreenshotEntry& a, const ScreenshotEntry& b) {
    if (a.taken_at != b.taken_at) return a.taken_at > b.taken_at;
    return a.file_name < b.file_name;
  });
  return entries;
}

Result<void> delete_screenshot(const std::filesystem::path& instance, std::string_view file_name) {
  const std::string refused = "Could not delete " + std::string(file_name) + ": ";
  if (!is_plain_name(file_name) || !is_screenshot_name(file_name)) return fail(refused + "it is not a screenshot");
  // Only what the listing shows can go, so a link is refused rather than
  // trashed in the picture's place.
  auto fd = open_regular_file(instance, kScreenshotsFolder, file_name);
  if (!fd) return fail(refused + "there is no such screenshot");
  auto moved = move_to_trash(instance / kScreenshotsFolder / std::string(file_name));
  if (!moved) return fail(refused + moved.error());
  return {};
}

}  // namespace emberwick::instance
