#pragma once
// The content security policy the interface is served with.

#include <string>

namespace emberwick::shell {

// Scripts only from the launcher's own files, so an injected inline script
// or one from another host cannot reach the command surface. Pictures, data
// (fetch) and media may come from any host, as the pages read several web
// services directly; inline styles stay allowed.
std::string content_security_policy(bool automation = false);

}  // namespace emberwick::shell
