#!/bin/bash
# What a unit costs tundrel-host in memory and CPU: one poll of 1, 8 and 32
# units of the heaviest mode-1 site (round_cost's: an analogue rule on each
# of the 243 numeric signals, 166 alarm points, every unit its own rule file
# ini/<data id>.yaml and the settings) on one Modbus TCP line, back to back
# (--interval 0), against the simulator serving as many unit ids on loopback,
# every unit's values moving every 2 s until 30 s after the start (every bit
# flips, every register takes a new random value: round_cost's moves). Each
# run lasts SECONDS (default 32). CPU (user and system, every thread, from
# /proc/PID/stat) and complete rounds (from the log) are counted from WARM_UP
# s (default 8) to the end; at the end the resident memory (VmRSS, VmHWM) is
# read, and the heap the program holds (malloc's own count, by bench/
# heap_probe preloaded). Runs of 1 and 32 units alternate RUNS times (default
# 3), medians taken; 8 units run once. With the armhf cross toolchain and
# qemu-arm, the cross-built tundrel-host polls the same three sites under
# qemu-arm (the simulator stays native): there the resident memory is the
# emulator's (its translated code and its own tables besides the program's),
# so the heap is the figure for the gateway. Uses build-bench/ and
# build-armhf-bench/ (release builds, as bench/report.sh makes them); ARMHF=0
# leaves armhf out.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${SECONDS_PER_RUN:-32}
warm=${WARM_UP:-8}
runs=${RUNS:-3}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build build-bench -j"$(nproc)" --target tundrel-host tundrel round_cost heap_probe >/dev/null
arm=""
if [ "${ARMHF:-1}" = 1 ] && command -v arm-linux-gnueabihf-g++ >/dev/null && command -v qemu-arm >/dev/null; then
  cmake -S . -B build-armhf-bench -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build build-armhf-bench -j"$(nproc)" --target tundrel-host tundrel heap_probe >/dev/null
  arm=$root/build-armhf-bench
fi
work=$(mktemp -d)
sim="" poll=""
stop() { for p in $sim $poll; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap stop EXIT

site=$work/site
build-bench/bench/round_cost site 1 "$site"
for i in $(seq 1 32); do cp "$site/ini/tundrel.yaml" "$site/ini/$i.yaml"; done
# Within the simulator's 1 MiB for a scenario: 16 moves, 2 s apart, to 30 s.
build-bench/bench/round_cost moves 16 2 "$work/moves.yaml"
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ticks=$(getconf CLK_TCK)

cpu_of() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rounds_in() { grep -cE -f tools/tundrel-host/hosting/round_complete.ere "$1" || true; }
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status"; }

# run BUILD UNITS: "cpu_us_per_unit_round rounds_per_s rss_kb hwm_kb heap_bytes
# failed_rounds" of one run of UNITS units polled by BUILD's tundrel-host.
run() {
  local build=$1 units=$2 port
  port=$(free_port)
  build-bench/tundrel-host simulate --tcp "127.0.0.1:$port" --slaves "1-$units" \
    --scenario "$work/moves.yaml" >/dev/null 2>"$work/sim.log" &
  sim=$!
  # The scenario is read before the port opens.
  for _ in $(seq 1 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.2
  done
  { echo "lines:"; echo "  - tcp: 127.0.0.1:$port"; echo "    units:"
    for i in $(seq 1 "$units"); do
      echo "      - {name: u$i, slave: $i, data-id: $i, settings: settings.json}"
    done
  } >"$site/site.yaml"
  rm -f "$work/heap"
  local env=(HEAP_PROBE_AFTER=$((seconds - 1)) HEAP_PROBE_FILE="$work/heap")
  if [ "$build" = armhf ]; then
    qemu-arm -E LD_PRELOAD="$arm/bench/libheap_probe.so" \
      -E "${env[0]}" -E "${env[1]}" "$arm/tundrel-host" poll --config "$site/site.yaml" \
      --interval 0 --dir "$site" >/dev/null 2>"$work/poll.log" &
  else
    env LD_PRELOAD="$root/build-bench/bench/libheap_probe.so" "${env[@]}" \
      build-bench/tundrel-host poll --config "$site/site.yaml" --interval 0 --dir "$site" \
      >/dev/null 2>"$work/poll.log" &
  fi
  poll=$!
  sleep "$warm"
  local cpu0 rounds0 cpu1 rounds1 rss hwm
  cpu0=$(cpu_of "$poll"); rounds0=$(rounds_in "$work/poll.log")
  sleep $((seconds - warm))
  cpu1=$(cpu_of "$poll"); rounds1=$(rounds_in "$work/poll.log")
  rss=$(status_kb "$poll" VmRSS); hwm=$(status_kb "$poll" VmHWM)
  kill -INT "$poll"; wait "$poll" 2>/dev/null || true; poll=""
  kill "$sim"; wait "$sim" 2>/dev/null || true; sim=""
  local failed
  failed=$(grep -c ': round [0-9]*: failed\|: unreachable' "$work/poll.log" || true)
  awk -v c0="$cpu0" -v c1="$cpu1" -v r0="$rounds0" -v r1="$rounds1" -v hz="$ticks" \
    -v t=$((seconds - warm)) -v rss="$rss" -v hwm="$hwm" -v f="$failed" \
    '$1 == "heap_in_use" { heap = $2 }
     END { printf "%.1f %.1f %d %d %d %d\n", (c1 - c0) * 1e6 / hz / (r1 - r0), (r1 - r0) / t, rss, hwm, heap, f }' \
    "$work/heap"
}

median_of() { cut -d' ' -f"$1" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
for _ in $(seq 1 "$runs"); do
  run x86_64 1 >>"$work/x1"
  run x86_64 32 >>"$work/x32"
done
run x86_64 8 >"$work/x8"
if [ -n "$arm" ]; then
  for n in 1 8 32; do run armhf "$n" >"$work/a$n"; done
fi

echo "runs (CPU us per unit-round, rounds/s, VmRSS kB, VmHWM kB, heap B, failed rounds):"
for f in x1 x32 x8 a1 a8 a32; do [ -e "$work/$f" ] && sed "s/^/  $f: /" "$work/$f"; done
# row BUILD FILE1 FILE8 FILE32 WHAT: the memory table's rows, in kB: the
# resident memory (WHAT names whose) and the heap.
row() {
  local r1 r8 r32 h1 h8 h32
  r1=$(median_of 3 <"$2"); r8=$(median_of 3 <"$3"); r32=$(median_of 3 <"$4")
  h1=$(median_of 5 <"$2"); h8=$(median_of 5 <"$3"); h32=$(median_of 5 <"$4")
  awk -v b="$1" -v w="$5" -v r1="$r1" -v r8="$r8" -v r32="$r32" -v h1="$h1" -v h8="$h8" -v h32="$h32" 'BEGIN {
    printf "| %s | %s | %d | %d | %d | %.1f |\n", b, w, r1, r8, r32, (r32 - r1) / 31
    printf "| %s | heap in use (malloc%s count) | %d | %d | %d | %.1f |\n", b, "\047s", h1 / 1024, h8 / 1024, h32 / 1024, (h32 - h1) / 1024 / 31 }'
}
echo
echo "| tundrel-host polling the heaviest mode-1 site, values moving; kB after $seconds s | what | 1 unit | 8 units | 32 units | per unit, (32 - 1) / 31 |"
echo "|---|---|---:|---:|---:|---:|"
row x86_64 "$work/x1" "$work/x8" "$work/x32" "resident (VmRSS)"
[ -z "$arm" ] || row armhf "$work/a1" "$work/a8" "$work/a32" "resident (VmRSS) of qemu-arm, the emulator's"
c1=$(median_of 1 <"$work/x1"); c32=$(median_of 1 <"$work/x32")
p1=$(median_of 2 <"$work/x1"); p32=$(median_of 2 <"$work/x32")
echo
echo "| --interval 0, $((seconds - warm)) s counted, median of $runs | unit-rounds per second | process CPU per unit-round, us |"
echo "|---|---:|---:|"
echo "| 1 unit | $p1 | $c1 |"
echo "| 32 units | $p32 | $c32 |"
awk -v a="$c1" -v b="$c32" 'BEGIN { printf "CPU per unit-round, 32 units / 1 unit: %.2fx\n", b / a }'
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -m)"
