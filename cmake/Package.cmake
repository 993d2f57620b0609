# What `cmake --install` adds beside the library (cmake/Install.cmake) and
# the programs: the manual pages, the service's systemd unit and the
# package's documents; and `cpack -G DEB`, which makes a Debian package of
# the whole installation.

# Manual pages, compressed as Debian installs them.
foreach(page rasterout.1 rasterout-printer.1)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${PROJECT_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND RASTEROUT_MAN_PAGES ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(rasterout_man_pages ALL DEPENDS ${RASTEROUT_MAN_PAGES})
install(FILES ${RASTEROUT_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The service: its unit names the installed program, so it is made when
# installing, for the prefix of that installation (a package's differs
# from the build's).
set(RASTEROUT_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the printer application's systemd unit is installed, under the prefix")
# It is written straight to its place, so that installations running at
# once (a package and a test's prefix) never share a file.
if(TARGET rasterout_printer)
  install(CODE "
    set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(unit \"\${CMAKE_INSTALL_PREFIX}/${RASTEROUT_SYSTEMD_UNIT_DIR}/rasterout-printer.service\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${unit}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/rasterout-printer.service.in\" \"\$ENV{DESTDIR}\${unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")")
endif()

set(RASTEROUT_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/rasterout)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(rasterout_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${RASTEROUT_DOC_DIR})

# ---- cpack -G DEB ----------------------------------------------------------------
set(CPACK_PACKAGE_NAME rasterout)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the rasterout developers")
set(CPACK_PACKAGE_CONTACT "rasterout maintainers <maintainers@users.noreply.c-seed-9a9b1ef7.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "inkjet printer output module, tools and IPP Everywhere printer application")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "The rasterout output module turns plane lines into the printer's command
 stream.  This package holds the module's shared library and header, the
 rasterout tool (inspect, print, diff) and rasterout-printer, a printer
 application that makes the printers IPP Everywhere printers for CUPS and
 other clients, with its systemd service.")
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The shared library's cache is refreshed by dpkg's ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/triggers)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
