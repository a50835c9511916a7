# Installation and the Debian package: the program, its desktop entry, its icons
# (the drawn SVG, and PNGs rendered from it at build time) and AppStream metainfo, in
# the places a desktop looks for them. `cmake --install` puts them under the prefix;
# `cpack` (scripts/package) wraps the same files into parlivox_<version>_<arch>.deb.
include(GNUInstallDirs)

set(PARLIVOX_APP_ID org.parlivox.Parlivox)
set(_pkg ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS parlivox RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_pkg}/${PARLIVOX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/${PARLIVOX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/parlivox.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${PARLIVOX_APP_ID}.svg)

# Menus and panels that cannot scale the SVG pick the nearest of these sizes.
find_program(PARLIVOX_RSVG rsvg-convert)
if(PARLIVOX_RSVG)
  set(_icons)
  foreach(size 16 22 24 32 48 64 128 256 512)
    set(_png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps/${PARLIVOX_APP_ID}.png)
    add_custom_command(OUTPUT ${_png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps
      COMMAND ${PARLIVOX_RSVG} -w ${size} -h ${size} -o ${_png} ${_pkg}/parlivox.svg
      DEPENDS ${_pkg}/parlivox.svg
      COMMENT "Rendering the ${size}x${size} icon" VERBATIM)
    list(APPEND _icons ${_png})
  endforeach()
  add_custom_target(parlivox_icons ALL DEPENDS ${_icons})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
else()
  message(WARNING "rsvg-convert not found (package librsvg2-bin): only the scalable icon is installed")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlivox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Parlivox developers")
set(CPACK_PACKAGE_CONTACT "The Parlivox developers <parlivox@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serverless peer-to-peer voice and text chat")
set(CPACK_PACKAGE_DESCRIPTION
  "Parlivox lets people talk by voice and by text in named rooms. There is no server:
every running copy is a peer, and peers join one another into a tree over UDP.
Voice is Speex narrowband in 20 ms frames, with push-to-talk.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the libraries the program links, through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)
include(CPack)
