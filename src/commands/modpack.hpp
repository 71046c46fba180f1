#pragma once
// Installing a Modrinth modpack (.mrpack) into an instance: its files, its
// override folders, and a record of what the pack asked for.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/command_table.hpp"
#include "launcher/loaders/loader.hpp"
#include "library/library.hpp"

namespace emberwick::commands {

struct ModpackMod {
  // The file name without its ".jar" endings.
  std::string name;
  std::string file_name;

  nlohmann::ordered_json to_json() const;
};

// `file_name` with every trailing ".jar" removed.
std::string mod_display_name(std::string file_name);

// The event that tells the page how far a pack's install has got. Its
// payload is a "download-progress" record (files done of files to place)
// with the instance's identifier added as `instance_id`, so that each card
// of the page hears only its own install.
inline constexpr std::string_view kModpackProgressEvent = "modpack-progress";


struct ModpackOptions {
  // Where progress goes; none is sent without it.
  EventSink* events = nullptr;
  // Downloads in flight at once.
  std::size_t max_in_flight = 50;
};

// Downloads the pack at `mrpack_url` and installs it into the instance:
// every file of its index (each checked against the index's digests; a file
// meant for servers only is left out), then the contents of its
// "overrides/" and "client-overrides/" folders, and finally the record of
// its dependencies. Answers the index's mods present in the mods folder at
// the end, in index order; a file none of whose addresses delivered it is
// left out silently.
Result<std::vector<ModpackMod>> install_modpack(const std::string& instance_id, const std::string& mrpack_url,
                                                const PlatformProfile& platform, const ModpackOptions& options = {});

// The build of `loader` that the pack installed into `instance_folder` asked
// for, when its record names a usable one.
std::optional<std::string> stored_loader_version(const std::filesystem::path& instance_folder,
                                                 launcher::Loader loader);

void register_modpack_commands(CommandTable& table);

}  // namespace emberwick::commands
