#!/bin/bash
# What a dead unit costs the others on a shared line: tundrel-host polls N
# units back to back (--interval 0, default time-out 500 ms and probe
# schedule) behind one Modbus TCP server on loopback (the simulator, reached
# through a relay that can leave one unit id unanswered), for SECONDS each
# run: 7 units, the same 7 with an 8th that is dead, 8 all live, 16 all
# live; the first two alternating RUNS times (default 3), medians taken, as
# the machine's load drifts. Prints each cycle time of the live units
# (SECONDS over their mean rounds) and the ratio of the seven live units'
# cycle with the dead unit beside them to theirs without it. Uses
# build-bench/ (made as bench/report.sh makes it) or the tundrel-host given
# as $1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SECONDS_PER_RUN:-60}
runs=${RUNS:-3}
host=${1:-}
if [ -z "$host" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF >/dev/null
  cmake --build build-bench -j"$(nproc)" --target tundrel-host tundrel >/dev/null
  host=build-bench/tundrel-host
fi
host=$(realpath "$host")
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
sim_port=$(free_port)
"$host" simulate --tcp "127.0.0.1:$sim_port" 2>"$work/sim.log" &
pids+=($!)
sleep 0.5

# run UNITS DEAD: the cycle time in ms of the live units, polling for SECONDS.
run() {
  local units=$1 dead=$2 port
  port=$(free_port)
  python3 bench/dead_unit_proxy.py "$port" "$sim_port" "$dead" &
  local proxy=$!
  sleep 0.5
  { echo "lines:"; echo "  - tcp: 127.0.0.1:$port"; echo "    units:"
    for i in $(seq 1 "$units"); do echo "      - {name: u$i, slave: $i, data-id: $i}"; done
  } >"$work/site.yaml"
  timeout -s INT "$seconds" "$host" poll --config "$work/site.yaml" --interval 0 --dir "$work" \
    >/dev/null 2>"$work/poll.log" || true
  kill "$proxy"
  wait "$proxy" 2>/dev/null || true
  # The highest round each live unit completed.
  awk -v dead="u$dead" -v s="$seconds" '
    / round [0-9]+: complete/ { split($2, n, ":"); split($4, r, ":"); if (n[1] != dead) last[n[1]] = r[1] }
    END { for (u in last) { sum += last[u]; count++ } printf "%.1f\n", 1000 * s / (sum / count) }' \
    "$work/poll.log"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
sevens=() deads=()
for _ in $(seq 1 "$runs"); do
  sevens+=("$(run 7 0)")
  deads+=("$(run 8 8)")
done
all7=$(printf '%s\n' "${sevens[@]}" | median)
dead8=$(printf '%s\n' "${deads[@]}" | median)
all8=$(run 8 0)
all16=$(run 16 0)
echo "runs of 7 units: ${sevens[*]} ms; with the dead 8th: ${deads[*]} ms"
echo "| $seconds s back to back, TCP loopback | cycle of the live units, ms |"
echo "|---|---:|"
echo "| 7 units | $all7 |"
echo "| the 7 with an 8th unit dead | $dead8 |"
echo "| 8 units, all live | $all8 |"
echo "| 16 units, all live | $all16 |"
awk -v a="$all7" -v d="$dead8" 'BEGIN { printf "seven live units with a dead one beside them / without it: %.3fx\n", d / a }'
