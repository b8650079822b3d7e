#!/bin/bash
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) and runs
# each for SECONDS (default 600) from a copy of its saved corpus, as many at
# once as there are cores (each target is one process on one core).
# --build-only builds them and stops.
# New findings land in fuzz/findings/; keep each as fuzz/regressions/TARGET/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
targets="poll_chain_fuzz control_fuzz cache_fuzz rules_fuzz settings_fuzz line_fuzz sim_request_fuzz
  scenario_fuzz rule_reader_fuzz"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTUNDREL_FUZZ=ON -DTUNDREL_TESTS=OFF -DTUNDREL_BENCH=OFF \
  -DTUNDREL_SANITIZE=address,undefined
cmake --build build-fuzz -j"$(nproc)" --target $targets
[ "$seconds" = --build-only ] && exit 0
mkdir -p fuzz/findings
results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
run_target() {
  local target=$1 work
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$work/"
  # Standard output carries the plug-in's log lines: closed for speed. An
  # input running over 10 s is a finding (a timeout); one merely slowed by a
  # busy machine is not reported as slow below that.
  build-fuzz/fuzz/$target "$work" -max_total_time="$seconds" -close_fd_mask=1 \
    -rss_limit_mb=2048 -timeout=10 -report_slow_units=11 -artifact_prefix="$PWD/fuzz/findings/$target-" -print_final_stats=1 2>&1 \
    | grep -E '^#[0-9]+ +DONE|^stat::(number_of_executed_units|new_units_added|peak_rss)|cov:|ERROR|SUMMARY' | tail -6 \
    > "$results/$target" || true
  rm -rf "$work"
}
export -f run_target
export seconds results
echo $targets | tr ' ' '\n' | xargs -P "$(nproc)" -I{} bash -c 'run_target {}'
for target in $targets; do
  echo "== $target"
  cat "$results/$target"
done
if ls fuzz/findings/* >/dev/null 2>&1; then
  echo "fuzzing found inputs that fail: fuzz/findings/" >&2
  exit 1
fi
