# Installed layout and the Debian package:
#   bin/tundrel-host
#   lib/tundrel/tundrel.so, lib/tundrel/libtundrel_hostrt.so
#   lib/systemd/system/tundrel-host@.service
#   share/doc/tundrel/README.md, share/doc/tundrel/examples/site.yaml
#   share/snmp/mibs/TUNDREL-MIB.txt, share/tundrel/mibs/ (the modules it imports)
# The program finds its plug-in and runtime relative to itself, so the tree
# works under any prefix.
set(tundrel_libdir lib/tundrel)

set_target_properties(tundrel-host PROPERTIES INSTALL_RPATH "$ORIGIN/../${tundrel_libdir}")
install(TARGETS tundrel-host RUNTIME DESTINATION bin)
install(TARGETS tundrel LIBRARY DESTINATION ${tundrel_libdir})
install(TARGETS tundrel_hostrt LIBRARY DESTINATION ${tundrel_libdir} NAMELINK_SKIP)
install(FILES README.md DESTINATION share/doc/tundrel)
install(FILES packaging/site.yaml DESTINATION share/doc/tundrel/examples)
# Where net-snmp's tools look for MIB files by default.
install(FILES mibs/TUNDREL-MIB.txt DESTINATION share/snmp/mibs)
# The definitions it imports, for net-snmp's tools where the IETF modules are
# not installed (-M +/usr/share/tundrel/mibs): never in one of net-snmp's own
# MIB directories, where they would stand in the way of the real modules.
install(DIRECTORY mibs/lint/ DESTINATION share/tundrel/mibs)

# The unit names the program by its installed path, known only once the
# prefix is (cmake --install --prefix, or the package's /usr).
set(unit_template ${PROJECT_SOURCE_DIR}/packaging/tundrel-host@.service.in)
set(unit_file ${PROJECT_BINARY_DIR}/tundrel-host@.service)
install(CODE "
  set(INSTALL_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${unit_template}\" \"${unit_file}\" @ONLY)
")
install(FILES ${unit_file} DESTINATION lib/systemd/system)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tundrel)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "tundrel maintainers <maintainers@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "supervises a precision air-conditioning unit over Modbus (plug-in and stand-alone host)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SNMP sub-agent serves through the system's master agent, when there is one.
if(TUNDREL_SNMP)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "snmpd")
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
if(CMAKE_CROSSCOMPILING)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
endif()
# Without dpkg-shlibdeps CPack makes a package with no Depends: at all, one
# that installs on a gateway lacking libmodbus: cpack refuses instead.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_tools.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_depends.cmake)
include(CPack)
