#pragma once
// Reading the loader services' lists of builds. Each service publishes its
// list in its own shape (a JSON array for Quilt, Maven metadata for NeoForge
// and Forge, with Forge's promoted builds in a JSON document beside it); the
// functions here turn one answer into plain records, so the rules can be
// tested without a network. fetch_loader_versions (loader.hpp) asks the
// services and applies them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/loaders/loader.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

// The largest Maven metadata document read. The busiest artifact's list is a
// few hundred kilobytes; anything far beyond that is not a version list.
inline constexpr std::size_t kMaxMavenMetadataBytes = 8 * 1024 * 1024;

// The texts of the <version> elements inside <metadata><versioning><versions>,
// trimmed, in document order. Comments, processing instructions (the XML
// declaration) and whitespace are passed over; a document whose root is not
// <metadata>, that has no <versions> list, whose elements do not close in
// order or that is larger than kMaxMavenMetadataBytes is refused with the
// reason.
Result<std::vector<std::string>> parse_maven_versions(std::string_view xml);

// Orders two version texts component by component, numbers as numbers:
// negative when `a` is older, positive when newer, 0 when they read the same.
// A component of letters after the common part marks a pre-release
// ("21.0.0-beta" is older than "21.0.0"), one of digits a later build.
int compare_loader_versions(std::string_view a, std::string_view b);

// Sorts newest first; builds that read the same keep their order.
void sort_newest_first(std::vector<LoaderVersion>& versions);

// The game version a NeoForge build is made for: "21.1.77" is for "1.21.1",
// "21.0.3" for "1.21", and from the year-numbered game versions on,
// "26.1.0.3-beta" for "26.1". None when the text is not such a build number.
std::optional<std::string> neoforge_game_version(std::string_view neoforge_version);

// The game version whose NeoForge builds live in the project's first
// artifact, named like Forge's ("1.20.1-47.1.106").
inline constexpr std::string_view kNeoForgeLegacyGameVersion = "1.20.1";

// The NeoForge builds for `game_version` among the listed ones of the
// artifact that holds them, newest first.
std::vector<LoaderVersion> neoforge_versions_for(const std::vector<std::string>& listed, std::string_view game_version);

// Forge's recommended build for `game_version` from its promotions document
// ("47.1.0"), none when nothing is promoted as recommended for it.
Result<std::optional<std::string>> parse_forge_recommended(std::string_view promotions, std::string_view game_version);

// The Forge builds for `game_version` among the listed ones ("1.20.1-47.1.0"),
// newest first, the recommended one marked stable.
std::vector<LoaderVersion> forge_versions_for(const std::vector<std::string>& listed, std::string_view game_version,
                                              const std::optional<std::string>& recommended);

// Whether Quilt calls a loader build stable: its list says nothing of it,
// so the version's own pre-release marks decide.
bool quilt_version_is_stable(std::string_view version);

// Reads Quilt's loader list for one game version, in the order served,
// leaving out the elements that name no loader version.
Result<std::vector<LoaderVersion>> parse_quilt_loader_versions(std::string_view text);

}  // namespace emberwick::launcher
