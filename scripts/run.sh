#!/bin/sh
# Installs what is missing, builds, and runs tundrel-host against the
# built-in simulated unit for a few rounds. Extra arguments go to poll.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNDREL_TESTS=OFF
cmake --build build -j"$(nproc)" --target tundrel-host
exec build/tundrel-host poll --rounds 5 --interval 1 "$@"
