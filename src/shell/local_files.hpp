#pragma once
// Files of the player's own that the page may show (pictures in an
// instance's folders), served by the shell's own scheme beside the
// interface's embedded files. The shell knows nothing of instances: the
// program hands it one function that answers a request path or refuses it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace emberwick::shell {

struct LocalFile {
  std::string bytes;
  std::string mime_type;
};

// Request paths under this prefix go to the local files; every other path
// is an interface file.
inline constexpr std::string_view kLocalFilesPrefix = "/instance/";

// The file for a request path under kLocalFilesPrefix, or none (404).
using LocalFiles = std::function<std::optional<LocalFile>(std::string_view request_path)>;

}  // namespace emberwick::shell
