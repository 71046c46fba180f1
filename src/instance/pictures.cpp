#include "instance/pictures.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "instance/servers.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace emberwick::instance {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPngMagic = "\x89PNG\r\n\x1a\n";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One path component as the page wrote it, with its %XX escapes undone
// (names with spaces are common). None for a broken escape.
std::optional<std::string> decoded(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] != '%') {
      out += part[i];
      continue;
    }
    if (i + 2 >= part.size()) return std::nullopt;
    const int high = hex_value(part[i + 1]);
    const int low = hex_value(part[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

// The decoded components between the slashes; none when one cannot be
// decoded. Splitting comes first, so an escaped "/" stays inside its
// component, where the plain-name check refuses it.
std::optional<std::vector<std::string>> components(std::string_view path) {
  std::vector<std::string> parts;
  for (;;) {
    const auto slash = path.find('/');
    auto part = decoded(path.substr(0, slash));
    if (!part) return std::nullopt;
    parts.push_back(std::move(*part));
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
  if (!parts) return std::nullopt;
  for (const auto& part : *parts)
    if (!plain(part)) return std::nullopt;
  const auto& p = *parts;
  if (p.size() == 3 && p[1] == "screenshots" && p[2].ends_with(".png"))
    return PictureRoute{PictureRoute::Kind::Screenshot, p[0], p[2]};
  if (p.size() == 4 && p[1] == "worlds" && p[3] == "icon.png") return PictureRoute{PictureRoute::Kind::WorldIcon, p[0], p[2]};
  if (p.size() == 4 && p[1] == "servers" && p[3] == "icon.png" && p[2].size() <= 6 &&
      p[2].find_first_not_of("0123456789") == std::string::npos)
    return PictureRoute{PictureRoute::Kind::ServerIcon, p[0], p[2]};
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
    case PictureRoute::Kind::ServerIcon: {
      // The server list keeps each icon inside itself; only a PNG comes out.
      auto icon = server_icon(instance, static_cast<std::size_t>(std::stoul(route.name)));
      if (!icon) return std::nullopt;
      return std::move(*icon);
    }
  }
  return std::nullopt;
}

}  // namespace emberwick::instance
