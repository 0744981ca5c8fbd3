#!/usr/bin/env bash
# Renders every window of the interface kit offscreen and writes one PNG per
# window into the folder given:
#   bash tools/screenshots/kit_screenshots.sh OUT_DIR [BUILD_DIR]
# BUILD_DIR (default build-screens) is configured with the interface on.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 OUT_DIR [BUILD_DIR]" >&2
  exit 2
fi
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
build="${2:-$root/build-screens}"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_GUI=ON >/dev/null
cmake --build "$build" --target test_gui_kit >/dev/null
VESK_SCREENSHOT_DIR="$out" QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0 \
  "$build/tests/test_gui_kit" --gtest_filter='KitScreenshots.*' >/dev/null
ls "$out"/*.png
