#pragma once
// The content security policy the interface is served with.

#include <string>
#include <string_view>

namespace emberwick::shell {

// Scripts only from the launcher's own files, so an injected inline script
// or one from another host cannot reach the command surface. Pictures, data
// (fetch) and media may come from any host, as the pages read several web
// services directly; inline styles stay allowed.
std::string content_security_policy(bool automation = false);

// Whether `url` belongs to the same site (scheme, host and port) as the
// launcher's first page `start_url`. Only such pages may call the command
// surface or take over the window; any other address a link leads to opens
// in the system's browser instead.
bool is_own_page(std::string_view url, std::string_view start_url);

}  // namespace emberwick::shell
