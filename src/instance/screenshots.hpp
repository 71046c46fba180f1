#pragma once
// The pictures the game saved in an instance's "screenshots" folder: which
// there are, their size in pixels from the PNG header, and moving one to the
// desktop's trash.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace emberwick::instance {

inline constexpr std::string_view kScreenshotsFolder = "screenshots";
// The PNG signature, the IHDR chunk's length and type, its 13 bytes of data
// and its check value: all a listing reads of each file.
inline constexpr std::size_t kPngHeaderBytes = 33;

struct ScreenshotEntry {
  std::string file_name;
  // The file's modification time, in milliseconds since the Unix epoch: the
  // game writes each picture once, when it is taken.
  std::int64_t taken_at = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t size_bytes = 0;

  // {fileName, takenAt, width, height, sizeBytes}
  nlohmann::ordered_json to_json() const;
};

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The width and height a PNG's first bytes declare; none when they are not
// the start of a PNG (wrong signature, a first chunk other than a 13-byte
// IHDR, a zero or oversized dimension, or fewer than kPngHeaderBytes bytes).
std::optional<PngSize> png_size(std::string_view first_bytes);

// True for the names the listing considers: ending in ".png", in any case.
bool is_screenshot_name(std::string_view file_name);

// The PNG files of `instance`/screenshots, newest first (by name where two
// were taken at the same moment). Files that are not PNG pictures and
// symbolic links are left out; no folder lists nothing.
std::vector<ScreenshotEntry> list_screenshots(const std::filesystem::path& instance);

// Moves one listed screenshot to the desktop's trash. Fails with "Could not
// delete NAME: REASON" for a name the listing would not show.
Result<void> delete_screenshot(const std::filesystem::path& instance, std::string_view file_name);

}  // namespace emberwick::instance
