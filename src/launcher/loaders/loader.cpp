/*
 * Loader names are translated in both directions through one table, and a default build is picked
 * from a fetched list. Text must match a table key exactly, case included, to give a Loader; a
 * Loader is looked up in the same table for its key, its display name or its pack dependency.
 * Choosing a build relies on the order of the list that fetch_loader_versions returns.
 */
#include "launcher/loaders/loader.hpp"

#include <array>
#include <utility>

namespace emberwick::launcher {
namespace {

struct LoaderNames {
  Loader loader;
  std::string_view key;
  std::string_view display;
  std::string_view pack_dependency;
};

// The one table of every loader's names.
constexpr std::array<LoaderNames, 5> kNames{{
    {Loader::Vanilla, "vanilla", "Vanilla", ""},
    {Loader::Fabric, "fabric", "Fabric", "fabric-loader"},
    {Loader::Quilt, "quilt", "Quilt", "quilt-loader"},
    {Loader::Forge, "forge", "Forge", "forge"},
    {Loader::NeoForge, "neoforge", "NeoForge", "neoforge"},
}};

// A value with no row falls back to the first row, so the returned reference always points into
// the static table.
const LoaderNames& names_of(Loader loader) {
  for (const auto& names : kNames)
    if (names.loader == loader) return names;
  return kNames[0];
}

}  // namespace

std::optional<Loader> parse_loader(std::string_view name) {
  for (const auto& names : kNames)
    if (names.key == name) return names.loader;
  return std::nullopt;
}

std::string_view loader_key(Loader loader) { return names_of(loader).key; }

std::string_view loader_display_name(Loader loader) { return names_of(loader).display; }

std::optional<std::string_view> pack_dependency_key(Loader loader) {
  const auto key = names_of(loader).pack_dependency;
  // An empty entry means no dependency; callers get nullopt and never an empty key.
  if (key.empty()) return std::nullopt;
  return key;
}

Result<Loader> read_loader(std::string_view name) {
  if (auto loader = parse_loader(name)) return *loader;
  return fail("Unknown mod loader \"" + std::string(name) +
              "\" (choose vanilla, fabric, quilt, forge or neoforge)");
}

nlohmann::ordered_json LoaderVersion::to_json() const {
  nlohmann::ordered_json out;
  out["version"] = version;
  out["stable"] = stable;
  return out;
}

Result<std::string> preferred_loader_version(const Endpoints& endpoints, Loader loader,
                                             std::string_view game_version) {
  auto versions = fetch_loader_versions(endpoints, loader, game_version);
  if (!versions) return fail(versions.error());
  // The list is taken as newest first, so the first stable build wins even when a newer unstable
  // one stands before it.
  for (const auto& version : *versions)
    if (version.stable) return version.version;
  // With nothing stable the first entry is used. Vanilla's list is empty, so asking for a Vanilla
  // build ends in the failure below.
  if (!versions->empty()) return versions->front().version;
  return fail("No " + std::string(loader_display_name(loader)) + " build found for Minecraft " +
              std::string(game_version));
}

}  // namespace emberwick::launcher
