#!/usr/bin/env bash
# Repaints the interface's pictures into gui/resources/images and rewrites
# gui/resources/vesk.qrc. Needs qt6-base-dev and fonts-wqy-microhei; uses
# optipng when it is installed. Run from anywhere:
#   bash tools/artwork/generate.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null

rm -rf "$root/gui/resources/images"
QT_QPA_PLATFORM=offscreen "$build/vesk_artwork" "$root/gui/resources"

if command -v optipng >/dev/null 2>&1; then
  find "$root/gui/resources/images" -name '*.png' -print0 | xargs -0 optipng -quiet -o5 -strip all
fi
du -sb "$root/gui/resources/images" | awk '{printf "images: %d bytes\n", $1}'
