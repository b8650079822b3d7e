#!/bin/sh
# Installs what is missing, builds, and runs tundrel-host against the
# built-in simulated unit for a few rounds.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNDREL_TESTS=OFF
cmake --build build -j"$(nproc)" --target tundrel-host
if build/tundrel-host poll --help >/dev/null 2>&1; then
  exec build/tundrel-host poll --rounds 5 --interval 1 "$@"
fi
# Until the poll command exists: replay a blank saved image.
image=$(mktemp)
head -c 2154 /dev/zero > "$image"
build/tundrel-host replay "$image" "$@"
rm -f "$image"
