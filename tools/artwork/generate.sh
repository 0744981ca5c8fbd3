#!/usr/bin/env bash
# Repaints the interface's pictures into gui/resources/images and rewrites
# gui/resources/vesk.qrc; installs what it needs first (Qt, the font,
# optipng). Pictures whose painting did not change come out byte for byte
# as committed. Run from anywhere:
#   bash tools/artwork/generate.sh
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bash "$root/scripts/install-deps.sh" artwork
build="$(mktemp -d)"
trap 'rm -rf "$build"' EXIT

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null

rm -rf "$root/gui/resources/images"
QT_QPA_PLATFORM=offscreen "$build/vesk_artwork" "$root/gui/resources"

find "$root/gui/resources/images" -name '*.png' -print0 | xargs -0 optipng -quiet -o5 -strip all
du -sb "$root/gui/resources/images" | awk '{printf "images: %d bytes\n", $1}'
