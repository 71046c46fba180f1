# Turns config/endpoints.json into a C++ translation unit that defines
# built_in_endpoints(). Every key the launcher knows must be present: a file
# that lacks one fails at configure time rather than at the first request.
set(EMBERWICK_ENDPOINT_KEYS
  microsoft_account xbox_user_auth xbox_xsts minecraft_services
  version_manifest asset_objects fabric_meta fabric_maven
  quilt_meta quilt_maven neoforge_maven forge_maven forge_promotions forge_support_url
  modrinth_api modrinth_files player_heads player_bodies profile_lookup
  skin_templates release_server java_runtimes microsoft_client_id discord_client_id
  updater_public_key xbox_relying_party xbox_site microsoft_family_url)

function(emberwick_generate_endpoints json_file out_file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json_file})
  file(READ ${json_file} json)
  set(body "")
  foreach(key IN LISTS EMBERWICK_ENDPOINT_KEYS)
    string(JSON value ERROR_VARIABLE err GET "${json}" ${key})
    if(err)
      message(FATAL_ERROR "${json_file}: missing key ${key}")
    endif()
    string(APPEND body "    e.${key} = R\"endpoint(${value})endpoint\";\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out_file} CONTENT
"// Generated from ${json_file}; edit that file instead.
#include \"support/endpoints.hpp\"

namespace emberwick {

const Endpoints& built_in_endpoints() {
  static const Endpoints endpoints = [] {
    Endpoints e;
${body}    return e;
  }();
  return endpoints;
}

}  // namespace emberwick
" @ONLY)
endfunction()
