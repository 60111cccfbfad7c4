# What `cmake --install` puts where, and the release archives CPack makes
# from it (scripts/release): duDiv-<version>-linux-x86_64.tar.gz from the
# Linux build, duDiv-<version>-windows-x64.zip from the MinGW-w64 one.
#
#   dudiv-offline-only/   dudiv and the stand-in: the stand-in build of the
#                         library is for dudiv only, never for the server
#   server-build-kit/     the library's sources, CMake presets and one build
#                         script per platform: the library a server loads
#                         is built there, against the site's SDK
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
  install(TARGETS dudiv duDiv dudiv_host
          RUNTIME DESTINATION ${DUDIV_OFFLINE_DIR}
          LIBRARY DESTINATION ${DUDIV_OFFLINE_DIR}
          ARCHIVE DESTINATION ${DUDIV_OFFLINE_DIR}/import EXCLUDE_FROM_ALL)
else()
  # dudiv's RUNPATH is $ORIGIN/../lib (CMAKE_INSTALL_RPATH).
  install(TARGETS dudiv RUNTIME DESTINATION ${DUDIV_OFFLINE_DIR}/bin)
  install(TARGETS duDiv dudiv_host LIBRARY DESTINATION ${DUDIV_OFFLINE_DIR}/lib)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/cmake/packaging/offline-README.txt
        DESTINATION ${DUDIV_OFFLINE_DIR} RENAME README.txt)

# The kit: what a -DDUDIV_ITK=sdk build reads, and nothing of the stand-in.
install(FILES ${CMAKE_SOURCE_DIR}/CMakeLists.txt ${CMAKE_SOURCE_DIR}/LICENSE
              ${CMAKE_SOURCE_DIR}/.clang-format
        DESTINATION ${DUDIV_KIT_DIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/src DESTINATION ${DUDIV_KIT_DIR})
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
