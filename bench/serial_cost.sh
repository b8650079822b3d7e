#!/bin/bash
# Sites on one serial bus that gives each character its time on the wire
# (bench/paced_relay: 10 bits / baud at 8N1, 11 at 8E1, one half-duplex
# timeline, each unit answering 20 ms after its request), the units served
# by tundrel-host simulate and polled back to back by tundrel-host poll
# (--interval 0, the default time-out): 1, 4 and 8 units at 9600 8N1, at
# 2400 8E1 and at 19200 8E1, each long enough for ROUNDS rounds of every
# unit (default 4); then 8 units at 9600 with a 9th that never answers, and
# the same 8 without it, for DEAD_SECONDS each (default 180: the probes of
# the dead unit against the minutes they serve). Prints, for each run, the
# cycle of the units that answered and its ratio to the wire's own limit
# (every frame's characters back to back, each answer's 20 ms and 3.5
# characters of silence before each request).
# Uses build-bench/ (a release build) or the build directory given as $1.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-4}
dead_seconds=${DEAD_SECONDS:-180}
build=${1:-}
if [ -z "$build" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build build-bench -j"$(nproc)" --target tundrel-host tundrel paced_relay >/dev/null
  build=build-bench
fi
build=$(realpath "$build")
host=$build/tundrel-host
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

# run BAUD PARITY SECONDS UNITS [DEAD]: polls slaves 1..UNITS (and DEAD,
# which nothing answers) for SECONDS; prints the relay's summary.
run() {
  local baud=$1 parity=$2 seconds=$3 units=$4 dead=${5:-}
  local bits=10
  [ "$parity" = N ] || bits=11
  rm -f "$work/relay.out"
  "$build/bench/paced_relay" "$baud" "$bits" 20 >"$work/relay.out" &
  local relay=$!
  pids+=("$relay")
  while [ ! -s "$work/relay.out" ]; do sleep 0.1; done
  read -r master unit_end <"$work/relay.out"
  "$host" simulate --rtu "$unit_end" --baud "$baud" --parity "$parity" --slaves "1-$units" \
    >/dev/null 2>"$work/sim.log" &
  local sim=$!
  pids+=("$sim")
  sleep 0.5
  { echo "lines:"; echo "  - rtu: $master"; echo "    baud: $baud"; echo "    parity: $parity"
    echo "    units:"
    for slave in $(seq 1 "$units") $dead; do echo "      - {name: u$slave, slave: $slave, data-id: $slave}"; done
  } >"$work/site.yaml"
  timeout -s INT "$seconds" "$host" poll --config "$work/site.yaml" --interval 0 --dir "$work" \
    >/dev/null 2>"$work/poll.log" || true
  kill "$sim"; wait "$sim" 2>/dev/null || true
  kill -INT "$relay"; wait "$relay" || true
  tail -n +2 "$work/relay.out" | tr '\n' ' '
  echo
}

# seconds BAUD BITS UNITS: enough for ROUNDS rounds of each unit.
seconds() { awk -v b="$1" -v c="$2" -v u="$3" -v r="$rounds" 'BEGIN { printf "%d\n", 2 + r * u * (1324 * c / b + 0.3) }'; }

echo "| bus | units | cycle, ms | wire's limit, ms | cycle / limit |"
echo "|---|---:|---:|---:|---:|"
for setting in "9600 N" "2400 E" "19200 E"; do
  read -r baud parity <<<"$setting"
  bits=10; [ "$parity" = N ] || bits=11
  for units in 1 4 8; do
    line=$(run "$baud" "$parity" "$(seconds "$baud" "$bits" "$units")" "$units")
    echo "$line" >>"$work/raw"
    awk -v bus="$baud 8${parity}1" -v u="$units" '{
      for (i = 1; i < NF; i++) v[$i] = $(i + 1)
      printf "| %s | %d | %.0f | %.0f | %.3f |\n", bus, u, v["cycle"], v["cycle"] / v["span/limit"], v["span/limit"] }' <<<"$line"
  done
done
with=$(run 9600 N "$dead_seconds" 8 9)
without=$(run 9600 N "$dead_seconds" 8)
cycle() { awk '{ for (i = 1; i < NF; i++) if ($i == "cycle") print $(i + 1) }' <<<"$1"; }
echo "8 units at 9600 8N1, $dead_seconds s: $(cycle "$without") ms a cycle; with a 9th unit dead beside them: $(cycle "$with") ms"
awk -v a="$(cycle "$without")" -v d="$(cycle "$with")" 'BEGIN { printf "live units with a dead one beside them / without it: %.3fx\n", d / a }'
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -m)"
