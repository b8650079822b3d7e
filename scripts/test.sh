#!/bin/sh
# Installs what is missing, builds and runs every test. Fails when no test
# ran, whatever an earlier configuration of build/ said.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNDREL_TESTS=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure --no-tests=error
