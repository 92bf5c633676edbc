# Run by CPack on the staged installation before it makes the Debian package:
# gzips the manual pages and the changelog (gzip -9n: smallest, no time stamp).
file(GLOB_RECURSE staged_pages ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/man?/*)
file(GLOB_RECURSE staged_changelogs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/*/changelog)
foreach(file ${staged_pages} ${staged_changelogs})
  if(NOT file MATCHES "\\.gz$")
    execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "gzip ${file} failed")
    endif()
  endif()
endforeach()
