# Installation and the Debian package: the program, its desktop entry, its icons
# (the drawn SVG, and PNGs rendered from it at build time) and AppStream metainfo, in
# the places a desktop looks for them. `cmake --install` puts them under the prefix;
# `cpack` (scripts/package) wraps the same files into parlivox_<version>_<arch>.deb.
include(GNUInstallDirs)

set(PARLIVOX_APP_ID org.parlivox.Parlivox)
set(_pkg ${CMAKE_CURRENT_LIST_DIR})

# The programs, built hardened as Debian builds its own (dpkg-buildflags): relocations
# read-only and bound at start, and libc's checked string and memory functions in all
# optimised code of this directory (unoptimised code cannot be checked; the sanitizer
# and fuzzing builds have their own instrumentation).
set(PARLIVOX_PROGRAMS parlivox parlivox-node)
if(NOT PARLIVOX_SANITIZE AND NOT PARLIVOX_FUZZ)
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
endif()
foreach(program ${PARLIVOX_PROGRAMS})
  target_link_options(${program} PRIVATE LINKER:-z,relro,-z,now)
  install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # A stripped install (the package's) drops the compiler's notes too, as Debian's do.
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")
endforeach()
# The node as a system service. Debian keeps units under /usr/lib whatever the prefix of
# the programs.
install(FILES ${_pkg}/parlivox-node.service DESTINATION lib/systemd/system)
install(FILES ${_pkg}/${PARLIVOX_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pkg}/${PARLIVOX_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pkg}/parlivox.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${PARLIVOX_APP_ID}.svg)

# The maintainer, as the package, its changelog and its copyright file name it. The
# .invalid domain is reserved: the address can never reach anyone else.
set(PARLIVOX_MAINTAINER "Parlivox developers <maintainers@parlivox.invalid>")

# The release date of PROJECT_VERSION comes from its <release> in the metainfo, which
# software centres show; the Debian changelog and the manual pages take it from there,
# so a new version cannot ship with an old date in one place and a new one in another.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${_pkg}/${PARLIVOX_APP_ID}.metainfo.xml ${CMAKE_SOURCE_DIR}/LICENSE)
file(STRINGS ${_pkg}/${PARLIVOX_APP_ID}.metainfo.xml _release
  REGEX "<release version=\"${PROJECT_VERSION}\" date=\"[0-9]+-[0-9]+-[0-9]+\"")
if(NOT _release MATCHES "date=\"([0-9]+-[0-9]+-[0-9]+)\"")
  message(FATAL_ERROR "packaging/${PARLIVOX_APP_ID}.metainfo.xml has no <release version=\"${PROJECT_VERSION}\" "
    "date=\"YYYY-MM-DD\"/>: add one for the version set in CMakeLists.txt")
endif()
set(PARLIVOX_RELEASE_DATE ${CMAKE_MATCH_1})
execute_process(COMMAND date -u -R -d ${PARLIVOX_RELEASE_DATE}
  OUTPUT_VARIABLE PARLIVOX_RELEASE_DATE_RFC2822 OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)

# The copyright file in the machine-readable Debian format, its holder and licence text
# taken from LICENSE: every line of the text indented by one space, blank ones as " .".
file(READ ${CMAKE_SOURCE_DIR}/LICENSE _license)
if(NOT _license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n+(Permission.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: expected a \"Copyright (c) ...\" line followed by the licence text")
endif()
set(PARLIVOX_COPYRIGHT ${CMAKE_MATCH_1})
string(REPLACE "\n" "\n " PARLIVOX_LICENSE_TEXT " ${CMAKE_MATCH_2}")
string(REPLACE "\n \n" "\n .\n" PARLIVOX_LICENSE_TEXT "${PARLIVOX_LICENSE_TEXT}")
set(_doc ${CMAKE_BINARY_DIR}/doc)
configure_file(${_pkg}/copyright.in ${_doc}/copyright @ONLY)
# A native package's changelog: one entry, for the version being built.
configure_file(${_pkg}/changelog.in ${_doc}/changelog @ONLY)

# Manual pages: docs/man/<page>.in, with the version and release date filled in. To
# document another program, add its page here.
set(PARLIVOX_MAN_PAGES
  parlivox.1
  parlivox-node.1
)
# Debian wants documentation compressed with gzip -9, and -n keeps the build time out of
# the package.
find_program(PARLIVOX_GZIP gzip REQUIRED)
set(_docs ${_doc}/changelog.gz)
add_custom_command(OUTPUT ${_doc}/changelog.gz
  COMMAND ${PARLIVOX_GZIP} -9nkf ${_doc}/changelog
  DEPENDS ${_doc}/changelog VERBATIM)
foreach(page ${PARLIVOX_MAN_PAGES})
  string(REGEX MATCH "[^.]+$" _section ${page})
  configure_file(${CMAKE_SOURCE_DIR}/docs/man/${page}.in ${CMAKE_BINARY_DIR}/man/${page} @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${PARLIVOX_GZIP} -9nkf ${CMAKE_BINARY_DIR}/man/${page}
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page} VERBATIM)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section})
  list(APPEND _docs ${CMAKE_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(parlivox_docs ALL DEPENDS ${_docs})
install(FILES ${_doc}/copyright ${_doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/parlivox)
# A lintian tag the package has to keep goes, with its reason in a comment above it,
# into packaging/lintian-overrides ("parlivox: <tag> [<path>]" per line).
if(EXISTS ${_pkg}/lintian-overrides)
  install(FILES ${_pkg}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME parlivox)
endif()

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

# Everything the package holds; scripts/package builds this before CPack runs.
add_custom_target(parlivox_package)
add_dependencies(parlivox_package ${PARLIVOX_PROGRAMS} parlivox_docs)
if(TARGET parlivox_icons)
  add_dependencies(parlivox_package parlivox_icons)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME parlivox)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Parlivox developers")
set(CPACK_PACKAGE_CONTACT "${PARLIVOX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "serverless peer-to-peer voice and text chat")
# CPack indents each line by one space; lintian wants the lines within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
  "Parlivox lets people talk by voice and by text in named rooms. There is
no server: every running copy is a peer, and peers join one another into a
tree over UDP. Voice is Speex narrowband in 20 ms frames, with push-to-talk.
The package also holds parlivox-node, a peer without windows that keeps a
network up on a server, with a systemd unit to run it.")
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
