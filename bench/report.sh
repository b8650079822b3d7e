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
launcher=
command -v ccache >/dev/null && launcher=-DCMAKE_CXX_COMPILER_LAUNCHER=ccache
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF $launcher >/dev/null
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
# round_cost MODE MOTION: plug-in instructions per round, allocations per round
round_cost() {
  set -- $(callgrind_counts "$work/cg" round_cost "$round_entry" build-bench/bench/round_cost "$1" "$2" $rounds)
  echo "$(( ($3 - $2) / rounds )) $(awk '$1 == "allocations_per_round" { print $2 }' "$work/cg.err")"
}

# tundrel-host replay --out on the heaviest mode-1 site with images whose
# every value changes: instructions per round of the whole program and of
# the plug-in, from runs of 1 and 1 + 10 images.
host_overhead() {
  site=$work/site1
  build-bench/bench/round_cost site 1 "$site"
  build-bench/bench/round_cost images 11 "$work/image"
  replay="build-bench/tundrel-host replay --clock 1700000000 --dir $site --settings $site/settings.json --out $work/out.ndjson"
  host_entry='LoadFromCache[(]unsigned char const[*], int[)]'
  set -- $(callgrind_counts "$work/h1" 'tundrel[.]so$' "$host_entry" $replay "$work/image1.img")
  t1=$1 h1=$2 l1=$3
  set -- $(callgrind_counts "$work/h2" 'tundrel[.]so$' "$host_entry" $replay $(for i in 1 2 3 4 5 6 7 8 9 10 11; do echo "$work/image$i.img"; done))
  plugin=$(( (($3 - l1) - ($2 - h1)) / 10 ))
  echo "$(( ($1 - t1) / 10 - plugin )) $plugin"
}

# Google Benchmark: median time per round, by benchmark name.
csv=$work/times.csv
build-bench/bench/round_bench --benchmark_out="$csv" --benchmark_out_format=csv \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true >/dev/null 2>&1
time_of() {
  awk -F, -v name="\"$1_median\"" '$1 == name { printf "%.1f %s", $3, $5 }' "$csv"
}

for mode in 1 3 5; do
  set -- $(round_cost $mode changing); eval "m${mode}_ir=$1 m${mode}_alloc=$2"
done
set -- $(round_cost 1 steady); m1s_alloc=$2
set -- $(round_cost 5 steady); m5s_alloc=$2
set -- $(host_overhead); host_ir=$1 host_plugin_ir=$2

# heap_row BUILD MODE FILE: a row of the heap table from round_cost's
# standard error: the snapshot, before the first round, the per-signal
# settings the first round added, the rest, all but the snapshot; then all
# but the snapshot split into the host's tables (types the host defines) and
# the plug-in's own.
heap_row() {
  awk -v build="$1" -v mode="$2" '{ v[$1] = $2 }
    END { all = v["held_after_first_round"]; snap = v["held_by_snapshot"]; host = v["held_by_host_tables"]
          printf "| mode %d, %d devices | %s | %d | %d | %d | %d | %d | at most 65,536 | %d | %d |\n", mode, v["devices"], build, snap,
            v["held_after_settings"], v["held_by_added_ao_settings"],
            all - v["held_after_settings"] - snap - v["held_by_added_ao_settings"], all - snap,
            host, all - snap - host }' "$3"
}
devices=32
heap_rows=
for mode in 1 3 5; do
  build-bench/bench/round_cost $mode changing 1 $devices 2>"$work/heap.txt" >/dev/null
  heap_rows="$heap_rows$(heap_row x86_64 $mode "$work/heap.txt")
"
done
if command -v arm-linux-gnueabihf-g++ >/dev/null && command -v qemu-arm >/dev/null; then
  cmake -S . -B build-armhf-bench -DCMAKE_TOOLCHAIN_FILE=cmake/armhf-toolchain.cmake \
    -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF $launcher >/dev/null
  cmake --build build-armhf-bench -j"$(nproc)" --target round_cost >/dev/null
  for mode in 1 3 5; do
    (cd "$work" && qemu-arm -L /usr/arm-linux-gnueabihf "$root/build-armhf-bench/bench/round_cost" $mode changing 1 $devices \
      2>"$work/arm-heap.txt" >/dev/null)
    heap_rows="$heap_rows$(heap_row armhf $mode "$work/arm-heap.txt")
"
  done
else
  heap_rows="${heap_rows}| armhf | not measured (no armhf toolchain) | | | | | | | | |
"
fi

heavy1='mode 1: an analogue rule on each of the 243 numeric signals, 166 alarm points'
heavy3='mode 3: a high and a low comparison on each numeric signal'
heavy5='mode 5: all four limits of each numeric signal'
changing='every value, every round (random)'
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -m)"
echo
echo "| figure | site | motion | method | target | measured | time per round |"
echo "|---|---|---|---|---|---|---|"
echo "| plug-in instructions per round | $heavy1 | $changing | callgrind | at most 300,000 | $m1_ir | $(time_of BM_Round/1/1) |"
echo "| plug-in instructions per round | $heavy3 | $changing | callgrind | at most 1,000,000 | $m3_ir | $(time_of BM_Round/3/1) |"
echo "| plug-in instructions per round | $heavy5 | $changing | callgrind | at most 600,000 | $m5_ir | $(time_of BM_Round/5/1) |"
echo "| heap allocations per round | $heavy1 | $changing | counted | 0 | $m1_alloc | |"
echo "| heap allocations per round | $heavy3 | $changing | counted | 0 | $m3_alloc | |"
echo "| heap allocations per round | $heavy5 | $changing | counted | 0 | $m5_alloc | |"
echo "| heap allocations per round (gentle) | $heavy1 | values unchanged, the clock only | counted | 0 | $m1s_alloc | $(time_of BM_Round/1/0) |"
echo "| heap allocations per round (gentle) | $heavy5 | values unchanged, the clock only | counted | 0 | $m5s_alloc | $(time_of BM_Round/5/0) |"
echo "| tundrel-host replay --out: its own instructions per round | $heavy1 | $changing | callgrind | below the plug-in's ($host_plugin_ir) | $host_ir | |"
echo
echo "| heap per device after its first round, in bytes (counted) | build | the snapshot | settings and rule tables (before the first round) | per-signal settings the first round adds | the rest | all but the snapshot | target, all but the snapshot | of which the host's tables | of which the plug-in's own |"
echo "|---|---|---|---|---|---|---|---|---|---|"
printf '%s' "$heap_rows"
echo
echo "| other timings (gentle) | time per iteration |"
echo "|---|---|"
echo "| BM_Round/2 (mode 2: nothing evaluated) | $(time_of BM_Round/2/1) |"
echo "| BM_Render (a render, values unchanged) | $(time_of BM_Render) |"
echo "| BM_SixtyFourDevices (heaviest mode 1: a round of each of 64 devices) | $(time_of BM_SixtyFourDevices) |"

echo
echo "| Modbus TCP loopback, whole rounds, both sides through tundrel-host's Modbus line, units drifting every ms (timed, 9 alternations) | plug-in ($heavy1) | bare reader (the same ten requests) | plug-in / bare, median | plug-in / bare, lowest to highest |"
echo "|---|---|---|---|---|"
build-bench/bench/line_bench --benchmark_filter=PluginAgainstBare --benchmark_out="$csv" \
    --benchmark_out_format=csv --benchmark_repetitions=9 >/dev/null 2>&1
sed -n '/^name,/,$p' "$csv" |
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $1 == "\"BM_PluginAgainstBare/real_time\"" { ratio[++n] = $col["\"plugin_to_bare\""] }
    $1 ~ /_median"$/ { plugin = $col["\"plugin_rounds_per_s\""]; bare = $col["\"bare_rounds_per_s\""]; median = $col["\"plugin_to_bare\""] }
    END {
      low = ratio[1]; high = ratio[1]
      for (i = 2; i <= n; i++) { if (ratio[i] < low) low = ratio[i]; if (ratio[i] > high) high = ratio[i] }
      printf "| rounds per second, median | %.0f | %.0f | %.2f | %.2f to %.2f |\n", plugin, bare, median, low, high
    }'
