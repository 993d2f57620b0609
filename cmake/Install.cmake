# Installs the header, the shared library, a CMake package
# (find_package(rasterout) -> rasterout::rasterout) and a pkg-config file.
include(CMakePackageConfigHelpers)

install(TARGETS rasterout EXPORT rasteroutTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/rasterout.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(RASTEROUT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/rasterout)
install(EXPORT rasteroutTargets NAMESPACE rasterout:: DESTINATION ${RASTEROUT_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/rasteroutConfig.cmake.in
  ${PROJECT_BINARY_DIR}/rasteroutConfig.cmake INSTALL_DESTINATION ${RASTEROUT_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/rasteroutConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/rasteroutConfig.cmake ${PROJECT_BINARY_DIR}/rasteroutConfigVersion.cmake
  DESTINATION ${RASTEROUT_CMAKE_DIR})

# The pkg-config file finds the prefix from its own place, so that the
# installed tree can be moved.
file(RELATIVE_PATH RASTEROUT_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${PROJECT_SOURCE_DIR}/cmake/rasterout.pc.in ${PROJECT_BINARY_DIR}/rasterout.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/rasterout.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
