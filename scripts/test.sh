#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and warnings as
# errors, then runs every test; runs the escape path's fuzz target; builds the whole
# tree with clang and runs its tests; then builds the tests that run the board's thread
# with ThreadSanitizer and runs them again (of the GL server's, only its threaded ones).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_WERROR=ON >/dev/null
cmake --build build/check -j"$(nproc)"
ctest --test-dir build/check -j"$(nproc)" --output-on-failure --timeout 300

# The escape path's fuzz target: a clang tree (the board synchronous, undefined
# behaviour fatal), seeds and sequences from the API table, a fixed number of runs
# (about a minute here) from a fixed seed, no corpus reload: the same inputs and the
# same result on any machine. scripts/fuzz-long.sh runs it longer.
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_FUZZ=ON -DQX_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"$(nproc)" --target glx_fuzz glx_fuzz_seeds
rm -rf build/fuzz/corpus && mkdir -p build/fuzz/corpus
build/fuzz/tests/fuzz/glx_fuzz_seeds build/fuzz/corpus
ASAN_OPTIONS=detect_leaks=0 build/fuzz/tests/fuzz/glx_fuzz -seed=1 -runs=20000 -reload=0 -rss_limit_mb=4096 \
  -detect_leaks=0 -max_len=16384 -artifact_prefix=build/fuzz/ -print_final_stats=1 build/fuzz/corpus 2>&1 | grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)"

# The whole tree with clang as well, warnings as errors, and its tests.
CC=clang CXX=clang++ cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_WERROR=ON >/dev/null
cmake --build build/clang -j"$(nproc)"
ctest --test-dir build/clang -j"$(nproc)" --output-on-failure --timeout 300

# The threaded tests (board, queue, client worker and vertex ring, Win32 stand-in threads) under
# ThreadSanitizer.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TSAN=ON -DQX_WERROR=ON >/dev/null
cmake --build build/tsan -j"$(nproc)" --target qxboard_test qxp_tests client_tests win32_tests qxglclt glu_program glsample glx_tests \
  immediate_tests
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir build/tsan -j"$(nproc)" --output-on-failure --timeout 600 -E '_NOT_BUILT'
