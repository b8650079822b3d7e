#!/bin/sh
# smilint at its strictest level on TUNDREL-MIB: any error or warning fails
# (smilint itself exits 0 on warnings). The standard modules it imports come
# from the system when installed, else from mibs/lint.
set -eu
cd "$(dirname "$0")/.."
standard=/usr/share/snmp/mibs/ietf
if [ -e "$standard/SNMPv2-SMI" ] || [ -e "$standard/SNMPv2-SMI.txt" ]; then
  path="$standard:/usr/share/snmp/mibs/iana"
else
  path="$PWD/mibs/lint"
fi
findings=$(SMIPATH=$path smilint -s -l 9 mibs/TUNDREL-MIB.txt 2>&1)
if [ -n "$findings" ]; then
  echo "$findings" >&2
  exit 1
fi
echo "mibs/TUNDREL-MIB.txt: smilint -s -l 9 clean"
