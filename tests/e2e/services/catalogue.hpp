#pragma once
// The Modrinth catalogue of the end-to-end suite: searches over a small set
// of mods and modpacks, their version lists, and their files (the mods'
// jars, the packs' archives and every file a pack's index names) on the
// file host.

#include "support/http_server.hpp"

namespace emberwick::e2e {

// Serves the catalogue on `api` and its files on `files`. Besides the
// catalogue's own paths, `api` answers:
//   GET  /e2e/requests  the catalogue reads so far, oldest first, as a JSON
//                       list of {path, params, user_agent}
//   POST /e2e/reset     forgets them
//   POST /e2e/latency   holds every later request as many milliseconds as
//                       the body says
// `api` must record its requests.
void serve_catalogue(testing::HttpServer& api, testing::HttpServer& files);

}  // namespace emberwick::e2e
