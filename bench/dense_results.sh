#!/bin/bash
# Dense-results benchmark: builds the engine and the worker procedures in
# Release, lays raw images holding one small distinct valid PNG picture per
# 4 KiB block (65,536 and 1,000,000 pictures), runs the deep
# scan and the recovery of every result through the worker procedures and
# prints for each: files found, how many came back bit-exact, scan and
# recovery seconds (and per file), the peak memory of the whole process and
# the memory each result costs. Then it makes a FAT32 volume with mkfs.fat
# and mtools holding 100,000 files, deletes them all, and prints the cost per
# result of the deleted-files listing.
# Goals: at most 128 bytes per carved result, a small cost per listed
# deleted file, and a cost per file at a million within 1.2 times the cost
# at 65,536.
#
#   bench/dense_results.sh [WORKDIR]   (default: $TMPDIR/vesk-bench-dense)
# DENSE_COUNTS="65536 1000000" sets the picture counts; DENSE_FAT_FILES the
# number of deleted files (0 leaves the FAT case out). Images are kept in
# WORKDIR for later runs.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-dense}
build=$root/build-bench-dense
counts=${DENSE_COUNTS:-65536 1000000}
fat_files=${DENSE_FAT_FILES:-100000}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
  -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target workers >/dev/null
c++ -O2 -std=c++20 -fPIC -I"$root" $(pkg-config --cflags Qt6Core) "$root/bench/dense_results_bench.cpp" \
  -o "$build/dense_results_bench" "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
  $(pkg-config --libs Qt6Core libntfs-3g libewf) -ljpeg -lz

mkdir -p "$work"
. "$root/bench/ram_temp.sh"
tmp=$(ram_temp_dir vesk-bench-dense-tmp "$work/tmp")
export VESK_TEMP_DIR=$tmp

for count in $counts; do
  image=$work/dense-$count.img
  if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((count * 4096)) ]; then
    echo "making $image ..."
    "$build/dense_results_bench" make "$image" "$count"
  fi
  out=$work/out-$count
  rm -rf "$out"
  mkdir -p "$out"
  cat "$image" >/dev/null
  echo "== deep scan, $count pictures in $((count * 4096 / 1048576)) MiB"
  VESK_DISKS=$image "$build/dense_results_bench" carve "$count" "$out"
  rm -rf "$out"
done

if [ "$fat_files" -gt 0 ]; then
  volume=$work/fat32-$fat_files.img
  if [ ! -f "$volume" ]; then
    echo "making $volume ..."
    export MTOOLS_SKIP_CHECK=1
    src=$work/fat-src
    rm -rf "$src" "$volume"
    # A thousand files per folder, written by one awk.
    mkdir -p "$src"
    awk -v n="$fat_files" -v src="$src" 'BEGIN {
      for (f = 0; f < n; f++) {
        dir = sprintf("%s/folder_%03d", src, int(f / 1000))
        if (f % 1000 == 0) system("mkdir -p \"" dir "\"")
        path = sprintf("%s/file_%06d.txt", dir, f)
        printf "deleted file %d\n", f > path
        close(path)
      }
    }'
    # 512-byte clusters: one cluster per file.
    truncate -s $((fat_files * 512 + 128 * 1048576)) "$volume"
    mkfs.fat -F 32 -s 1 "$volume" >/dev/null
    mcopy -s -i "$volume" "$src"/folder_* ::/
    for dir in "$src"/folder_*; do
      mdel -i "$volume" "::/$(basename "$dir")/*"
    done
    rm -rf "$src"
  fi
  echo "== deleted files, FAT32 with $fat_files deleted files"
  VESK_DISKS=$volume "$build/dense_results_bench" fat
fi
rmdir "$tmp" 2>/dev/null || true
