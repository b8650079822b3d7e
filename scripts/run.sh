#!/bin/sh
# Installs what is missing, builds tundrel-host and the plug-in, and runs it
# against the built-in simulated unit for a few rounds. Extra arguments go to
# poll.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target tundrel-host
exec build/tundrel-host poll --rounds 5 --interval 1 "$@"
