#!/bin/sh
# Runs the suite of an existing build (default build/; further arguments go
# to ctest) with a CPU-burning process on every core beside it, as on a
# shared CI machine: a test that depends on timing must hold like this too.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "no tests configured in $build: run scripts/test.sh first" >&2
  exit 2
fi
burners=""
trap 'kill $burners 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  burners="$burners $!"
done
ctest --test-dir "$build" --output-on-failure "$@"
