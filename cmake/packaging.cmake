# What `cmake --install` puts where, and the release archives CPack makes
# from it (scripts/release): duDiv-<version>-linux-x86_64.tar.gz from the
# Linux build, duDiv-<version>-windows-x64.zip from the MinGW-w64 one.
#
#   dudiv-offline-only/   dudiv, dudiv-capture and the stand-in: the
#                         stand-in builds of the library and of
#                         dudiv-capture are for trying them offline, never
#                         for the server
#   server-build-kit/     the sources of the library and of dudiv-capture,
#                         the JSON library dudiv-capture writes with, CMake
#                         presets and one build script per platform: what
#                         runs on a server is built there, against the
#                         site's SDK
#   docs/, examples/, README.md, CHANGELOG.md, LICENSE, SHA256SUMS
#
# CPack strips every binary after installing it into its staging folder;
# the debug information goes to <package>-debug.tar.gz (or .zip) beside the
# archive, and each archive gets a .sha256 file beside it.
include_guard(GLOBAL)

set(DUDIV_OFFLINE_DIR dudiv-offline-only)
set(DUDIV_KIT_DIR server-build-kit)

if(WIN32)
  # Windows finds a program's DLLs beside it.
  install(TARGETS dudiv dudiv-capture duDiv dudiv_host
          RUNTIME DESTINATION ${DUDIV_OFFLINE_DIR}
          LIBRARY DESTINATION ${DUDIV_OFFLINE_DIR}
          ARCHIVE DESTINATION ${DUDIV_OFFLINE_DIR}/import EXCLUDE_FROM_ALL)
else()
  # The programs' RUNPATH is $ORIGIN/../lib (CMAKE_INSTALL_RPATH).
  install(TARGETS dudiv dudiv-capture
          RUNTIME DESTINATION ${DUDIV_OFFLINE_DIR}/bin)
  install(TARGETS duDiv dudiv_host LIBRARY DESTINATION ${DUDIV_OFFLINE_DIR}/lib)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/packaging/offline-README.txt
        DESTINATION ${DUDIV_OFFLINE_DIR} RENAME README.txt)

# The kit: what a -DDUDIV_ITK=sdk build reads, and nothing of the stand-in.
install(FILES ${CMAKE_SOURCE_DIR}/CMakeLists.txt ${CMAKE_SOURCE_DIR}/LICENSE
              ${CMAKE_SOURCE_DIR}/.clang-format
        DESTINATION ${DUDIV_KIT_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/src DESTINATION ${DUDIV_KIT_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/tools/capture
        DESTINATION ${DUDIV_KIT_DIR}/tools
        FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h"
        PATTERN "session_stand_in.cpp" EXCLUDE)
# nlohmann-json, header-only, as this tree builds with it: a site's build
# host need not have it (CMakeLists.txt falls back on third_party/). The
# whole folder, since a packaged json.hpp may include the rest of it.
get_target_property(DUDIV_NLOHMANN_INCLUDE_DIRS nlohmann_json::nlohmann_json
                    INTERFACE_INCLUDE_DIRECTORIES)
find_path(DUDIV_NLOHMANN_INCLUDE_DIR nlohmann/json.hpp
          PATHS ${DUDIV_NLOHMANN_INCLUDE_DIRS}
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT DUDIV_NLOHMANN_INCLUDE_DIR)
  message(FATAL_ERROR "packaging: no nlohmann/json.hpp in ${DUDIV_NLOHMANN_INCLUDE_DIRS}")
endif()
install(DIRECTORY ${DUDIV_NLOHMANN_INCLUDE_DIR}/nlohmann
        DESTINATION ${DUDIV_KIT_DIR}/third_party)
# Its license, where its package put it: a Debian package's copyright
# file, or the project's own LICENSE.MIT.
get_filename_component(DUDIV_NLOHMANN_PREFIX ${DUDIV_NLOHMANN_INCLUDE_DIR}
                       DIRECTORY)
find_file(DUDIV_NLOHMANN_LICENSE NAMES LICENSE.MIT LICENSE copyright
          PATHS ${DUDIV_NLOHMANN_PREFIX}/share/doc/nlohmann-json3-dev
                ${DUDIV_NLOHMANN_PREFIX}/share/doc/nlohmann_json
                ${DUDIV_NLOHMANN_PREFIX}/share/licenses/nlohmann_json
                ${DUDIV_NLOHMANN_PREFIX}/share/nlohmann_json
          NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(DUDIV_NLOHMANN_LICENSE)
  install(FILES ${DUDIV_NLOHMANN_LICENSE}
          DESTINATION ${DUDIV_KIT_DIR}/third_party/nlohmann RENAME LICENSE)
else()
  # scripts/release refuses an archive without it.
  message(WARNING "packaging: no license file of nlohmann-json beside ${DUDIV_NLOHMANN_INCLUDE_DIR}")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/version.h.in
              ${CMAKE_SOURCE_DIR}/cmake/version.rc.in
              ${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
        DESTINATION ${DUDIV_KIT_DIR}/cmake)
install(FILES ${CMAKE_SOURCE_DIR}/cmake/kit/CMakePresets.json
              ${CMAKE_SOURCE_DIR}/cmake/kit/README.md
              ${CMAKE_SOURCE_DIR}/cmake/kit/build-server.cmd
        DESTINATION ${DUDIV_KIT_DIR})
install(PROGRAMS ${CMAKE_SOURCE_DIR}/cmake/kit/build-server.sh
        DESTINATION ${DUDIV_KIT_DIR})

install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs ${CMAKE_SOURCE_DIR}/examples
        DESTINATION .)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/CHANGELOG.md
              ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION .)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-x64)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
endif()
set(CPACK_PACKAGE_NAME duDiv)
set(CPACK_PACKAGE_VENDOR duDiv)
set(CPACK_PACKAGE_FILE_NAME
    "${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_SOURCE_GENERATOR "")
# The scripts that strip, keep the debug information and write the
# checksums read these.
set(CPACK_DUDIV_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_DUDIV_STRIP "${CMAKE_STRIP}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/packaging/strip_and_sum.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/packaging/beside_archive.cmake)
include(CPack)
