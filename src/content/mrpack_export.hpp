#pragma once
// Writing an instance out as a Modrinth modpack (.mrpack) that another
// launcher, or this one, can install: the mods the catalogue knows travel as
// download addresses with their digests, everything else the player chose
// travels inside the archive under "overrides/".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "library/library.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::content {

// Names in `include` that stand for parts of the mods folder rather than a
// top-level entry: the mods the catalogue does not know, and the mods that
// are switched off. Neither goes into a pack unless the player asks.
inline constexpr std::string_view kUnknownModsEntry = "mods";
inline constexpr std::string_view kDisabledModsEntry = "disabled-mods";

// What the player asked to export.
struct ExportRequest {
  std::string instance_id;
  // Where the finished archive goes.
  std::filesystem::path path;
  std::string name;
  std::string version_id;
  // Top-level names of the instance folder to carry under "overrides/",
  // plus the two entries above.
  std::vector<std::string> include;
};

struct MrpackExport {
  std::filesystem::path path;
  // Index entries (mods the catalogue serves) and archive members under
  // "overrides/".
  std::size_t files = 0;
  std::size_t overrides = 0;
  std::uint64_t size_bytes = 0;

  nlohmann::ordered_json to_json() const;
};

// One entry the Export dialog offers.
struct ExportCandidate {
  std::string name;
  bool folder = false;
  // Regular files only, symbolic links not followed.
  std::uint64_t size_bytes = 0;

  nlohmann::ordered_json to_json() const;
};

// Whether a top-level entry of an instance folder stays out of every pack:
// what the game writes for itself (logs, crash reports, natives), the
// launcher's own files, and hidden staging folders.
bool never_exported(std::string_view name);

// Refuses an `include` entry that is not one plain top-level name.
Result<void> check_include_name(std::string_view name);

// The index's `env` value for a side as the catalogue describes a project:
// "required", "optional" and "unsupported" pass through; anything else
// ("unknown") counts as required, so the file is never wrongly left out.
std::string pack_env_side(std::string_view catalogue_side);

// The index's `dependencies` for an instance: the game version, and the
// loader with its version when the instance has one. Fails when the loader
// has no recorded version, which a pack must name.
Result<nlohmann::ordered_json> pack_dependencies(const library::InstanceRecord& record);

// Writes the archive. Its mods are looked up in the catalogue in one request
// (with one more for their projects' sides); an unreachable catalogue fails
// the export rather than carrying every mod as an override. The archive is
// written beside `request.path` and renamed into place, so a failure leaves
// nothing behind.
Result<MrpackExport> export_mrpack(library::Library& library, const Endpoints& endpoints,
                                   const ExportRequest& request);

// The top-level entries of the instance folder an export may include, by
// name: "mods" when the mods folder holds a mod file the game loads, and
// "disabled-mods" when it holds one switched off.
Result<std::vector<ExportCandidate>> list_export_candidates(library::Library& library,
                                                            const std::string& instance_id);

}  // namespace emberwick::content
