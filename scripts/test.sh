#!/usr/bin/env bash
# Builds everything with AddressSanitizer, UndefinedBehaviorSanitizer and warnings as
# errors, then runs every test; then builds the tests that run the board's thread
# with ThreadSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/check -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_WERROR=ON >/dev/null
cmake --build build/check -j"$(nproc)"
ctest --test-dir build/check -j"$(nproc)" --output-on-failure --timeout 300

cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQX_TSAN=ON -DQX_WERROR=ON >/dev/null
cmake --build build/tsan -j"$(nproc)" --target qxboard_test qxp_tests
TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}" \
  ctest --test-dir build/tsan -j"$(nproc)" --output-on-failure --timeout 600 -E '_NOT_BUILT'
