#include "commands/modpack.hpp"

#include <system_error>

#include "commands/modrinth.hpp"
#include "minecraft/paths.hpp"
#include "net/download.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "support/zip_member.hpp"

namespace emberwick::commands {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kModsPrefix = "mods/";

Result<std::string> fetch_pack(const std::string& url) {
  auto answer = net::Client().get(url);
  if (!answer)
    return fail(net::describe(answer.error(), {.failed = "Mrpack download failed: ",
                                               .unreadable = "Mrpack read failed: ",
                                               .refused = "Mrpack HTTP "}));
  if (!answer->ok()) return fail("Mrpack HTTP " + answer->status_text());
  return std::move(answer->body);
}

Result<nlohmann::json> read_index(const std::string& pack) {
  auto text = read_zip_member(pack, "modrinth.index.json");
  if (!text) {
    switch (text.error().kind) {
      case ZipMemberError::Kind::Open: return fail("Zip open failed: " + text.error().text);
      case ZipMemberError::Kind::Missing: return fail("modrinth.index.json not found in mrpack");
      case ZipMemberError::Kind::Read: break;
    }
    return fail("Index read failed: " + text.error().text);
  }
  if (!is_utf8(*text)) return fail("Index read failed: the index is not valid UTF-8 text");
  try {
    return nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Index parse failed: ") + e.what());
  }
}

// The text after the last "/" of an index path, when it can name a file in
// the mods folder. An empty, "." or ".." component would name the folder
// itself or its parent, so such an entry is not installed.
std::optional<std::string> mod_file_name(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  if (!is_plain_name(name)) return std::nullopt;
  return name;
}

// Tries the entry's addresses in order until one delivers the whole file
// (with the index's SHA-1, when it gives one) to `target`.
bool download_entry(const nlohmann::json& entry, const fs::path& target) {
  const auto downloads = entry.find("downloads");
  if (downloads == entry.end() || !downloads->is_array()) return false;
  const auto sha1 = modrinth::sha1_of(entry);
  for (const auto& address : *downloads) {
    if (!address.is_string()) continue;
    if (net::download_file({address.get<std::string>(), target, sha1})) return true;
  }
  return false;
}

}  // namespace

std::string mod_display_name(std::string file_name) {
  while (file_name.ends_with(".jar")) file_name.resize(file_name.size() - 4);
  return file_name;
}

nlohmann::ordered_json ModpackMod::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["file_name"] = file_name;
  return out;
}

Result<std::vector<ModpackMod>> install_modpack(const std::string& instance_id, const std::string& mrpack_url,
                                                const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  const fs::path mods = minecraft::get_instance_path(instance_id, platform) / "mods";
  std::error_code ec;
  fs::create_directories(mods, ec);
  if (ec) return fail("mkdir failed: " + describe(ec));

  auto pack = fetch_pack(mrpack_url);
  if (!pack) return fail(pack.error());
  auto index = read_index(*pack);
  if (!index) return fail(index.error());
  pack->clear();
  pack->shrink_to_fit();

  const auto files = index->is_object() ? index->find("files") : index->end();
  if (!index->is_object() || files == index->end() || !files->is_array()) return fail("No files in index");

  std::vector<ModpackMod> installed;
  for (const auto& entry : *files) {
    if (!entry.is_object()) continue;
    const auto path_member = entry.find("path");
    if (path_member == entry.end() || !path_member->is_string()) continue;
    const std::string& path = path_member->get_ref<const std::string&>();
    if (!path.starts_with(kModsPrefix)) continue;
    const auto file_name = mod_file_name(path);
    if (!file_name) continue;
    const fs::path target = mods / *file_name;
    if (path_exists(target) || download_entry(entry, target))
      installed.push_back({mod_display_name(*file_name), *file_name});
  }
  return installed;
}

void register_modpack_commands(CommandTable& table) {
  table.add({.name = "install_modpack",
             .kind = Kind::Async,
             .args = {{"instanceId", ArgType::String}, {"mrpackUrl", ArgType::String}},
             .body = [](const Args& a, Services& s) -> Result<nlohmann::ordered_json> {
               auto done = install_modpack(a.str("instanceId"), a.str("mrpackUrl"), s.platform);
               if (!done) return fail(done.error());
               nlohmann::ordered_json out = nlohmann::ordered_json::array();
               for (const auto& mod : *done) out.push_back(mod.to_json());
               return out;
             }});
}

}  // namespace emberwick::commands
