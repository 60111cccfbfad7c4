# Run by CPack once it has installed a package's files into its staging
# folder, before it archives them: every binary is stripped, its debug
# information kept in <package>-debug/ beside the archive (linked back with
# a .gnu_debuglink section, so a debugger given that folder finds it), and
# SHA256SUMS lists every file of the package.
cmake_minimum_required(VERSION 3.20)

set(stage "${CPACK_TEMPORARY_DIRECTORY}")
if(NOT IS_DIRECTORY "${stage}")
  message(FATAL_ERROR "strip_and_sum: no staging folder '${stage}'")
endif()
set(debug_dir "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}-debug")
file(REMOVE_RECURSE "${debug_dir}")

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT files)
foreach(relative ${files})
  set(file "${stage}/${relative}")
  if(IS_SYMLINK "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(NOT magic STREQUAL "7f454c46" AND NOT magic MATCHES "^4d5a")
    continue()
  endif()
  if(NOT CPACK_DUDIV_OBJCOPY OR NOT CPACK_DUDIV_STRIP)
    message(FATAL_ERROR "strip_and_sum: no objcopy or strip to strip ${relative}")
  endif()
  get_filename_component(name "${relative}" NAME)
  get_filename_component(folder "${debug_dir}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  set(debug "${folder}/${name}.debug")
  foreach(step
      "${CPACK_DUDIV_OBJCOPY};--only-keep-debug;${file};${debug}"
      "${CPACK_DUDIV_STRIP};--strip-debug;--strip-unneeded;${file}"
      "${CPACK_DUDIV_OBJCOPY};--add-gnu-debuglink=${debug};${file}")
    execute_process(COMMAND ${step} RESULT_VARIABLE status ERROR_VARIABLE err)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip_and_sum: ${step} failed: ${err}")
    endif()
  endforeach()
endforeach()

# The sums in the form `sha256sum -c` reads, relative to the package's top
# folder.
set(sums "")
foreach(relative ${files})
  file(SHA256 "${stage}/${relative}" sum)
  string(APPEND sums "${sum}  ${relative}\n")
endforeach()
file(WRITE "${stage}/SHA256SUMS" "${sums}")
