#!/bin/sh
# Builds the benchmarks in release mode, measures, and prints the figures as
# the README's tables, each beside its target, with the machine they came
# from. Instructions are counted by callgrind (they do not vary from run to
# run); times come from Google Benchmark (they do, on a shared machine).
# With the armhf cross toolchain and qemu-arm installed, the heap figure is
# also measured on a cross build.
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target round_bench line_bench round_cost tundrel-host tundrel >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# callgrind_counts OUT PLUGIN ENTRY COMMAND...: total, host entry points,
# plug-in entry points, in instructions, of the dump callgrind writes after
# the function measured_rounds (or at exit).
callgrind_counts() {
  out=$1 plugin=$2 entry=$3
  shift 3
  rm -f "$out" "$out".*
  valgrind --tool=callgrind --callgrind-out-file="$out" --compress-strings=no \
    --log-file="$out.log" --zero-before=measured_rounds --dump-after=measured_rounds "$@" >/dev/null 2>"$out.err"
  dump=$out; [ -e "$out.1" ] && dump=$out.1
  awk -v plugin="$plugin" -v entry="$entry" -f bench/plugin_cost.awk "$dump"
}

rounds=20
round_entry='^Tundrel::(RefreshStatus|process_payload)[(]'
# plug-in instructions per round, allocations per round, heap held after the first round
round_cost() {
  set -- $(callgrind_counts "$work/cg" round_cost "$round_entry" build-bench/bench/round_cost "$1" "$2" $rounds)
  own=$(( ($3 - $2) / rounds ))
  allocations=$(awk '$1 == "allocations_per_round" { print $2 }' "$work/cg.err")
  held=$(awk '$1 == "held_after_first_round" { print $2 }' "$work/cg.err")
  echo "$own $allocations $held"
}

# tundrel-host replay --out on the mode-1 site: instructions per round of
# the whole program and of the plug-in, from runs of 1 and 1 + 10 images.
host_overhead() {
  site=$root/tests/data/identical_output/mode1
  head -c 2154 /dev/zero >"$work/a.img"
  head -c 2154 /dev/zero | tr '\0' '\1' >"$work/b.img"
  images="$work/a.img"
  set -- $(callgrind_counts "$work/h1" 'tundrel[.]so$' 'LoadFromCache[(]unsigned char const[*], int[)]' \
    build-bench/tundrel-host replay --clock 1700000000 --dir "$site" --settings "$site/settings.json" \
    --out "$work/out.ndjson" $images)
  t1=$1 h1=$2 l1=$3
  for i in 1 2 3 4 5; do images="$images $work/b.img $work/a.img"; done
  set -- $(callgrind_counts "$work/h2" 'tundrel[.]so$' 'LoadFromCache[(]unsigned char const[*], int[)]' \
    build-bench/tundrel-host replay --clock 1700000000 --dir "$site" --settings "$site/settings.json" \
    --out "$work/out.ndjson" $images)
  plugin=$(( (($3 - $l1) - ($2 - $h1)) / 10 ))
  echo "$(( ($1 - t1) / 10 - plugin )) $plugin"
}

# Google Benchmark: median time per round, by benchmark name.
csv=$work/times.csv
build-bench/bench/round_bench --benchmark_out="$csv" --benchmark_out_format=csv \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >/dev/null 2>&1
time_of() {
  awk -F, -v name="\"$1_median\"" '$1 == name { printf "%.1f %s", $3, $5 }' "$csv"
}

set -- $(round_cost 1 changing); m1_ir=$1 m1_heap=$3
set -- $(round_cost 1 steady); m1s_alloc=$2
set -- $(round_cost 3 changing); m3_ir=$1 m3_alloc=$2
set -- $(round_cost 5 changing); m5_ir=$1
set -- $(round_cost 5 steady); m5s_alloc=$2
set -- $(host_overhead); host_ir=$1 host_plugin_ir=$2
# heap_parts HEAP_LINES: the heap after the first round by part, from
# round_cost's standard error: before the first round, the snapshot, the
# per-signal settings it added, the rest.
heap_parts() {
  awk '{ v[$1] = $2 }
    END { printf "%d %d %d %d\n", v["held_after_settings"], v["held_by_snapshot"], v["held_by_added_ao_settings"],
          v["held_after_first_round"] - v["held_after_settings"] - v["held_by_snapshot"] - v["held_by_added_ao_settings"] }' "$1"
}
build-bench/bench/round_cost 1 changing 2 2>"$work/heap.txt" >/dev/null
set -- $(heap_parts "$work/heap.txt"); x86_parts="$1 $2 $3 $4"
arm_parts="- - - -"
arm_heap="not measured (no armhf toolchain)"
if command -v arm-linux-gnueabihf-g++ >/dev/null && command -v qemu-arm >/dev/null; then
  cmake -S . -B build-armhf-bench -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF >/dev/null
  cmake --build build-armhf-bench -j"$(nproc)" --target round_cost >/dev/null
  (cd "$work" && qemu-arm -L /usr/arm-linux-gnueabihf "$root/build-armhf-bench/bench/round_cost" 1 changing 2 2>"$work/arm-heap.txt" >/dev/null)
  arm_heap=$(awk '$1 == "held_after_first_round" { print $2 }' "$work/arm-heap.txt")
  arm_parts=$(heap_parts "$work/arm-heap.txt")
fi

echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -m)"
echo
echo "| figure | target | measured | time per round |"
echo "|---|---|---|---|"
echo "| mode 1, heaviest site, every value changing: plug-in instructions per round | at most 300,000 | $m1_ir | $(time_of BM_Round/1/1) |"
echo "| mode 3, a rule on every numeric signal: plug-in instructions per round | at most 1,000,000 | $m3_ir | $(time_of BM_Round/3/1) |"
echo "| mode 3: heap allocations per round | at most 50 | $m3_alloc | |"
echo "| mode 5, a rule on every numeric signal: plug-in instructions per round | at most 300,000 | $m5_ir | $(time_of BM_Round/5/1) |"
echo "| mode 1, values unchanged: heap allocations per round | 0 | $m1s_alloc | $(time_of BM_Round/1/0) |"
echo "| mode 5, values unchanged: heap allocations per round | 0 | $m5s_alloc | $(time_of BM_Round/5/0) |"
echo "| mode 1, heaviest site: heap held per device after its first round, x86_64 | at most 65,536 bytes | $m1_heap | |"
echo "| the same on armhf (qemu-arm) | at most 65,536 bytes | $arm_heap | |"
echo "| tundrel-host replay --out, mode 1: its own instructions per round | below the plug-in's ($host_plugin_ir) | $host_ir | |"
echo
echo "| mode 1, heaviest site: heap after the first round, by part, in bytes | x86_64 | armhf |"
echo "|---|---|---|"
set -- $x86_parts $arm_parts
echo "| settings and rule tables, the device itself (before the first round) | $1 | $5 |"
echo "| the snapshot | $2 | $6 |"
echo "| the per-signal copies of the analogue setting the first round adds to ao_settings | $3 | $7 |"
echo "| the rest: the kept reports, the kept member places, the alarm texts' spares | $4 | $8 |"
echo
echo "| other timings | time per iteration |"
echo "|---|---|"
echo "| BM_Round/2 (mode 2: nothing evaluated) | $(time_of BM_Round/2/1) |"
echo "| BM_Render (a render, values unchanged) | $(time_of BM_Render) |"
echo "| BM_SixtyFourDevices (mode 1: a round of each of 64 devices) | $(time_of BM_SixtyFourDevices) |"

echo
echo "| Modbus TCP loopback, whole rounds | plug-in | bare libmodbus | plug-in / bare |"
echo "|---|---|---|---|"
build-bench/bench/line_bench --benchmark_filter=PluginAgainstBare --benchmark_out="$csv" \
    --benchmark_out_format=csv --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    >/dev/null 2>&1
sed -n '/^name,/,$p' "$csv" |
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $1 ~ /_median"$/ {
      printf "| rounds per second | %.0f | %.0f | %.2f |\n", $col["\"plugin_rounds_per_s\""], $col["\"bare_rounds_per_s\""], $col["\"plugin_to_bare\""]
    }'
