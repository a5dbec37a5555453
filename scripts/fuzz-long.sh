#!/usr/bin/env bash
# The escape path's fuzz target for longer than CI's stage: libFuzzer's fork mode on
# JOBS processes for SECONDS, from the API table's seeds and the corpus of earlier long
# runs (build/fuzz/long-corpus), stopping at the first crash (its input is
# build/fuzz/long-crash-*). Prints the executions, the time and the corpus at the end.
#   scripts/fuzz-long.sh [JOBS] [SECONDS]     (default 4 jobs, 3600 s)
# QX_FUZZ_LIFECYCLE=0 leaves out the device's life-cycle steps of the inputs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-4}
seconds=${2:-3600}
scripts/deps.sh
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON -DQX_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target glx_fuzz glx_fuzz_seeds
mkdir -p build/fuzz/long-corpus build/fuzz/long-seeds
build/fuzz/tests/fuzz/glx_fuzz_seeds build/fuzz/long-seeds
start=$(date +%s)
status=0
ASAN_OPTIONS=detect_leaks=0 build/fuzz/tests/fuzz/glx_fuzz -fork="$jobs" -ignore_crashes=0 -max_total_time="$seconds" \
  -reload=0 -rss_limit_mb=4096 -detect_leaks=0 -max_len=16384 -timeout=60 -artifact_prefix=build/fuzz/long- \
  build/fuzz/long-corpus build/fuzz/long-seeds > build/fuzz/long.log 2>&1 || status=$?
end=$(date +%s)
# Fork mode's progress lines: "#<executions>: cov: ... corp: ... exec/s: ...".
last=$(grep -E '^#[0-9]+' build/fuzz/long.log | tail -1 || true)
echo "fuzz-long: ${last}"
echo "fuzz-long: $((end - start)) s on ${jobs} jobs, exit status ${status}"
grep -E 'ERROR|runtime error|crash-|timeout-|oom-' build/fuzz/long.log | head -20 || true
exit "$status"
