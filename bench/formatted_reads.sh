#!/bin/bash
# How much a FAT scan reads: builds the engine and the worker procedures as
# the application is built (optimised, with debug information), makes a
# sparse FAT32 volume (mkfs.fat) holding a few folders and files (mtools),
# runs the deleted-files scan over it, formats it again
# (mkfs.fat) and runs the formatted scan, and prints for each the bytes read
# against the volume's size: a volume, nearly empty or filled, is read once
# in either mode (the formatted scan reads the FAT entries of the files it
# lists and its few folders once more).
#
#   bench/formatted_reads.sh [WORKDIR] [GIB] [filled]
#       (default: $TMPDIR/vesk-bench-reads, 8 GiB, nearly empty)
#   bench/formatted_reads.sh --help           this text, and nothing is run
# Sizes: one volume of GIB GiB in WORKDIR, which is emptied and made anew
# each run: sparse (a few MiB on disk) when nearly empty; with `filled`,
# photos of 64 MiB of random bytes fill nine tenths of it (as much on disk);
# the build in build-bench-reads/.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-reads}
gib=${2:-8}
fill=${3:-}
build=$root/build-bench-reads

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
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
if [ "$fill" = filled ]; then
  head -c 67108864 /dev/urandom >"$work/big.jpg"
  for ((i = 2; i <= gib * 1024 * 9 / 10 / 64; i++)); do
    mcopy -i "$image" "$work/big.jpg" "::/DCIM/100CAM/IMG_$(printf %04d "$i").JPG"
  done
fi

VESK_DISKS=$image "$build/formatted_reads_bench" deleted
mkfs.fat -F 32 -i 87654321 "$image" >/dev/null
VESK_DISKS=$image "$build/formatted_reads_bench" formatted
