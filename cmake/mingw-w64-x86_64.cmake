# Cross-compiles the project for 64-bit Windows with Debian's mingw-w64
# toolchain (package g++-mingw-w64-x86-64-posix).  Use:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RASTEROUT_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix variants: the threading model that Debian's packages build
# libstdc++ with by default for this target.
set(CMAKE_C_COMPILER ${RASTEROUT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RASTEROUT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${RASTEROUT_MINGW_TRIPLE}-windres)

# Headers and libraries come from the target's sysroot only; programs that
# the build runs come from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${RASTEROUT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
