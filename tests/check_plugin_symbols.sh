#!/bin/sh
# The plug-in exports get_providers unmangled and leaves the host classes,
# jsoncpp and yaml-cpp to the loading process: no copy, no library of theirs.
set -eu
plugin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
syms=$(readelf --dyn-syms -W "$plugin")
echo "$syms" | awk '$7 != "UND" && $8 == "get_providers"' | grep -q FUNC \
  || fail "get_providers is not exported under its plain name"
for host_symbol in _ZTI8SPModbus _ZN8SPModbus16modbus_read_bitsEii _ZN10SMDVDevice6SendSPEiPKhjb _Z9get_ttimeRKN5boost10posix_time5ptimeE; do
  echo "$syms" | awk -v s="$host_symbol" '$8 == s && $7 == "UND"' | grep -q . \
    || fail "$host_symbol is not left to the host"
done
if readelf -d "$plugin" | grep NEEDED | grep -E 'jsoncpp|yaml-cpp|hostrt'; then
  fail "the plug-in links a library the host provides"
fi
echo "$syms" | awk '$7 == "UND"' | grep -q 'Json5Value' || fail "jsoncpp is not taken from the host"
echo ok
