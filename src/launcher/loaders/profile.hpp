#pragma once
// Fabric and Quilt: the loader's meta service gives one launch profile per
// pair of game version and loader version (its main class, the libraries
// it adds with the Maven repository of each, and arguments to append). No
// program runs: the profile's libraries are the whole installation.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/loaders/loader_install.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

struct ProfileLibrary {
  // A Maven coordinate.
  std::string name;
  // The Maven repository that holds it, when not the loader's own.
  std::optional<std::string> url;
  // The jar's SHA-1, when the profile gives one.
  std::optional<std::string> sha1;
};

struct LaunchProfile {
  std::string mainClass;
  std::vector<ProfileLibrary> libraries;
  // The plain strings of `arguments.game` and `arguments.jvm`.
  std::vector<std::string> gameArguments;
  std::vector<std::string> jvmArguments;
};

// Reads a launch profile; the error is the reader's text.
Result<LaunchProfile> parse_launch_profile(std::string_view text);

// The installation of a Fabric or Quilt loader (`target.loader` says which).
std::unique_ptr<LoaderInstall> make_profile_install(const LoaderTarget& target, const Endpoints& endpoints);

}  // namespace emberwick::launcher
