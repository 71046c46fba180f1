/*
 * Handles small test files and rewrites a modpack index so that its downloads come from a local
 * server. serve_index_files makes a body for each entry with mod_body, registers it with the
 * server, and writes the new URL and the body's digests back into the index. Call it before
 * make_mrpack, which dumps the index into the archive as it stands at that moment.
 */
#include "content_support.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/sha1.hpp"
#include "support/sha512.hpp"

namespace emberwick::testing {

namespace fs = std::filesystem;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // The error_code overloads report a missing folder through ec instead of throwing, so the loop
  // body is skipped and the answer is empty.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

nlohmann::json fixture_json(const std::string& relative) {
  std::ifstream in(fs::path(EMBERWICK_TEST_FIXTURES) / relative);
  if (!in) throw std::runtime_error("missing fixture " + relative);
  return nlohmann::json::parse(in);
}

std::string mod_body(const std::string& file_name) { return "jar bytes of " + file_name + "\n"; }

std::string percent_decode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A cut-off escape such as a trailing "%4" is copied as it stands, while "a%20b" becomes "a
    // b".
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> serve_index_files(HttpServer& server, nlohmann::json& index) {
  std::vector<std::string> mods;
  for (auto& entry : index.at("files")) {
    const std::string path = entry.at("path");
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string body = mod_body(name);
    for (auto& address : entry.at("downloads")) {
      std::string url = address;
      // Starts the search after "://", so the slash found is the one that begins the path.
      const auto host_end = url.find('/', url.find("://") + 3);
      const std::string url_path = url.substr(host_end);
      // The route is registered under the decoded path, while the rewritten address keeps its
      // escapes.
      server.serve(percent_decode(url_path), body);
      address = server.url(url_path);
    }
    entry["hashes"]["sha1"] = sha1_hex(body);
    entry["hashes"]["sha512"] = sha512_hex(body);
    if (path.starts_with("mods/")) mods.push_back(name);
  }
  return mods;
}

std::string make_mrpack(const nlohmann::json& index, const std::vector<ZipEntry>& others) {
  std::vector<ZipEntry> entries{{"modrinth.index.json", index.dump(2)}};
  entries.insert(entries.end(), others.begin(), others.end());
  return make_zip(entries);
}

}  // namespace emberwick::testing
