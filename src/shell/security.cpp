#include "shell/security.hpp"

namespace emberwick::shell {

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
