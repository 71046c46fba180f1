#include "content/mod_download.hpp"

#include <sys/stat.h>

#include <system_error>

#include "minecraft/paths.hpp"
#include "net/download.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::content {
namespace {

namespace fs = std::filesystem;

// Downloads `url` into the instance's `folder` under `filename`. The body
// goes through a temporary file, so a failed download leaves any earlier
// file of that name as it was.
Result<ModDownloadResult> download_into(const std::string& instance_id, const char* folder, const std::string& url,
                                        const std::string& filename, const PlatformProfile& platform) {
  if (auto ok = check_instance_id(instance_id); !ok) return fail(ok.error());
  if (auto ok = check_file_name(filename); !ok) return fail(ok.error());
  const fs::path dir = minecraft::get_instance_path(instance_id, platform) / folder;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(std::string("Failed to create ") + folder + " dir: " + describe(ec));

  const fs::path target = dir / filename;
  const auto downloaded = net::download_file({url, target, std::nullopt});
  if (!downloaded) return fail(net::describe(downloaded.error()));
  // The file was renamed into place whole, so its size is the body's.
  struct stat st;
  const unsigned long long size = ::lstat(target.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
  return ModDownloadResult{path_text(target), "Downloaded " + filename + " (" + std::to_string(size) + " bytes)"};
}

}  // namespace

nlohmann::ordered_json ModDownloadResult::to_json() const {
  nlohmann::ordered_json out;
  out["success"] = true;
  out["path"] = path;
  out["message"] = message;
  return out;
}

Result<ModDownloadResult> download_mod(const std::string& instance_id, const std::string& url,
                                       const std::string& filename, const PlatformProfile& platform) {
  return download_into(instance_id, "mods", url, filename, platform);
}

Result<ModDownloadResult> download_resource_pack(const std::string& instance_id, const std::string& url,
                                                 const std::string& filename, const PlatformProfile& platform) {
  return download_into(instance_id, "resourcepacks", url, filename, platform);
}

}  // namespace emberwick::content
