/*
 * Reduces Java to one number, the major version, and picks an installation by comparing it. A
 * version document gives the needed number through java_need, and an installation's "release" text
 * gives its own through java_major_from_release, which hands the version part to java_major_of.
 * choose_java accepts equal numbers only; fall_back_java is for afterwards, when a download has
 * failed, and accepts higher ones.
 */
#include "launcher/java_choice.hpp"

#include <charconv>

namespace emberwick::launcher {
namespace {

// The leading decimal number of `text`, if it starts with one.
std::optional<std::uint32_t> leading_number(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text after the digits is ignored, but a number too large for 32 bits sets `error` and counts
  // as none.
  if (error != std::errc{} || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

JavaNeed java_need(const VersionDetail& detail, std::string game_version) {
  if (detail.javaVersion)
    return JavaNeed{detail.javaVersion->component, detail.javaVersion->majorVersion, std::move(game_version)};
  return JavaNeed{"jre-legacy", 8, std::move(game_version)};
}

JavaChoice choose_java(const JavaNeed& need, const std::optional<std::string>& java_path_setting,
                       const std::vector<InstalledJava>& found) {
  if (java_path_setting && !java_path_setting->empty()) return JavaChoice{std::filesystem::path(*java_path_setting)};
  for (const InstalledJava& java : found)
    if (java.major == need.major) return JavaChoice{java.program};
  return JavaChoice{std::nullopt};
}

Result<std::filesystem::path> fall_back_java(const JavaNeed& need, const std::vector<InstalledJava>& found,
                                             const std::string& download_error) {
  const InstalledJava* best = nullptr;
  // With 17 needed and 8, 25 and 21 found, this ends at 21. The strict comparison keeps the
  // earlier of two equal versions.
  for (const InstalledJava& java : found)
    if (java.major > need.major && (best == nullptr || java.major < best->major)) best = &java;
  if (best != nullptr) return best->program;
  return fail("Minecraft " + need.game_version + " needs Java " + std::to_string(need.major) +
              ". None was found and it could not be downloaded: " + download_error);
}

std::optional<std::uint32_t> java_major_of(std::string_view version) {
  auto first = leading_number(version);
  if (!first) return std::nullopt;
  // Up to Java 8 the version began with "1.", the major number second.
  if (*first == 1) {
    const auto dot = version.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    // "1.8.0_382" is cut to "8.0_382", which reads as 8.
    return leading_number(version.substr(dot + 1));
  }
  return first;
}

std::optional<std::uint32_t> java_major_from_release(std::string_view text) {
  constexpr std::string_view kKey = "JAVA_VERSION=";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    // Quotes come off after the trimming, since a trailing carriage return would hide the closing
    // one. The size test keeps a lone quote from counting as both ends.
    if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
    return java_major_of(line);
  }
  return std::nullopt;
}

}  // namespace emberwick::launcher
