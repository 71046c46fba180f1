#pragma once
// Reading a Modrinth modpack's index into plain records, and deciding where
// each of its files belongs in an instance folder. Nothing here touches the
// disk or the network.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.hpp"

namespace emberwick::content::mrpack {

// One element of the index's `files`.
struct IndexFile {
  // Where the pack wants the file, relative to the instance folder, exactly
  // as the index gives it.
  std::string path;
  // The string elements of `downloads`, in order.
  std::vector<std::string> downloads;
  // Lower-case digests, when the index gives well-formed ones.
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  // `env.client` is "unsupported": the file is for servers only.
  bool server_only = false;
};

struct Index {
  // The pack's own `name` and `versionId`, empty when absent.
  std::string name;
  std::string version_id;
  // The elements of `files` that are objects with a string `path`, in index order.
  std::vector<IndexFile> files;
  // The string members of `dependencies` ("minecraft", "fabric-loader", ...).
  std::vector<std::pair<std::string, std::string>> dependencies;

  // The value of dependency `name`, when the index names one.
  std::optional<std::string> dependency(std::string_view name) const;
};

// The records of a parsed index. Fails with "No files in index" when the
// document is not an object or its `files` is not an array.
Result<Index> read_index(const nlohmann::json& document);

// Where an index file goes inside the instance folder.
struct Placement {
  // Relative to the instance folder.
  std::filesystem::path relative;
  // A mod: it lands directly in the mods folder and is listed in the result.
  bool mod = false;
  // The mod's file name (mods only).
  std::string file_name;
};

// Files under "mods/" go straight into the mods folder under their last
// component, however deep the index puts them: the loaders look for mods
// in that folder only. Every other file keeps its path, which must stay
// inside the instance folder (relative, no empty, "." or ".." component).
// None when the file has no place there.
std::optional<Placement> place(std::string_view path);

// The folders of a pack archive whose contents are copied over the
// instance folder, in the order they are applied: the later one wins.
inline constexpr std::string_view kOverrideFolders[] = {"overrides/", "client-overrides/"};

// Folders whose existing files are the player's own and are never replaced
// by a pack.
inline constexpr std::string_view kKeptFolder = "saves";

// The path of archive member `member` relative to the instance folder, when
// it lies under `folder` (one of kOverrideFolders). The outer optional is
// empty for members outside that folder (and for the folder itself); the
// inner one is empty for a member whose path would leave the instance folder.
std::optional<std::optional<std::filesystem::path>> override_target(std::string_view member,
                                                                    std::string_view folder);

}  // namespace emberwick::content::mrpack
