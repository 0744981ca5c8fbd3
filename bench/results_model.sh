#!/bin/sh
# Results-page benchmark: builds the interface in Release and runs
# bench/results_model_bench.cpp on 65,536 and 1,000,000 synthetic results of
# each list (deep scan, NTFS, FAT), one process per case. Prints build,
# select-all/none and sort seconds and the memory added per result by the
# model alone and by the whole page. Goals: page ready within 2 s of the
# scan's end, select all/none within 0.5 s at a million results, and a
# cost per result that does not grow with their number.
#
#   bench/results_model.sh [SIZES] [LISTS]   (default: "65536 1000000", "carved ntfs fat")
#   bench/results_model.sh --help            this text, and nothing is run
# Sizes: the results are made in memory, no disk image; the Release build
# in build-bench-gui/.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
sizes=${1:-65536 1000000}
lists=${2:-carved ntfs fat}
build=$root/build-bench-gui

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
  -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target gui >/dev/null
c++ -O2 -std=c++20 -fPIC -DVESK_BENCH_MODEL -I"$root" "$root/bench/results_model_bench.cpp" \
  -o "$build/results_model_bench" $(pkg-config --cflags Qt6Widgets) \
  "$build/libgui.a" "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
  $(pkg-config --libs Qt6Widgets libntfs-3g libewf) -ljpeg -lz

for list in $lists; do
  for n in $sizes; do
    "$build/results_model_bench" "$list" "$n"
  done
done
