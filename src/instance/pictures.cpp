#include "instance/pictures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::instance {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto slash = path.find('/');
    parts.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return parts;
}

// A name that stays where it is put: not empty, no separator, not "." or
// "..", and not hidden (the launcher's own staging folders are).
bool plain(std::string_view name) { return is_plain_name(name) && !name.starts_with('.'); }

// Reads a regular file (never through a link) of at most the bound.
std::optional<std::string> read_regular(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxPictureBytes)
    return std::nullopt;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n <= 0) return std::nullopt;
    got += static_cast<std::size_t>(n);
  }
  if (!bytes.starts_with(kPngMagic)) return std::nullopt;
  return bytes;
}

// A real folder, not a link to one elsewhere.
bool is_folder(const fs::path& folder) {
  struct stat st;
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder of an existing instance: one holding its record.
bool is_instance(const fs::path& folder) {
  struct stat st;
  return is_folder(folder) && ::lstat((folder / "instance.json").c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<PictureRoute> parse_picture_route(std::string_view request_path) {
  constexpr std::string_view prefix = "/instance/";
  if (!request_path.starts_with(prefix)) return std::nullopt;
  const auto parts = components(request_path.substr(prefix.size()));
  for (const auto part : parts)
    if (!plain(part)) return std::nullopt;
  if (parts.size() == 3 && parts[1] == "screenshots" && parts[2].ends_with(".png"))
    return PictureRoute{PictureRoute::Kind::Screenshot, std::string(parts[0]), std::string(parts[2])};
  if (parts.size() == 4 && parts[1] == "worlds" && parts[3] == "icon.png")
    return PictureRoute{PictureRoute::Kind::WorldIcon, std::string(parts[0]), std::string(parts[2])};
  return std::nullopt;
}

std::optional<std::string> read_picture(const fs::path& instances, const PictureRoute& route) {
  const fs::path instance = instances / route.instance_id;
  if (!is_instance(instance)) return std::nullopt;
  switch (route.kind) {
    case PictureRoute::Kind::Screenshot:
      if (!is_folder(instance / "screenshots")) return std::nullopt;
      return read_regular(instance / "screenshots" / route.name);
    case PictureRoute::Kind::WorldIcon:
      if (!is_folder(instance / "saves") || !is_folder(instance / "saves" / route.name)) return std::nullopt;
      return read_regular(instance / "saves" / route.name / "icon.png");
  }
  return std::nullopt;
}

}  // namespace emberwick::instance
