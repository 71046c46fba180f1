#include "shell/security.hpp"

namespace emberwick::shell {

std::string content_security_policy() {
  return "default-src 'self'; "
         "script-src 'self' 'unsafe-eval'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' * data: blob:; "
         "media-src 'self' * data: blob:; "
         "connect-src 'self' * data: blob:; "
         "font-src 'self' data:; "
         "object-src 'none'; "
         "base-uri 'self'";
}

}  // namespace emberwick::shell
