# Run by CPack after it made the archive: beside it, the archive's debug
# information as <package>-debug.tar.gz (.zip on Windows) and a checksum
# file for each, in the form `sha256sum -c` reads.
cmake_minimum_required(VERSION 3.20)

set(debug_dir "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-debug")
set(made ${CPACK_PACKAGE_FILES})
if(IS_DIRECTORY "${debug_dir}")
  if(CPACK_GENERATOR STREQUAL "ZIP")
    set(debug_archive "${debug_dir}.zip")
    set(format zip)
    set(flags cf)
  else()
    set(debug_archive "${debug_dir}.tar.gz")
    set(format gnutar)
    set(flags czf)
  endif()
  file(REMOVE "${debug_archive}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar ${flags} "${debug_archive}" --format=${format}
            "${CPACK_PACKAGE_FILE_NAME}-debug"
    WORKING_DIRECTORY "${CPACK_PACKAGE_DIRECTORY}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "beside_archive: the debug archive was not made")
  endif()
  file(REMOVE_RECURSE "${debug_dir}")
  list(APPEND made "${debug_archive}")
endif()
foreach(archive ${made})
  file(SHA256 "${archive}" sum)
  get_filename_component(name "${archive}" NAME)
  file(WRITE "${CPACK_PACKAGE_DIRECTORY}/${name}.sha256" "${sum}  ${name}\n")
endforeach()
