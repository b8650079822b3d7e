# Read by cpack before it packages: the Debian package's dependencies are
# computed by dpkg-shlibdeps (dpkg-dev) from what `file` says of each binary.
# A package without them would install where it cannot run, so none is made.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool file dpkg-shlibdeps)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
      message(FATAL_ERROR "cpack: ${tool} is missing, and the package would have no Depends: "
                          "install what packaging needs with scripts/install-deps.sh --package")
    endif()
  endforeach()
endif()
