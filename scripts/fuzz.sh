#!/bin/sh
# Builds the libFuzzer targets (clang, AddressSanitizer and UBSan) and runs
# each for SECONDS (default 600) from a copy of its saved corpus.
# New findings land in fuzz/findings/; keep each as fuzz/regressions/TARGET/.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-600}
targets="poll_chain_fuzz control_fuzz cache_fuzz rules_fuzz settings_fuzz line_fuzz sim_request_fuzz
  scenario_fuzz rule_reader_fuzz"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DTUNDREL_FUZZ=ON -DTUNDREL_TESTS=OFF \
  -DTUNDREL_SANITIZE=address,undefined
cmake --build build-fuzz -j"$(nproc)" --target $targets
mkdir -p fuzz/findings
for target in $targets; do
  work=$(mktemp -d)
  cp -r "fuzz/corpus/$target/." "$work/"
  echo "== $target"
  # Standard output carries the plug-in's log lines: closed for speed. An
  # input running over 10 s is a finding (a timeout); one merely slowed by a
  # busy machine is not reported as slow below that.
  build-fuzz/fuzz/$target "$work" -max_total_time="$seconds" -close_fd_mask=1 \
    -rss_limit_mb=2048 -timeout=10 -report_slow_units=11 -artifact_prefix="$PWD/fuzz/findings/$target-" -print_final_stats=1 2>&1 \
    | grep -E '^#[0-9]+ +DONE|^stat::(number_of_executed_units|new_units_added|peak_rss)|cov:|ERROR|SUMMARY' | tail -6
  rm -rf "$work"
done
if ls fuzz/findings/* >/dev/null 2>&1; then
  echo "fuzzing found inputs that fail: fuzz/findings/" >&2
  exit 1
fi
