#pragma once
// Making a new instance from something another launcher made: a Modrinth
// modpack archive on disk, or the instance folder of Prism Launcher or
// MultiMC. Either way the new folder is filled first and the record is
// written last, so a failed import is never listed; the folder goes again.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "content/mrpack.hpp"
#include "core/event_sink.hpp"
#include "library/library.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::content {

// The game and loader a new instance runs.
struct ImportTarget {
  std::string version;
  std::string loader = "vanilla";
  std::optional<std::string> loader_version;
};

// What a pack index asks for: "minecraft" is the game version, and
// "fabric-loader", "quilt-loader", "forge" or "neoforge" the loader. A
// dependency on anything else is refused by name, as is an index without a
// game version or with two loaders.
Result<ImportTarget> pack_import_target(const mrpack::Index& index);

// The `name=` of an instance.cfg (an INI file whose keys may sit under
// [General] or before any section); none when it has none or it is blank.
std::optional<std::string> instance_cfg_name(std::string_view text);

// What an mmc-pack.json's components ask for. The game (`net.minecraft`)
// is required; the loaders Emberwick runs are taken, with the libraries
// that come along with them; any other component refuses the import,
// named as the file names it.
Result<ImportTarget> mmc_pack_target(const nlohmann::json& document);

struct ImportOptions {
  // Where the pack install's progress goes (the new instance's id names it).
  EventSink* events = nullptr;
};

// A new instance from the .mrpack at `pack`: its index decides the game and
// loader, its files and overrides are installed into a new folder, and the
// record lists the mods found in that folder. The pack is recorded as the
// catalogue's when the catalogue knows the archive by its digest.
Result<library::InstanceRecord> import_mrpack(library::Library& library, const Endpoints& endpoints,
                                              const std::filesystem::path& pack, const ImportOptions& options = {});

// A new instance from a Prism Launcher or MultiMC instance folder: its name
// and components, and from its game folder the mods, configuration, worlds,
// resource and shader packs, options and server list. Symbolic links are
// never followed, and nothing outside `folder` is read.
Result<library::InstanceRecord> import_instance(library::Library& library, const std::filesystem::path& folder);

}  // namespace emberwick::content
