#!/bin/bash
# What Modbus TCP clients cost a site and its bus: tundrel-host polls 8
# built-in simulated units (one line, every 1 s, ROUNDS rounds each) with
# --modbus-server, once alone and once with CLIENTS clients reading RATE times
# a second each. Prints the clients' answer latency (median, p99), the
# process's CPU over the run, and the exchanges the plug-in made on the bus in
# each run (the same: the clients never reach it). Uses build-bench/ (made as
# bench/report.sh makes it) or the tundrel-host given as $1.
set -euo pipefail
cd "$(dirname "$0")/.."
host=${1:-build-bench/tundrel-host}
[ -n "${1:-}" ] || { cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF >/dev/null &&
  cmake --build build-bench -j"$(nproc)" --target tundrel-host tundrel >/dev/null; }
clients=${CLIENTS:-50}
rate=${RATE:-10}
rounds=${ROUNDS:-45}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
{
  echo "lines:"
  echo "  - units:"
  for i in 1 2 3 4 5 6 7 8; do echo "      - {name: crac-$i, slave: $i, data-id: $i}"; done
  echo "interval: 1"
} >"$work/site.yaml"

# run WITH|ALONE: prints "cpu_s exchanges [median_ms p99_ms values exceptions lost]".
run() {
  local port
  port=$(free_port)
  "$host" poll --config "$work/site.yaml" --rounds "$rounds" --plugin-log off --out "$work/$1.ndjson" \
    --modbus-server "127.0.0.1:$port" 2>"$work/$1.err" &
  local pid=$!
  # CPU of every thread, from /proc until the end of the run.
  (while kill -0 "$pid" 2>/dev/null; do
     awk '{print $14 + $15}' "/proc/$pid/stat" >"$work/ticks.new" 2>/dev/null && mv "$work/ticks.new" "$work/ticks"
     sleep 0.2
   done) &
  local sampler=$!
  local load=""
  if [ "$1" = with ]; then
    until grep -q "over Modbus TCP" "$work/$1.err"; do sleep 0.1; done
    sleep 2  # every unit's first round
    # Done well before the poll's last round.
    load=$(python3 bench/modbus_load.py "$port" "$clients" "$rate" $((rounds - 15)) 1,2,3,4,5,6,7,8)
  fi
  wait "$pid"
  wait "$sampler"
  local ticks
  ticks=$(cat "$work/ticks")
  local exchanges
  exchanges=$(grep -c '"event":"modbus_' "$work/$1.ndjson" || true)
  echo "$(echo "scale=2; $ticks / $(getconf CLK_TCK)" | bc) $exchanges $load"
}

read -r cpu_alone exchanges_alone < <(run alone)
read -r cpu_with exchanges_with median p99 values exceptions lost < <(run with)
echo "| $rounds rounds of 8 units, 1 s apart | CPU s | bus exchanges | answer median ms | answer p99 ms | reads answered / exceptions / lost |"
echo "|---|---:|---:|---:|---:|---|"
echo "| no clients | $cpu_alone | $exchanges_alone | | | |"
echo "| $clients clients x $rate reads/s | $cpu_with | $exchanges_with | $median | $p99 | $values / $exceptions / $lost |"

# SIGTERM while 1,000 idle connections, trickling requests and garbage arrive.
port=$(free_port)
"$host" poll --config "$work/site.yaml" --plugin-log off --modbus-server "127.0.0.1:$port" 2>"$work/stop.err" &
pid=$!
until grep -q "over Modbus TCP" "$work/stop.err"; do sleep 0.1; done
python3 tests/tools/support/modbus_hostile.py "$port" 6 >/dev/null 2>&1 &
hostile=$!
sleep 3
start=$(date +%s%N)
kill -TERM "$pid"
wait "$pid" || true
echo
echo "SIGTERM to exit, hostile clients connected: $(( ($(date +%s%N) - start) / 1000000 )) ms"
wait "$hostile" || true
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
