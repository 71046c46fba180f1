#pragma once
// The Fabric launch profile: the loader's main class and the extra
// libraries it needs for one pair of game version and loader version.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"
#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

struct FabricLibrary {
  // A Maven coordinate.
  std::string name;
  // The Maven repository that holds it, when not the default one.
  std::optional<std::string> url;
  // The jar's SHA-1, when the profile gives one.
  std::optional<std::string> sha1;
};

struct FabricProfile {
  std::string mainClass;
  std::vector<FabricLibrary> libraries;
};

// The digest in a Maven repository's ".sha1" file: its first word, when
// that is 40 hexadecimal digits (some repositories add the file's name).
std::optional<std::string> read_maven_sha1(std::string_view text);

// Reads a launch profile; the error is the reader's text.
Result<FabricProfile> parse_fabric_profile(std::string_view text);

// The body of an answer as UTF-8 text, decoded from the charset its
// Content-Type names (UTF-8 when it names none). The error says why it
// could not be decoded.
Result<std::string> decode_body_text(const std::string& body, const std::optional<std::string>& content_type);

// One library jar of a profile: where it goes, and, when it is not there
// yet, where it comes from and the digest it must have.
struct FabricJar {
  std::filesystem::path local;
  bool present = false;
  std::string url;
  std::string sha1;
  // Why a jar not there cannot be fetched (its digest could not be found
  // out); it fails the launch only where the profile's order reaches it.
  std::string problem;
};

struct FabricFiles {
  std::string mainClass;
  // In profile order, which is class-path order.
  std::vector<FabricJar> jars;
};

// Fetches the profile for `game_version` and `loader_version` and works out
// each library's place in `libraries_folder` and, for a jar not there yet,
// its address and digest; fetches nothing else but digests a jar's
// profile leaves out.
Result<FabricFiles> plan_fabric_profile(const Endpoints& endpoints, const std::string& game_version,
                                        const std::string& loader_version,
                                        const std::filesystem::path& libraries_folder);

// Fetches the profile for `game_version` and `loader_version`, makes sure
// each of its libraries is in `libraries_folder` (a file already there is
// used as it is, whatever its size), appends them to `class_path` in
// profile order and replaces `main_class`. A library fetched now is checked
// against the profile's digest, or else against the one its repository
// publishes beside it. Reports step 4 of a launch.
Result<void> apply_fabric_profile(EventSink& events, const Endpoints& endpoints, const std::string& game_version,
                                  const std::string& loader_version, const std::filesystem::path& libraries_folder,
                                  std::vector<std::string>& class_path, std::string& main_class);

}  // namespace emberwick::launcher
