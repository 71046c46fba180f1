#pragma once
// A game version's own document: its main class, client jar, libraries with
// their platform rules, asset index and argument templates; which libraries
// this platform uses; and where Maven coordinates and document paths land on
// disk. Everything here works on data already in memory.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/profile.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

struct DownloadEntry {
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};

struct VersionDownloads {
  DownloadEntry client;
};

struct AssetIndexRef {
  // The index's name: the cached file is id + ".json".
  std::string id;
  std::string url;
  std::optional<std::uint64_t> totalSize;
  // The index document's digest, when the version document gives one as 40
  // hexadecimal digits; anything else there is ignored.
  std::optional<std::string> sha1;
};

struct Arguments {
  std::vector<nlohmann::json> game;
  std::vector<nlohmann::json> jvm;
};

struct LibraryArtifact {
  // Relative to the shared libraries folder, "/"-separated.
  std::string path;
  std::string url;
  std::string sha1;
  std::uint64_t size = 0;
};

struct LibraryDownloads {
  std::optional<LibraryArtifact> artifact;
  std::optional<std::map<std::string, LibraryArtifact>> classifiers;
};

struct OsRule {
  std::optional<std::string> name;
};

struct Rule {
  std::string action;
  std::optional<OsRule> os;
};

struct Library {
  std::string name;
  std::optional<LibraryDownloads> downloads;
  std::optional<std::vector<Rule>> rules;
  std::optional<std::map<std::string, std::string>> natives;
};

// The Java release a version is made for: the publisher's runtime component
// ("java-runtime-delta") and its major version (21).
struct JavaVersionRef {
  std::string component;
  std::uint32_t majorVersion = 0;
};

struct VersionDetail {
  std::string id;
  std::string mainClass;
  std::vector<Library> libraries;
  VersionDownloads downloads;
  AssetIndexRef assetIndex;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraftArguments;
  // Absent from documents older than the publisher's own runtimes.
  std::optional<JavaVersionRef> javaVersion;
};

// Reads a version document; the error is the reader's text.
Result<VersionDetail> parse_version_detail(std::string_view text);

// Reads the stored version document at `path`.
Result<VersionDetail> load_version_detail(const std::filesystem::path& path);

// Whether `platform` uses the library, by its rules.
bool library_allowed(const Library& library, const PlatformProfile& platform);

// The library's native-code jar for `platform`, if it has one.
std::optional<LibraryArtifact> native_classifier(const Library& library, const PlatformProfile& platform);

// A Maven coordinate "group:artifact:version[:classifier][@extension]" to
// its place in a repository: "group/as/folders/artifact/version/
// artifact-version[-classifier].extension" (the extension "jar" unless
// named).
std::optional<std::string> maven_to_path(std::string_view coordinate);

// "group:artifact[:classifier]": which library a coordinate names,
// whatever its version.
std::string library_key(std::string_view coordinate);

// `relative` as a path below `folder`, if it stays there: "/"-separated, not
// absolute, and no component empty, "." or "..". Paths taken from
// downloaded documents go through here before they touch the disk.
std::optional<std::filesystem::path> path_inside(const std::filesystem::path& folder, std::string_view relative);

// The digest to check a download against: `sha1` when it is 40 hexadecimal
// digits, else none.
std::optional<std::string> usable_sha1(std::string_view sha1);

}  // namespace emberwick::launcher
