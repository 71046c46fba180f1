#include "shell/security.hpp"

namespace emberwick::shell {
namespace {

// "scheme://authority" of an absolute address; empty when it has none.
std::string_view origin_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, authority_end);
}

}  // namespace

bool is_own_page(std::string_view url, std::string_view start_url) {
  const std::string_view own = origin_of(start_url);
  return !own.empty() && origin_of(url) == own;
}

std::string content_security_policy(bool automation) {
  // WebDriver evaluates its scripts as functions built from text, which
  // only 'unsafe-eval' permits; the program allows it only when started for
  // automation.
  return std::string("default-src 'self'; ") +
         (automation ? "script-src 'self' 'unsafe-eval'; " : "script-src 'self'; ") +
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' * data: blob:; "
         "media-src 'self' * data: blob:; "
         "connect-src 'self' * data: blob:; "
         "font-src 'self' data:; "
         "object-src 'none'; "
         "base-uri 'self'";
}

}  // namespace emberwick::shell
