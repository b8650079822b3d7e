#!/bin/bash
# What a dead unit costs the others on a shared line: tundrel-host polls N
# units back to back (--interval 0, default time-out 500 ms and probe
# schedule) behind one Modbus TCP server on loopback, the simulator serving
# unit ids 1 to 17, of which 17 never answers (--slave-fault 17:drop:every:1),
# for SECONDS each run: 7 units (1-7), the same 7 with an 8th that is dead
# (17), 8 all live (1-8), 16 all live (1-16); the first two alternating RUNS
# times (default 3), medians taken, as the machine's load drifts. Prints each
# cycle time of the live units (SECONDS over their mean rounds), the ratio of
# the seven live units' cycle with the dead unit beside them to theirs
# without it (of the medians), and that of each pair of runs side by side.
# Uses build-bench/ (a release build, made as bench/report.sh makes it) or
# the tundrel-host given as $1.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SECONDS_PER_RUN:-60}
runs=${RUNS:-3}
host=${1:-}
if [ -z "$host" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build build-bench -j"$(nproc)" --target tundrel-host tundrel >/dev/null
  host=build-bench/tundrel-host
fi
host=$(realpath "$host")
work=$(mktemp -d)
sim=""
trap '[ -z "$sim" ] || kill "$sim" 2>/dev/null || true; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
port=$(free_port)
dead=17
"$host" simulate --tcp "127.0.0.1:$port" --slaves "1-$dead" --slave-fault "$dead:drop:every:1" \
  >/dev/null 2>"$work/sim.log" &
sim=$!
sleep 0.5

# run SLAVE...: the cycle time in ms of the live units, polling for SECONDS.
run() {
  { echo "lines:"; echo "  - tcp: 127.0.0.1:$port"; echo "    units:"
    for slave in "$@"; do echo "      - {name: u$slave, slave: $slave, data-id: $slave}"; done
  } >"$work/site.yaml"
  timeout -s INT "$seconds" "$host" poll --config "$work/site.yaml" --interval 0 --dir "$work" \
    >/dev/null 2>"$work/poll.log" || true
  # The highest round each live unit completed.
  sed -nE "s#^tundrel-host: ([^ ]+): $(cat tools/tundrel-host/hosting/round_complete.ere).*#\1 \2#p" "$work/poll.log" |
    awk -v dead="u$dead" -v s="$seconds" '
      $1 != dead { last[$1] = $2 }
      END { for (u in last) { sum += last[u]; count++ } printf "%.1f\n", 1000 * s / (sum / count) }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
sevens=() deads=()
for _ in $(seq 1 "$runs"); do
  sevens+=("$(run $(seq 1 7))")
  deads+=("$(run $(seq 1 7) "$dead")")
done
all7=$(printf '%s\n' "${sevens[@]}" | median)
dead8=$(printf '%s\n' "${deads[@]}" | median)
all8=$(run $(seq 1 8))
all16=$(run $(seq 1 16))
echo "runs of 7 units: ${sevens[*]} ms; with the dead 8th: ${deads[*]} ms"
pairs=$(for i in "${!sevens[@]}"; do awk -v a="${sevens[$i]}" -v d="${deads[$i]}" 'BEGIN { printf "%.3f\n", d / a }'; done)
echo "each pair, with the dead one / without: $(echo "$pairs" | tr '\n' ' '); median $(echo "$pairs" | median)"
echo "| $seconds s back to back, TCP loopback, release build | cycle of the live units, ms |"
echo "|---|---:|"
echo "| 7 units | $all7 |"
echo "| the 7 with an 8th unit dead | $dead8 |"
echo "| 8 units, all live | $all8 |"
echo "| 16 units, all live | $all16 |"
awk -v a="$all7" -v d="$dead8" 'BEGIN { printf "seven live units with a dead one beside them / without it: %.3fx\n", d / a }'
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -m)"
