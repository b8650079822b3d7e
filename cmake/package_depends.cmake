# Run by cpack on the packages it made: one whose dependencies could not be
# computed (dpkg-shlibdeps failing rather than missing) is removed and
# refused, as if none had been made.
foreach(package ${CPACK_PACKAGE_FILES})
  if(package MATCHES "\\.deb$")
    execute_process(COMMAND dpkg-deb -f ${package} Depends OUTPUT_VARIABLE depends
                    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed OR depends STREQUAL "")
      file(REMOVE ${package})
      message(FATAL_ERROR "cpack: ${package} has no Depends: (see the dpkg-shlibdeps warning above); "
                          "install what packaging needs with scripts/install-deps.sh --package")
    endif()
  endif()
endforeach()
