#!/usr/bin/env bash
# Builds the stack and runs the main job: the display driver on the emulated board
# draws the desktop, a GL program (tools/glscene.c) draws a lit scene in a window over
# it for a few frames (--frames N), and the screen is saved as an image (out/screen.png
# unless an --out is given). --desktop: the desktop alone; --software: the same desktop
# by the engine's software drawing; --gl: the small GL sample instead of the scene.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target qxrun
build/release/tools/qxrun --out out/screen.png "$@"
