#pragma once
// The mod loaders a game can start with. A loader's name arrives as text
// from the page, a script or an instance file; it is read into a `Loader`
// once, where it comes in, and everything below that works with the value.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

enum class Loader { Vanilla, Fabric, Quilt, Forge, NeoForge };

// "vanilla", "fabric", "quilt", "forge" or "neoforge"; nothing else.
std::optional<Loader> parse_loader(std::string_view name);

// The loader's name as records and the page write it ("neoforge").
std::string_view loader_key(Loader loader);

// The loader's name as players read it ("NeoForge").
std::string_view loader_display_name(Loader loader);

// The loader's key among a modpack index's dependencies ("fabric-loader",
// "quilt-loader", "forge", "neoforge"); none for the plain game.
std::optional<std::string_view> pack_dependency_key(Loader loader);

// Reads a loader name where it comes in; the error is the message a player
// reads.
Result<Loader> read_loader(std::string_view name);

// One build of a loader a player can choose.
struct LoaderVersion {
  std::string version;
  // A build its makers call stable (Forge: "recommended").
  bool stable = false;

  nlohmann::ordered_json to_json() const;
};

// The builds of `loader` made for `game_version`, newest first. The plain
// game has none. A failing read names the service and says why.
Result<std::vector<LoaderVersion>> fetch_loader_versions(const Endpoints& endpoints, Loader loader,
                                                         std::string_view game_version);

// The build a launch uses when the instance names none: the newest stable
// one, else the newest. Fails when there is no build for `game_version`.
Result<std::string> preferred_loader_version(const Endpoints& endpoints, Loader loader,
                                             std::string_view game_version);

}  // namespace emberwick::launcher
