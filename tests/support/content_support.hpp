#pragma once
// Helpers for the content-installer tests: reading and writing small files,
// real modpack indexes served from a loopback server, and .mrpack archives.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_server.hpp"
#include "zip_builder.hpp"

namespace emberwick::testing {

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// Names in `folder`, sorted; empty when it does not exist.
std::vector<std::string> folder_names(const std::filesystem::path& folder);

// A document from tests/fixtures, parsed.
nlohmann::json fixture_json(const std::string& relative);

// The body served for a mod file: its name and a filler, so that every
// file's SHA-1 differs.
std::string mod_body(const std::string& file_name);

// Points every download address of `index` at `server`, keeping each
// address's path, serves a body for each (mod_body of the path's last
// component) and sets each entry's `hashes.sha1` and `hashes.sha512` to that
// body's digests.
// Answers the file names the index places under "mods/", in index order.
std::vector<std::string> serve_index_files(HttpServer& server, nlohmann::json& index);

// A .mrpack: `index` as modrinth.index.json plus `others`, in that order.
std::string make_mrpack(const nlohmann::json& index, const std::vector<ZipEntry>& others = {});

// `text` with its percent escapes decoded, as the server sees a path.
std::string percent_decode(const std::string& text);

}  // namespace emberwick::testing
