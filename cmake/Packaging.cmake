# Installation under GNU directories and the Debian package built from it.
#
# The desktop entry, the AppStream metadata and the icon are all named after
# the application id of config/shell.json; the window takes the same id as its
# class (src/shell/gtk), so the menu entry, the taskbar and the running window
# are seen as one application.
include(GNUInstallDirs)

file(READ ${CMAKE_SOURCE_DIR}/config/shell.json _emberwick_shell_json)
string(JSON EMBERWICK_APP_ID GET "${_emberwick_shell_json}" identifier)
set(EMBERWICK_PACKAGE_NAME emberwick-launcher)
set(_packaging ${CMAKE_SOURCE_DIR}/packaging/linux)

# Installing and packaging take the programs as they are built, so that
# `make package` builds only those two and not every test and benchmark of
# the build folder first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CMAKE_SKIP_PACKAGE_ALL_DEPENDENCY ON)

install(TARGETS emberwick-launcher emberwick-invoke RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# config/icons names its pictures by logical size (the @2x one is 256 pixels
# wide); the icon theme files them by pixel size.
foreach(_icon "32x32.png=32x32" "128x128.png=128x128" "128x128@2x.png=256x256")
  string(REPLACE "=" ";" _icon ${_icon})
  list(GET _icon 0 _file)
  list(GET _icon 1 _size)
  install(FILES ${CMAKE_SOURCE_DIR}/config/icons/${_file}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_size}/apps
          RENAME ${EMBERWICK_APP_ID}.png)
endforeach()
install(FILES ${_packaging}/${EMBERWICK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_packaging}/${EMBERWICK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# Manual pages and the changelog are installed compressed, as Debian expects;
# gzip -n leaves out the name and time, so the same text gives the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
function(emberwick_gzip source output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  execute_process(COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${source} OUTPUT_FILE ${output}
                  RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "cannot compress ${source}")
  endif()
endfunction()
set(_compressed ${CMAKE_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${_compressed})
foreach(_page emberwick-launcher.1 emberwick-invoke.1)
  emberwick_gzip(${_packaging}/${_page} ${_compressed}/${_page}.gz)
  install(FILES ${_compressed}/${_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
emberwick_gzip(${_packaging}/changelog ${_compressed}/changelog.gz)
install(FILES ${_packaging}/copyright ${_compressed}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${EMBERWICK_PACKAGE_NAME})

# ---------------------------------------------------------------------------
# The Debian package: emberwick-launcher_<version>_<arch>.deb in the build
# folder. Library dependencies come from dpkg-shlibdeps; the rest are what the
# program calls or talks to at run time.
set(EMBERWICK_PACKAGE_MAINTAINER "The Emberwick Launcher developers <packages@emberwick.net>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${EMBERWICK_PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Emberwick Launcher developers")
set(CPACK_PACKAGE_CONTACT ${EMBERWICK_PACKAGE_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not "games": Debian keeps that section for games installed in /usr/games,
# and the launcher is a program in /usr/bin that fetches and starts one.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://emberwick.net)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "launcher for Minecraft: Java Edition
Emberwick Launcher keeps game instances of Minecraft: Java Edition, vanilla
or with the Fabric loader, and starts them with a single press of Play.
It signs in with a Microsoft account, installs mods, modpacks and resource
packs from Modrinth, shows the game's output in a console, changes the
player's skin and shows what is being played on Discord.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# xdg-open opens folders and links in the desktop's own programs.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
# Account tokens are only ever kept in a Secret Service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

# What a player gets: the installed files in a throw-away root, then the
# package itself, unpacked and started under Xvfb. Both install from this
# build folder, one at a time.
add_test(NAME packaging_install_tree
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/packaging/check_package.py install-tree
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --version ${PROJECT_VERSION})
add_test(NAME packaging_deb
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/tests/packaging/check_package.py deb
          --build ${CMAKE_BINARY_DIR} --source ${CMAKE_SOURCE_DIR} --version ${PROJECT_VERSION}
          --artifacts ${CMAKE_BINARY_DIR}/packaging-artifacts)
set_tests_properties(packaging_install_tree packaging_deb PROPERTIES
  LABELS packaging TIMEOUT 300 RESOURCE_LOCK packaging)
