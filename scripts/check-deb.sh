#!/bin/sh
# Checks a built package: its architecture, that it holds the program, the
# plug-in, the runtime, the unit and the documents, that its programs are
# built for that architecture, and that its dependencies were computed.
# Usage: check-deb.sh PACKAGE.deb ARCH (amd64 or armhf)
set -eu
deb=$1
arch=$2
case $arch in
  amd64) machine="Advanced Micro Devices X86-64" ;;
  armhf) machine="ARM" ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
fail() { echo "$deb: $*" >&2; exit 1; }

[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "architecture is not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
libraries="libmodbus5 libjsoncpp25 libyaml-cpp0.7 libsystemd0"
# The SNMP sub-agent is built natively only (no armhf libsnmp-dev beside the native one).
[ "$arch" = armhf ] || libraries="$libraries libsnmp40"
for library in $libraries; do
  echo "$depends" | grep -q "$library" || fail "no dependency on $library: $depends"
done
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tundrel-host ./usr/lib/tundrel/tundrel.so ./usr/lib/tundrel/libtundrel_hostrt.so \
            ./usr/lib/systemd/system/tundrel-host@.service ./usr/share/doc/tundrel/README.md \
            ./usr/share/doc/tundrel/examples/site.yaml ./usr/share/snmp/mibs/TUNDREL-MIB.txt \
            ./usr/share/tundrel/mibs/SNMPv2-SMI; do
  echo "$contents" | grep -q " $file\$" || fail "does not hold $file"
done
# net-snmp's shared MIB directories get TUNDREL-MIB alone: the stand-ins of
# the modules it imports would shadow the real ones.
shared=$(echo "$contents" | grep -o ' \./usr/share/snmp/mibs/.*[^/]$' | grep -v '/TUNDREL-MIB.txt$' || true)
[ -z "$shared" ] || fail "puts more than TUNDREL-MIB in net-snmp's MIB directories:$shared"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for elf in usr/bin/tundrel-host usr/lib/tundrel/tundrel.so usr/lib/tundrel/libtundrel_hostrt.so; do
  readelf -h "$unpacked/$elf" | grep -q "Machine: *$machine\$" || fail "$elf is not built for $arch"
done
echo "$deb: $arch, depends on $depends"
echo "$contents"
