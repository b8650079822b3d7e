# Debian's packages, found the same way for the native and the armhf build.
find_path(JSONCPP_INCLUDE json/json.h PATH_SUFFIXES jsoncpp REQUIRED)
find_library(JSONCPP_LIB jsoncpp REQUIRED)
find_path(YAML_CPP_INCLUDE yaml-cpp/yaml.h REQUIRED)
# Debian's armhf yaml-cpp ships no unversioned link name next to the native one.
find_library(YAML_CPP_LIB NAMES yaml-cpp libyaml-cpp.so.0.7 REQUIRED)
find_path(BOOST_INCLUDE boost/property_tree/ptree.hpp REQUIRED)
find_path(MODBUS_INCLUDE modbus.h PATH_SUFFIXES modbus REQUIRED)
find_library(MODBUS_LIB modbus REQUIRED)
find_path(SYSTEMD_INCLUDE systemd/sd-daemon.h REQUIRED)
find_library(SYSTEMD_LIB systemd REQUIRED)

add_library(deps_headers INTERFACE)
target_include_directories(deps_headers SYSTEM INTERFACE ${JSONCPP_INCLUDE} ${YAML_CPP_INCLUDE} ${BOOST_INCLUDE})

# The northbound outlets of tundrel-host: the broker project's own MQTT client;
# the HTTP server is Boost's (Beast, on Asio), headers only.
find_path(MOSQUITTO_INCLUDE mosquitto.h REQUIRED)
find_library(MOSQUITTO_LIB mosquitto REQUIRED)
add_library(northbound_deps INTERFACE)
target_include_directories(northbound_deps SYSTEM INTERFACE ${MOSQUITTO_INCLUDE})
target_link_libraries(northbound_deps INTERFACE ${MOSQUITTO_LIB} Threads::Threads)

# The tests' HTTP client: Debian's compiled cpp-httplib, whose header must
# see the same options the library was built with.
find_path(HTTPLIB_INCLUDE httplib.h REQUIRED)
find_library(HTTPLIB_LIB cpp-httplib REQUIRED)
add_library(http_client_deps INTERFACE)
target_include_directories(http_client_deps SYSTEM INTERFACE ${HTTPLIB_INCLUDE})
target_compile_definitions(http_client_deps INTERFACE
  CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
target_link_libraries(http_client_deps INTERFACE ${HTTPLIB_LIB})

# The SNMP sub-agent: net-snmp's agent library. Its Debian -dev package is
# not multi-arch (no armhf copy beside the native one), so a build without
# it leaves the sub-agent out rather than failing.
find_path(NETSNMP_INCLUDE net-snmp/agent/net-snmp-agent-includes.h)
find_library(NETSNMP_AGENT_LIB netsnmpagent)
find_library(NETSNMP_LIB netsnmp)
if(NETSNMP_INCLUDE AND NETSNMP_AGENT_LIB AND NETSNMP_LIB)
  set(snmp_found ON)
else()
  set(snmp_found OFF)
endif()
option(TUNDREL_SNMP "Build the SNMP sub-agent (needs libsnmp-dev)" ${snmp_found})
if(TUNDREL_SNMP AND NOT snmp_found)
  message(FATAL_ERROR "TUNDREL_SNMP needs net-snmp's agent library: apt-get install libsnmp-dev")
endif()
message(STATUS "SNMP sub-agent: ${TUNDREL_SNMP}")
