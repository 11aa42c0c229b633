# Cross-compiling for Windows with Debian's MinGW-w64 compilers (the posix thread model,
# which std::thread needs). Included by the toolchain file of each width, which sets
# DARIDAV_MINGW_TARGET.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${DARIDAV_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DARIDAV_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${DARIDAV_MINGW_TARGET}-windres)
set(CMAKE_DLLTOOL ${DARIDAV_MINGW_TARGET}-dlltool)
set(CMAKE_OBJDUMP ${DARIDAV_MINGW_TARGET}-objdump)

# Libraries and headers come from the MinGW-w64 tree (or folders given on the command line),
# never from the Linux system.
set(CMAKE_FIND_ROOT_PATH /usr/${DARIDAV_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
