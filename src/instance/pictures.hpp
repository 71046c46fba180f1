#pragma once
// The pictures of an instance that the page shows through the shell's own
// scheme: screenshots, world icons and server icons. A request path names
// the instance and the picture; only those folders (and the server list) of
// an existing instance answer, only with PNG pictures, and nothing a path
// could reach outside them.
//
//   /instance/{id}/screenshots/{file}.png
//   /instance/{id}/worlds/{world folder}/icon.png
//   /instance/{id}/servers/{place in the server list}/icon.png

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace emberwick::instance {

struct PictureRoute {
  enum class Kind { Screenshot, WorldIcon, ServerIcon };
  Kind kind = Kind::Screenshot;
  std::string instance_id;
  // The screenshot's file name, the world's folder name, or the server's
  // place in the list in decimal.
  std::string name;

  bool operator==(const PictureRoute&) const = default;
};

// The route a request path names, when it is one of the forms above with
// plain names once %XX escapes are undone (no empty, ".", ".." or hidden
// component, no separator).
std::optional<PictureRoute> parse_picture_route(std::string_view request_path);

// The largest picture served; a screenshot of a very large monitor is a few
// tens of megabytes at most.
inline constexpr std::uint64_t kMaxPictureBytes = 64ull << 20;

// The PNG bytes of the picture under `instances` (the folder holding the
// instance folders), when the instance exists and the picture is a regular
// PNG file within the bound; none otherwise.
std::optional<std::string> read_picture(const std::filesystem::path& instances, const PictureRoute& route);

}  // namespace emberwick::instance
