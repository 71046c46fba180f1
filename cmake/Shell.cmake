# Build steps of the window shell: compiled-in configuration documents and
# the embedded interface files.

# Writes a translation unit whose function `function_name` (in
# emberwick::shell) returns the text of `json_file`. The file is rewritten
# only when its content changes, so a re-configure does not force a rebuild.
function(emberwick_embed_text json_file out_file function_name)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${json_file})
  file(READ ${json_file} text)
  set(content "// Generated from ${json_file}; edit that file instead.
#include <string_view>

namespace emberwick::shell {

std::string_view ${function_name}() {
  return R\"embedded(${text})embedded\";
}

}  // namespace emberwick::shell
")
  if(EXISTS ${out_file})
    file(READ ${out_file} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${out_file} "${content}")
endfunction()
