/*
 * Turns a game version and a loader version into the main class and library jars that a Fabric
 * launch adds. plan_fabric_profile fetches the profile, decodes and parses it, then gives each
 * library a local path and, if the jar is absent, an address and a digest. apply_fabric_profile
 * runs that plan first, then walks the jars in order, downloading what is absent and extending the
 * class path. Errors travel back as text in Result, except a digest that cannot be found, which is
 * stored in the jar's entry until the walk gets there.
 */
#include "launcher/fabric.hpp"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "launcher/download.hpp"
#include "support/json_read.hpp"
#include "launcher/version.hpp"
#include "minecraft/catalogue.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

using json_read::Node;

// A digest that usable_sha1 turns down leaves the field empty, so library_sha1 later asks the
// repository, just as when the profile gives none.
FabricProfile read_profile(const Node& root) {
  FabricProfile profile;
  profile.mainClass = root.at("mainClass").string();
  root.at("libraries").elements([&](const Node& node) {
    FabricLibrary library{node.at("name").string(), std::nullopt, std::nullopt};
    if (auto url = node.optional("url")) library.url = url->string();
    if (auto sha1 = node.optional("sha1")) library.sha1 = usable_sha1(sha1->string());
    profile.libraries.push_back(std::move(library));
  });
  return profile;
}

// The charset parameter of a Content-Type value, if it names one.
std::optional<std::string> charset_of(const std::string& content_type) {
  // Starting at the first semicolon skips the media type itself. For `text/plain;
  // Charset="latin1"` the parameter is `Charset="latin1"`; its name matches after lower-casing,
  // and the value loses its quotes to give latin1.
  std::size_t start = content_type.find(';');
  while (start != std::string::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    const std::string_view parameter =
        trim(std::string_view(content_type).substr(start + 1, end == std::string::npos ? end : end - start - 1));
    if (const auto equals = parameter.find('='); equals != std::string::npos) {
      if (ascii_lower(trim(parameter.substr(0, equals))) == "charset") {
        std::string value(trim(parameter.substr(equals + 1)));
        // The size check keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
      }
    }
    // After the last parameter this is npos, which ends the loop.
    start = end;
  }
  return std::nullopt;
}

Result<std::string> convert_to_utf8(const std::string& body, const std::string& charset) {
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail("unsupported charset " + emberwick::quoted(charset));
  // The whole body is converted in one call, so the buffer must hold the full result from the
  // start: a 10-byte body gets 56 bytes.
  std::string out(body.size() * 4 + 16, '\0');
  char* in_ptr = const_cast<char*>(body.data());
  std::size_t in_left = body.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  // Saved before iconv_close, which may overwrite errno.
  const int err = errno;
  ::iconv_close(cd);
  if (done == static_cast<std::size_t>(-1))
    return fail("the body is not valid " + charset + " text (" + describe_errno(err) + ")");
  // iconv lowers out_left by each byte it writes, so the difference is the length of the text, and
  // the unused zero bytes are cut off.
  out.resize(out.size() - out_left);
  return out;
}

// The digest a fresh library jar must have: the profile's, else the one
// published at the jar's address + ".sha1". A jar that cannot be checked is
// not trusted, or an error page saved in its place would pass for it.
Result<std::string> library_sha1(const FabricLibrary& library, const std::string& jar_url) {
  if (library.sha1) return *library.sha1;
  const std::string url = jar_url + ".sha1";
  auto answer = net::Client().get(url);
  if (!answer)
    return fail(net::describe(answer.error(), net::document_wording("Download failed " + url + ": ",
                                                                    "Read failed " + url + ": ", url)));
  // A completed request can still carry a refusal status, and its body must not be read as a
  // digest.
  if (auto refused = net::refused_status(*answer, url)) return fail(*refused);
  auto sha1 = read_maven_sha1(answer->body);
  if (!sha1) return fail("Download failed " + url + ": the answer is not a SHA-1 digest");
  return *sha1;
}

}  // namespace

std::optional<std::string> read_maven_sha1(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // With no blank after the digest, find_first_of gives npos and substr keeps the whole text.
  const std::string_view word = trimmed.substr(0, trimmed.find_first_of(" \t\r\n"));
  if (auto sha1 = usable_sha1(word)) return ascii_lower(*sha1);
  return std::nullopt;
}

Result<FabricProfile> parse_fabric_profile(std::string_view text) {
  return json_read::read_document(text, read_profile);
}

Result<std::string> decode_body_text(const std::string& body, const std::optional<std::string>& content_type) {
  const auto charset = content_type ? charset_of(*content_type) : std::nullopt;
  if (!charset) return lossy_utf8(body);
  // Lower-cased for the comparison only; iconv_open gets the name as the server spelled it.
  const std::string name = ascii_lower(*charset);
  if (name == "utf-8" || name == "utf8") return lossy_utf8(body);
  return convert_to_utf8(body, *charset);
}

Result<FabricFiles> plan_fabric_profile(const Endpoints& endpoints, const std::string& game_version,
                                        const std::string& loader_version,
                                        const std::filesystem::path& libraries_folder) {
  const std::string address = endpoints.fabric_meta + "/v2/versions/loader/" + minecraft::path_segment(game_version) +
                              "/" + minecraft::path_segment(loader_version) + "/profile/json";
  auto answer = net::Client().get(address);
  if (!answer)
    return fail(net::describe(answer.error(), net::document_wording("Fabric profile fetch failed: ",
                                                                    "Fabric profile read failed: ", address)));
  if (auto refused = net::refused_status(*answer, address)) return fail(*refused);
  auto text = decode_body_text(answer->body, answer->header("Content-Type"));
  if (!text) return fail("Fabric profile read failed: " + text.error());
  auto profile = parse_fabric_profile(*text);
  if (!profile) return fail("Fabric profile parse failed: " + profile.error());

  FabricFiles files{profile->mainClass, {}};
  for (const FabricLibrary& library : profile->libraries) {
    const auto relative = maven_to_path(library.name);
    // A name that maven_to_path cannot turn into a path is left out of the plan without an error.
    if (!relative) continue;
    // The name comes from the fetched profile, so the path built from it is checked before
    // anything is looked up or written there.
    const auto local = path_inside(libraries_folder, *relative);
    if (!local)
      return fail("Refused Fabric library " + emberwick::quoted(library.name) + ": its path leaves the libraries folder");
    FabricJar jar{*local, path_exists(*local), {}, {}, {}};
    if (!jar.present) {
      // Trailing slashes are dropped so that exactly one separates base and path: `repo//` and
      // `a/b.jar` give `repo/a/b.jar`.
      std::string base = library.url ? *library.url : endpoints.fabric_maven;
      while (base.ends_with('/')) base.pop_back();
      jar.url = base + "/" + *relative;
      if (auto sha1 = library_sha1(library, jar.url))
        jar.sha1 = *sha1;
      else
        jar.problem = sha1.error();
    }
    files.jars.push_back(std::move(jar));
  }
  return files;
}

Result<void> apply_fabric_profile(EventSink& events, const Endpoints& endpoints, const std::string& game_version,
                                  const std::string& loader_version, const std::filesystem::path& libraries_folder,
                                  std::vector<std::string>& class_path, std::string& main_class) {
  emit_progress(events, LaunchStep::FabricLoader, "Downloading Fabric loader...");
  auto files = plan_fabric_profile(endpoints, game_version, loader_version, libraries_folder);
  if (!files) return fail(files.error());
  // Set before any jar is handled, so a later failure returns with main_class already replaced and
  // class_path holding the jars that came before it.
  main_class = files->mainClass;
  for (const FabricJar& jar : files->jars) {
    if (!jar.problem.empty()) return fail(jar.problem);
    // A present jar has an empty url and sha1 in the plan, so download_file must not be called for
    // it.
    if (!jar.present)
      if (auto fetched = download_file(jar.url, jar.local, jar.sha1); !fetched) return fail(fetched.error());
    class_path.push_back(path_text(jar.local));
  }
  return {};
}

}  // namespace emberwick::launcher
