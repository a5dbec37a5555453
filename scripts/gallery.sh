#!/usr/bin/env bash
# Builds the stack and runs the gallery: each GL program of tools/gallery on our stack
# (1280x1024x32; the colour-index one at 8 bits per pixel) and on Mesa's offscreen
# renderer (softpipe), written side by side with their difference into out/gallery/
# (or the --out given), with index.html. Fails when a program differs beyond the
# intended differences, leaves a GL error, or the board logs an error.
#   scripts/gallery.sh [--out DIR] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target gallery gallery_reference qxp qxglclt
build/release/tools/gallery "$@"
