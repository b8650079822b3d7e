#!/bin/sh
# Installs what the build needs from Debian's packages (run as root).
# --arm adds the armhf cross toolchain, libraries and qemu; --checks adds
# clang with libFuzzer and valgrind.
set -eu
export DEBIAN_FRONTEND=noninteractive
native="cmake make g++ libjsoncpp-dev libyaml-cpp-dev libboost-dev libgtest-dev libmodbus-dev libbenchmark-dev"
arm=no
for option in "$@"; do
  case $option in
    --arm) arm=yes ;;
    --checks) native="$native clang libclang-rt-14-dev valgrind" ;;
    *) echo "unknown option $option" >&2; exit 2 ;;
  esac
done
[ $arm = no ] || dpkg --add-architecture armhf
missing=""
for p in $native; do dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"; done
if [ $arm = yes ]; then
  for p in g++-arm-linux-gnueabihf qemu-user libjsoncpp-dev:armhf libboost-dev:armhf \
           libgtest-dev:armhf libmodbus-dev:armhf libyaml-cpp0.7:armhf; do
    dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
  done
fi
if [ -n "$missing" ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update
  # The armhf yaml-cpp headers cannot sit next to the native ones; the
  # native headers serve both (same version).
  $SUDO apt-get install -y $missing
fi
