# Cross-building duDiv for 64-bit Windows with MinGW-w64 (posix threads),
# with its tests run under Wine. scripts/setup --windows passes this file,
# DUDIV_WINDOWS_PREFIX (the Windows-only prefix of header-only libraries and
# GoogleTest) and DUDIV_WINE (the wine command, for the tests).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Only the cross compiler's own folders and the Windows prefix are searched
# for libraries and headers: never the host's /usr/include.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 ${DUDIV_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(DUDIV_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DUDIV_WINE})
endif()
