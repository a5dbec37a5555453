#!/usr/bin/env bash
# Builds the stack and runs the main job: the display driver on the emulated board,
# its screen saved as an image (out/screen.png unless an --out is given). With --gl
# a client process also drives the GL server: window, context, requests, swap.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target qxrun
build/release/tools/qxrun --out out/screen.png "$@"
