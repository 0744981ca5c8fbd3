#!/bin/bash
# How much a FAT scan reads: builds the engine and the worker procedures in
# Release, makes a sparse FAT32 volume (mkfs.fat) holding a few folders and
# files (mtools), runs the deleted-files scan over it, formats it again
# (mkfs.fat) and runs the formatted scan, and prints for each the bytes read
# against the volume's size: a nearly empty volume is read once in either
# mode.
#
#   bench/formatted_reads.sh [WORKDIR] [GIB]   (default: $TMPDIR/vesk-bench-reads, 8 GiB)
#   bench/formatted_reads.sh --help           this text, and nothing is run
# Sizes: one volume of GIB GiB (sparse: a few MiB on disk) in WORKDIR,
# which is emptied and made anew each run; the Release build in
# build-bench-reads/.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-reads}
gib=${2:-8}
build=$root/build-bench-reads

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
  -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target workers >/dev/null
c++ -O2 -std=c++20 -fPIC -I"$root" $(pkg-config --cflags Qt6Core) "$root/bench/formatted_reads_bench.cpp" \
  -o "$build/formatted_reads_bench" "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
  $(pkg-config --libs Qt6Core libntfs-3g libewf) -ljpeg -lz

rm -rf "$work"
mkdir -p "$work/tmp"
export MTOOLS_SKIP_CHECK=1 VESK_TEMP_DIR="$work/tmp"
image=$work/volume.img
truncate -s "${gib}G" "$image"
mkfs.fat -F 32 -i 12345678 "$image" >/dev/null
mmd -i "$image" ::/DCIM ::/DCIM/100CAM ::/Docs
head -c 3000000 /dev/urandom >"$work/photo.jpg"
head -c 20000 /usr/bin/ls >"$work/notes.bin"
mcopy -i "$image" "$work/photo.jpg" ::/DCIM/100CAM/IMG_0001.JPG
mcopy -i "$image" "$work/notes.bin" ::/Docs/notes.bin
mdel -i "$image" ::/Docs/notes.bin

VESK_DISKS=$image "$build/formatted_reads_bench" deleted
mkfs.fat -F 32 -i 87654321 "$image" >/dev/null
VESK_DISKS=$image "$build/formatted_reads_bench" formatted
