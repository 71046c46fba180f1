#pragma once
// NeoForge and Forge: the loader comes as an installer jar. Its
// install_profile.json lists the libraries the installation needs, the
// values its steps use ("data") and the steps themselves ("processors":
// small Java programs that patch the game's jar for the loader); the
// version document inside it is what the game then starts with, merged
// over the game's own version.
//
// Processors are programs from outside: they run as child processes with
// the game's Java, their output is captured, the files they claim to write
// are checked, and the installation is recorded only once every one of
// them has succeeded, so that a failed one is retried at the next launch.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "launcher/loaders/loader_install.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

// A library as installers and loader version documents list it.
struct InstallerLibrary {
  std::string name;
  // From `downloads.artifact`, when given; an empty `url` there marks a file
  // the installer carries or a processor makes, never a download.
  std::optional<std::string> path;
  std::optional<std::string> url;
  std::optional<std::string> sha1;
  // The repository of a library listed by name only.
  std::optional<std::string> repository;
};

struct Processor {
  // Maven coordinates of the processor's jar and of its class path.
  std::string jar;
  std::vector<std::string> classpath;
  std::vector<std::string> args;
  // Output file → its SHA-1, both still holding placeholders.
  std::vector<std::pair<std::string, std::string>> outputs;
  // Absent: every side.
  std::optional<std::vector<std::string>> sides;
};

struct InstallProfile {
  // The game version it installs for.
  std::string minecraft;
  // The installer entry holding the version document ("/version.json").
  std::string json;
  // Each data key's client value.
  std::map<std::string, std::string> data;
  std::vector<Processor> processors;
  std::vector<InstallerLibrary> libraries;
};

struct LoaderVersionDocument {
  std::string id;
  std::optional<std::string> inheritsFrom;
  std::string mainClass;
  std::vector<InstallerLibrary> libraries;
  std::vector<std::string> gameArguments;
  std::vector<std::string> jvmArguments;
};

// Why an install profile could not be used.
struct ProfileProblem {
  enum class Kind {
    // The profile of installers before processors ("install" and
    // "versionInfo"), which this launcher does not install.
    OldFormat,
    Unreadable,
  };
  Kind kind = Kind::Unreadable;
  std::string text;
};

std::expected<InstallProfile, ProfileProblem> parse_install_profile(std::string_view text);
Result<LoaderVersionDocument> parse_loader_version_document(std::string_view text);

// Whether a processor runs when installing for the player's game.
bool runs_on_client(const Processor& processor);

// The `Main-Class` a jar manifest names, continuation lines joined.
std::optional<std::string> manifest_main_class(std::string_view manifest);

// The values processor arguments are made of: name → text.
using ProcessorValues = std::map<std::string, std::string>;

// A data value as a processor sees it: "[coordinate]" → that library's
// path in `libraries`, "'text'" → the text, "/entry" → the file extracted
// from the installer into `work`, anything else as it stands.
Result<std::string> resolve_data_value(std::string_view value, const std::filesystem::path& libraries,
                                       const std::filesystem::path& work);

// One processor argument with every "{NAME}" replaced from `values`; an
// argument that is a bare "[coordinate]" is that library's path. A name
// that `values` lacks is an error.
Result<std::string> substitute_argument(std::string_view argument, const ProcessorValues& values,
                                        const std::filesystem::path& libraries);

// How a processor is named in messages: its jar's coordinate, and the task
// it was given when its arguments name one.
std::string processor_label(const Processor& processor);

// Forge installers with processors exist for game versions 1.13 and later;
// year-numbered versions are all later.
bool forge_installs_with_processors(std::string_view game_version);

// The installer's Maven coordinate for a NeoForge or Forge build.
// `version` may be the loader's own build ("47.1.0") or the repository's
// version ("1.20.1-47.1.0").
std::string installer_coordinate(Loader loader, std::string_view game_version, std::string_view version);

// The installation of a NeoForge or Forge loader. Fails for a Forge build
// whose installer is of the older format.
Result<std::unique_ptr<LoaderInstall>> make_installer_install(const LoaderTarget& target, const Endpoints& endpoints);

}  // namespace emberwick::launcher
