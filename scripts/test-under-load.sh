#!/bin/sh
# Runs the suite of an existing build (default build/; further arguments go
# to ctest) while other programs use the machine, as on a shared CI machine:
# a CPU-burning process on every core; a program that makes and drops
# pseudo-terminals, as other tests' lines do, so that their numbers are
# recycled; and one that opens every /dev/pts/N it finds for a second and
# reads what comes, as a program that reopens a vanished serial device does
# when it is handed a recycled number. A test that depends on timing, or on
# its pseudo-terminals being its own, must hold like this too; the cases
# the load kept from being measured are named at the end.
#
# The reading program may only meet the suite's own terminals, never a
# person's or another user's: it runs in a devpts instance of this script's
# own, which needs root (unshare, mount); without root it is left out.
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
[ $# -gt 0 ] && shift
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "no tests configured in $build: run scripts/test.sh first" >&2
  exit 2
fi
if [ -z "${TUNDREL_LOAD_PTYS:-}" ]; then
  export TUNDREL_LOAD_PTYS=shared
  if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null; then
    exec unshare --mount --propagation private sh -c '
      mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts && TUNDREL_LOAD_PTYS=private
      exec "$0" "$@"' "$0" "$build" "$@"
  fi
fi

helpers=""
trap 'kill $helpers 2>/dev/null || true' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for _ in $(seq "$(nproc)"); do
  sh -c 'while :; do :; done' &
  helpers="$helpers $!"
done
python3 -c '
import os, pty, time
while True:
    pairs = [pty.openpty() for _ in range(4)]
    time.sleep(0.05)
    for pair in pairs:
        for fd in pair:
            os.close(fd)
    time.sleep(0.05)' &
helpers="$helpers $!"
if [ "$TUNDREL_LOAD_PTYS" = private ]; then
  sh -c 'while :; do
           for tty in /dev/pts/[0-9]*; do
             [ -e "$tty" ] && timeout 1 cat "$tty" >/dev/null 2>&1 &
           done
           sleep 1
         done' &
  helpers="$helpers $!"
else
  echo "test-under-load: nothing reads the pseudo-terminals: that needs root, to keep it off other users' terminals" >&2
fi
status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
# A measurement the load kept the test from making passes in ctest's count:
# name each one, so that a run that measured nothing does not read as proof.
log=$build/Testing/Temporary/LastTest.log
unmeasured=$(grep -c "not measured:" "$log" 2>/dev/null || true)
if [ "${unmeasured:-0}" -gt 0 ]; then
  echo "test-under-load: $unmeasured cases not measured under this load:" >&2
  grep -A1 "not measured:" "$log" | grep -v "^--$" >&2
fi
exit $status
