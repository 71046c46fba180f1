#pragma once
// The player services of the end-to-end suite's skin flows: body pictures,
// the preset skin templates, other players' profiles with their skins, and a
// record of the skins uploaded to the Minecraft services.

#include "support/fake_auth.hpp"
#include "support/http_server.hpp"

namespace emberwick::e2e {

// Serves on `players`, each under the path the real service uses:
//   /body/{name}/{size}            a body picture; none for "Quiet_Fox"
//   /SkinTemplates/{name}.png      the six preset skins
//   /mojang/v2/user/{name}         "Ash_Wren" (slim) and "Quiet_Fox"
//                                  (classic); any other name is not found
//   /skins/{file}                  those two players' skins
// and on `auth`'s server GET /e2e/skin-uploads: the skins uploaded so far,
// oldest first, as a JSON list of {variant, file_name, content_type, size,
// sha1, bearer}.
void serve_player_services(testing::HttpServer& players, testing::FakeAuthServices& auth);

}  // namespace emberwick::e2e
