#!/bin/sh
# Installs what the build needs from Debian's packages (root, or sudo).
# --arm adds the armhf cross toolchain, libraries and qemu; --package adds
# what `cpack` needs for the Debian package (file, dpkg-shlibdeps); --checks
# adds those and clang with libFuzzer, valgrind, systemd-analyze;
# --tests adds the programs the tests start (an MQTT broker, promtool,
# headless Chromium and the fonts its screenshots were checked with, mbpoll,
# net-snmp's master agent, trap receiver and tools). The tests start each
# daemon themselves, on free ports: the ones this script installs for them
# come without what they merely recommend, and their services are neither
# started nor enabled (a policy-rc.d while they install, then `systemctl
# disable`); packages the machine had before keep their state. With
# everything present it changes nothing and needs neither root nor the
# network. Without root and without sudo it names what is missing and the
# commands to run as root, and exits 3.
set -eu
export DEBIAN_FRONTEND=noninteractive
native="cmake make g++ libjsoncpp-dev libyaml-cpp-dev libboost-dev libgtest-dev libmodbus-dev libbenchmark-dev libsystemd-dev
        python3-pymodbus libmosquitto-dev libcpp-httplib-dev libsnmp-dev"
tests_only=""
arm=no
for option in "$@"; do
  case $option in
    --arm) arm=yes ;;
    --package) native="$native file dpkg-dev" ;;
    --checks) native="$native clang libclang-rt-14-dev valgrind systemd file dpkg-dev smitools" ;;
    --tests) tests_only="mosquitto prometheus chromium fonts-liberation mbpoll openssl snmpd snmp snmptrapd" ;;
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
missing_of() {
  for p in "$@"; do
    case $p in
      *:*) installed "$p" ;;
      *) installed "$p:$host_arch" "$p:all" ;;
    esac || printf ' %s' "$p"
  done
}
missing=$(missing_of $wanted)
missing_tests=$(missing_of $tests_only)
[ -n "$missing$missing_tests" ] || exit 0

SUDO=""
if [ "$(id -u)" != 0 ]; then
  if ! command -v sudo >/dev/null; then
    # Nothing here may install them: say what is missing and how, and stop.
    echo "missing Debian packages:$missing$missing_tests" >&2
    if [ -n "$missing_tests" ]; then
      # Only this script keeps the tests' daemons from running as services.
      echo "no root and no sudo here; as root, run: scripts/install-deps.sh $*" >&2
    else
      echo "no root and no sudo here; as root, run:" >&2
      if [ $arm = yes ]; then
        echo "  dpkg --add-architecture armhf && apt-get update && apt-get install -y$missing" >&2
      else
        echo "  apt-get update && apt-get install -y$missing" >&2
      fi
    fi
    exit 3
  fi
  SUDO=sudo
fi
if [ $arm = yes ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
$SUDO apt-get update
# The armhf yaml-cpp headers cannot sit next to the native ones; the native
# headers serve both (same version).
if [ -n "$missing" ]; then
  echo "installing:$missing"
  $SUDO apt-get install -y $missing
fi
[ -n "$missing_tests" ] || exit 0

# The tests' programs: none of them may start as a service while it
# installs (invoke-rc.d and deb-systemd-invoke ask policy-rc.d; one the
# machine has already stays as it is), and what their packages enable is
# disabled after. Only packages this run newly installs are touched.
policy=/usr/sbin/policy-rc.d
if [ ! -e $policy ]; then
  trap '$SUDO rm -f $policy' EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  printf '#!/bin/sh\n# scripts/install-deps.sh --tests: no service starts while it installs.\nexit 101\n' |
    $SUDO tee $policy >/dev/null
  $SUDO chmod 755 $policy
fi
installed_packages() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' | awk '$1 == "ii" { print $2 }'; }
before=$(installed_packages)
echo "installing for the tests only, without what they recommend:$missing_tests"
$SUDO apt-get install -y --no-install-recommends $missing_tests
command -v systemctl >/dev/null || exit 0
# systemd itself arrives with them only where no init system ran it: its
# units are the init's own, not a daemon of the tests.
enabled=""
for package in $(installed_packages | grep -vxF -e "$before" -e "systemd:$host_arch"); do
  for unit in $(dpkg-query -L "$package" | sed -En 's#^/(usr/)?lib/systemd/system/([^/@]+\.(service|socket|timer|path))$#\2#p'); do
    [ "$(systemctl is-enabled "$unit" 2>/dev/null)" != enabled ] || enabled="$enabled $unit"
  done
done
[ -n "$enabled" ] || exit 0
if [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now $enabled
else
  $SUDO systemctl disable $enabled
fi
echo "installed for the tests only, neither enabled nor started:$enabled"
