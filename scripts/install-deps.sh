#!/bin/sh
# Installs what the build needs from Debian's packages (root, or sudo).
# --arm adds the armhf cross toolchain, libraries and qemu; --package adds
# what `cpack` needs for the Debian package (file, dpkg-shlibdeps); --checks
# adds those and clang with libFuzzer, valgrind, systemd-analyze;
# --tests adds the programs the tests start (an MQTT broker, promtool,
# headless Chromium, mbpoll, net-snmp's master agent, trap receiver and
# tools). With everything present it changes nothing and needs neither root
# nor the network. Without root and without sudo it names what is missing and
# the command to run as root, and exits 3.
set -eu
export DEBIAN_FRONTEND=noninteractive
native="cmake make g++ libjsoncpp-dev libyaml-cpp-dev libboost-dev libgtest-dev libmodbus-dev libbenchmark-dev libsystemd-dev
        python3-pymodbus libmosquitto-dev libcpp-httplib-dev libsnmp-dev"
arm=no
for option in "$@"; do
  case $option in
    --arm) arm=yes ;;
    --package) native="$native file dpkg-dev" ;;
    --checks) native="$native clang libclang-rt-14-dev valgrind systemd file dpkg-dev smitools" ;;
    --tests) native="$native mosquitto prometheus chromium mbpoll openssl snmpd snmp snmptrapd" ;;
    *) echo "unknown option $option" >&2; exit 2 ;;
  esac
done
wanted=$native
if [ $arm = yes ]; then
  wanted="$wanted g++-arm-linux-gnueabihf qemu-user libjsoncpp-dev:armhf libboost-dev:armhf
          libgtest-dev:armhf libmodbus-dev:armhf libyaml-cpp0.7:armhf libsystemd-dev:armhf
          libmosquitto-dev:armhf libcpp-httplib-dev:armhf"
fi

# A bare name is ambiguous to dpkg once the armhf copy is installed too: ask
# for the native one, or the architecture-independent one.
host_arch=$(dpkg --print-architecture)
installed() {
  for query in "$@"; do
    case $(dpkg-query -W -f='${db:Status-Abbrev}' "$query" 2>/dev/null) in
      ii*) return 0 ;;
    esac
  done
  return 1
}
missing=""
for p in $wanted; do
  case $p in
    *:*) installed "$p" ;;
    *) installed "$p:$host_arch" "$p:all" ;;
  esac || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    # Nothing here may install them: say what is missing and how, and stop.
    echo "missing Debian packages:$missing" >&2
    echo "no root and no sudo here; as root, run:" >&2
    if [ $arm = yes ]; then
      echo "  dpkg --add-architecture armhf && apt-get update && apt-get install -y$missing" >&2
    else
      echo "  apt-get update && apt-get install -y$missing" >&2
    fi
    exit 3
  fi
  SUDO=sudo
fi
echo "installing:$missing"
if [ $arm = yes ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
$SUDO apt-get update
# The armhf yaml-cpp headers cannot sit next to the native ones; the native
# headers serve both (same version).
$SUDO apt-get install -y $missing
