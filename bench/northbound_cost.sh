#!/bin/bash
# What MQTT and HTTP add to a round: tundrel-host polls the built-in unit back
# to back, once without outlets and once with --http and --mqtt (discovery
# on, a mosquitto broker on a free loopback port, /metrics and the page's
# /api/snapshot fetched every half second meanwhile). Prints wall and CPU
# time per round, medians of RUNS alternating runs; each figure is the
# difference between a run of 2 x ROUNDS and one of ROUNDS rounds, divided by
# ROUNDS, so that starting and stopping (connecting, the last publishes)
# count for nothing. Uses build-bench/ (made
# as bench/report.sh makes it) or the tundrel-host given as $1.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${ROUNDS:-3000}
runs=${RUNS:-5}
host=${1:-}
if [ -z "$host" ]; then
  cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF >/dev/null
  cmake --build build-bench -j"$(nproc)" --target tundrel-host tundrel >/dev/null
  host=build-bench/tundrel-host
fi
work=$(mktemp -d)
broker_pid=""
trap '[ -z "$broker_pid" ] || kill "$broker_pid" 2>/dev/null; rm -rf "$work"' EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
mqtt_port=$(free_port)
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\n' "$mqtt_port" "$(id -un)" >"$work/broker.conf"
/usr/sbin/mosquitto -c "$work/broker.conf" >"$work/broker.log" 2>&1 &
broker_pid=$!
sleep 0.5

# run ON|OFF N: "wall_ns cpu_s" of one run of N rounds.
run() {
  local args=(poll --interval 0 --rounds "$2" --dir "$work")
  local scraper=""
  if [ "$1" = on ]; then
    local http_port
    http_port=$(free_port)
    args+=(--http "127.0.0.1:$http_port" --mqtt "mqtt://127.0.0.1:$mqtt_port" --mqtt-discovery)
    (while sleep 0.5; do
       curl -s "http://127.0.0.1:$http_port/metrics" >/dev/null || true
       curl -s "http://127.0.0.1:$http_port/api/snapshot" >/dev/null || true
     done) &
    scraper=$!
  fi
  local start end
  start=$(date +%s%N)
  # CPU of every thread of the program: the shell's own user and system times.
  local cpu TIMEFORMAT='%U %S'
  cpu=$( { time "$host" "${args[@]}" >/dev/null 2>"$work/err"; } 2>&1)
  end=$(date +%s%N)
  [ -z "$scraper" ] || kill "$scraper" 2>/dev/null || true
  echo "$((end - start)) $cpu"
}

# measure ON|OFF: "wall_us cpu_us" per round.
measure() {
  local short long
  short=$(run "$1" "$rounds")
  long=$(run "$1" $((2 * rounds)))
  awk -v s="$short" -v l="$long" -v n="$rounds" 'BEGIN {
    split(s, a, " "); split(l, b, " ")
    printf "%.1f %.1f\n", (b[1] - a[1]) / 1000 / n, (b[2] + b[3] - a[2] - a[3]) * 1e6 / n }'
}

for ((i = 0; i < runs; i++)); do
  measure off >>"$work/off"
  measure on >>"$work/on"
done

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
off_wall=$(cut -d' ' -f1 "$work/off" | median); off_cpu=$(cut -d' ' -f2 "$work/off" | median)
on_wall=$(cut -d' ' -f1 "$work/on" | median); on_cpu=$(cut -d' ' -f2 "$work/on" | median)
echo "| $rounds rounds back to back, median of $runs | wall µs/round | CPU µs/round |"
echo "|---|---:|---:|"
echo "| no outlets | $off_wall | $off_cpu |"
echo "| --http and --mqtt (discovery, scraped every 0.5 s) | $on_wall | $on_cpu |"
awk -v a="$off_wall" -v b="$on_wall" -v c="$off_cpu" -v d="$on_cpu" \
  'BEGIN { printf "| added by the outlets | %+.1f (%+.0f %%) | %+.1f (%+.0f %%) |\n", b - a, (b - a) * 100 / a, d - c, (d - c) * 100 / c }'
echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
