#!/bin/sh
# Installs what is missing, builds tundrel-host and the plug-in, and runs it
# against the built-in simulated unit for a few rounds, its fire alarm coming
# and going on the way. Arguments, when given, go to poll instead of the
# alarm's scenario.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)" --target tundrel-host
# The plug-in's own lines (as on the gateway, its trace of each call) would
# drown the rounds: they go to a file of their own.
plugin_log=$(pwd)/build/plugin.log
: >"$plugin_log"
[ $# -gt 0 ] || set -- --scenario scripts/first-run.yaml
status=0
build/tundrel-host poll --rounds 5 --interval 1 --plugin-log "$plugin_log" "$@" || status=$?
cat >&2 <<MESSAGE

What next:
  the plug-in's own lines, a trace of each call: $plugin_log
  one unit on a real line:  build/tundrel-host poll --rtu /dev/ttyUSB0 --slave 1
  find the units on a bus:  build/tundrel-host scan --rtu /dev/ttyUSB0 --all
  a live page and metrics:  build/tundrel-host poll --http 127.0.0.1:8080
  every command:            build/tundrel-host --help; README.md for sites, MQTT, systemd
MESSAGE
exit $status
