#pragma once
// Loader files come from Maven repositories: a library is named by its
// coordinate, lives at a path the coordinate gives, and its digest is
// published beside it as a ".sha1" file.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/loaders/loader_install.hpp"
#include "support/result.hpp"

namespace emberwick::launcher {

// The digest in a Maven repository's ".sha1" file: its first word, when
// that is 40 hexadecimal digits (some repositories add the file's name).
std::optional<std::string> read_maven_sha1(std::string_view text);

// The body of an answer as UTF-8 text, decoded from the charset its
// Content-Type names (UTF-8 when it names none). The error says why it
// could not be decoded.
Result<std::string> decode_body_text(const std::string& body, const std::optional<std::string>& content_type);

// The digest published at `file_url` + ".sha1". The error is the message a
// launch gives.
Result<std::string> fetch_maven_sha1(const std::string& file_url);

// `base` with exactly one "/" after it and then `relative`.
std::string join_url(std::string base, std::string_view relative);

// The library `coordinate` in `libraries`, fetched, when missing, from
// `repository` and checked against `sha1` or else the digest the repository
// publishes. `what` names the loader in the refusal of a coordinate whose
// path would leave the folder ("Fabric library"). Fails for a coordinate
// that names no file.
Result<LoaderFile> plan_maven_file(std::string_view coordinate, const std::string& repository,
                                   const std::optional<std::string>& sha1, const std::filesystem::path& libraries,
                                   std::string_view what);

}  // namespace emberwick::launcher
