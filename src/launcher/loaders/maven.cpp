/*
 * Turns a library's coordinate into a file a launch can use. plan_maven_file maps it to a path
 * under the libraries folder, stops there when the jar exists, and otherwise works out the address
 * and the digest. A digest from the caller wins; without one the repository's own is fetched and
 * read. The charset code stands apart from this and turns an answer's body into UTF-8 for callers
 * that parse text.
 */
#include "launcher/loaders/maven.hpp"

#include <iconv.h>

#include <cerrno>

#include "launcher/download.hpp"
#include "launcher/version.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

// The charset parameter of a Content-Type value, if it names one.
std::optional<std::string> charset_of(const std::string& content_type) {
  // Walks the parameters after each ";". In text/html; Charset="ISO-8859-1" the name is compared
  // without regard to case and the quotes are dropped, which gives ISO-8859-1. An empty value does
  // not end the search.
  std::size_t start = content_type.find(';');
  while (start != std::string::npos) {
    const std::size_t end = content_type.find(';', start + 1);
    const std::string_view parameter =
        trim(std::string_view(content_type).substr(start + 1, end == std::string::npos ? end : end - start - 1));
    if (const auto equals = parameter.find('='); equals != std::string::npos) {
      if (ascii_lower(trim(parameter.substr(0, equals))) == "charset") {
        std::string value(trim(parameter.substr(equals + 1)));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
      }
    }
    start = end;
  }
  return std::nullopt;
}

Result<std::string> convert_to_utf8(const std::string& body, const std::string& charset) {
  iconv_t cd = ::iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return fail("unsupported charset " + emberwick::quoted(charset));
  // UTF-8 takes at most four bytes a character, so this leaves room for one iconv call to do the
  // whole conversion: a 3-byte body gets 28 bytes. Output that did not fit would come back as an
  // error, not as cut text.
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
  out.resize(out.size() - out_left);
  return out;
}

}  // namespace

std::optional<std::string> read_maven_sha1(std::string_view text) {
  const std::string_view trimmed = trim(text);
  // For a digest with nothing after it, find_first_of gives npos and substr keeps the whole text.
  const std::string_view word = trimmed.substr(0, trimmed.find_first_of(" \t\r\n"));
  if (auto sha1 = usable_sha1(word)) return ascii_lower(*sha1);
  return std::nullopt;
}

Result<std::string> decode_body_text(const std::string& body, const std::optional<std::string>& content_type) {
  const auto charset = content_type ? charset_of(*content_type) : std::nullopt;
  // Text taken as UTF-8 goes through lossy_utf8 and gives no error here. Any other charset can
  // fail, either because iconv does not know its name or because the bytes do not fit it.
  if (!charset) return lossy_utf8(body);
  const std::string name = ascii_lower(*charset);
  if (name == "utf-8" || name == "utf8") return lossy_utf8(body);
  return convert_to_utf8(body, *charset);
}

// A jar that cannot be checked is not trusted, or an error page saved in
// its place would pass for it.
Result<std::string> fetch_maven_sha1(const std::string& file_url) {
  const std::string url = file_url + ".sha1";
  auto answer = net::Client().get(url);
  if (!answer)
    return fail(net::describe(answer.error(), net::document_wording("Download failed " + url + ": ",
                                                                    "Read failed " + url + ": ", url)));
  // The status is judged before the body, so a refused answer is reported as such and not as a bad
  // digest.
  if (auto refused = net::refused_status(*answer, url)) return fail(*refused);
  auto sha1 = read_maven_sha1(answer->body);
  if (!sha1) return fail("Download failed " + url + ": the answer is not a SHA-1 digest");
  return *sha1;
}

std::string join_url(std::string base, std::string_view relative) {
  while (base.ends_with('/')) base.pop_back();
  // "a//" and "b" give "a/b"; a "/" at the start of relative is kept.
  return base + "/" + std::string(relative);
}

Result<LoaderFile> plan_maven_file(std::string_view coordinate, const std::string& repository,
                                   const std::optional<std::string>& sha1, const std::filesystem::path& libraries,
                                   std::string_view what) {
  const auto relative = maven_to_path(coordinate);
  if (!relative) return fail("Refused " + std::string(what) + " " + emberwick::quoted(std::string(coordinate)) +
                             ": it is not a Maven coordinate");
  const auto local = path_inside(libraries, *relative);
  if (!local)
    return fail("Refused " + std::string(what) + " " + emberwick::quoted(std::string(coordinate)) +
                ": its path leaves the libraries folder");
  // A jar already there is used as it is, whatever its size.
  LoaderFile file{*local, path_exists(*local), {}, {}, {}};
  // Returns before any request. url, sha1 and problem stay empty, so they say nothing about a file
  // that is present.
  if (file.present) return file;
  file.url = join_url(repository, *relative);
  if (sha1) {
    file.sha1 = *sha1;
  } else if (auto published = fetch_maven_sha1(file.url)) {
    file.sha1 = *published;
  } else {
    // The file is still returned, with its url but no digest, so one digest that cannot be had
    // does not stop the planning of the other libraries.
    file.problem = published.error();
  }
  return file;
}

}  // namespace emberwick::launcher
