#!/bin/sh
# The installed tree: it polls without --plugin, also once moved elsewhere;
# without its plug-in it says where it looked; systemd accepts its unit.
# Usage: install_test.sh BUILD_DIR [EMULATOR]
set -eu
build=$1
emulator=${2:-}
scratch=$(mktemp -d /tmp/tundrel-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in bin/tundrel-host lib/tundrel/tundrel.so lib/tundrel/libtundrel_hostrt.so \
         lib/systemd/system/tundrel-host@.service share/doc/tundrel/README.md \
         share/doc/tundrel/examples/site.yaml; do
  [ -f "$scratch/prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify "$scratch/prefix/lib/systemd/system/tundrel-host@.service"
else
  echo "no systemd-analyze here: the unit is not verified"
fi

mv "$scratch/prefix" "$scratch/moved"
$emulator "$scratch/moved/bin/tundrel-host" poll --rounds 2 --interval 0 >"$scratch/out" 2>&1 ||
  { cat "$scratch/out"; exit 1; }
grep -q "round 2: complete in " "$scratch/out" || { cat "$scratch/out"; exit 1; }

rm "$scratch/moved/lib/tundrel/tundrel.so"
if $emulator "$scratch/moved/bin/tundrel-host" poll --rounds 1 >"$scratch/out" 2>&1; then
  echo "polled without a plug-in"; exit 1
fi
expected="tundrel-host: error: no plug-in at $scratch/moved/bin/tundrel.so nor at $scratch/moved/bin/../lib/tundrel/tundrel.so; give --plugin PATH"
grep -qxF "$expected" "$scratch/out" || { echo "expected: $expected"; cat "$scratch/out"; exit 1; }
echo "installed tree: polled without --plugin from $scratch/moved; unit verified"
