#!/bin/sh
# Builds and runs the benchmarks in release mode and prints the figures as a
# table, with the machine they came from.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTUNDREL_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target round_bench line_bench >/dev/null
echo "machine: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(nproc) cores, $(uname -m)"
echo
echo "| benchmark | time per iteration | allocations | bytes held |"
echo "|---|---|---|---|"
csv=$(mktemp)
build-bench/bench/round_bench --benchmark_out="$csv" --benchmark_out_format=csv \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true "$@" >/dev/null 2>&1
sed -n '/^name,/,$p' "$csv" |
  awk -F, '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $1 !~ /_median"$/ { next }
    {
      name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
      label = $col["label"]; gsub(/"/, "", label)
      allocs = $col["\"allocs\""]
      held = $col["\"held_bytes\""]
      printf "| %s %s | %.1f %s | %s | %s |\n", name, (label != "" ? "(" label ")" : ""), $col["real_time"], $col["time_unit"], (allocs == "" ? "-" : sprintf("%.0f", allocs)), (held == "" || held == 0 ? "-" : sprintf("%.0f", held))
    }'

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
rm -f "$csv"
