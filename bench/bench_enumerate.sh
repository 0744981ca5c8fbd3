#!/bin/sh
# Disk-survey benchmark: builds the engine in Release, makes 8 partitioned
# images (MBR with primaries and a chain of logicals, FAT16, FAT32, NTFS and
# ext4 volumes) and 8 blank ones, names all 16 in VESK_DISKS and reports the
# time to enumerate them and to detect and read every table, as the
# interface's disk survey does. Goal: well under a second for both steps.
#
#   bench/bench_enumerate.sh [WORKDIR] [ROUNDS]   (default: $TMPDIR/vesk-bench-enum, 5)
#   bench/bench_enumerate.sh --help               this text, and nothing is run
# Sizes: 16 images of 256 MiB each (sparse: the blank ones take no room),
# kept in WORKDIR for later runs (remove it to make new ones); the Release
# build in build-bench/.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-enum}
rounds=${2:-5}
build=$root/build-bench

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=OFF \
  -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target core >/dev/null
c++ -O2 -std=c++20 -I"$root" "$root/bench/enumerate_bench.cpp" -o "$build/enumerate_bench" \
  "$build/libcore.a" "$build/libplatform.a" $(pkg-config --libs libntfs-3g libewf) -ljpeg -lz

mkdir -p "$work"
disks=
for n in 1 2 3 4 5 6 7 8; do
  image=$work/table$n.img
  if [ ! -f "$image" ]; then
    echo "making $image ..."
    truncate -s 256M "$image"
    printf 'label: dos\nunit: sectors\n\nsize=20MiB, type=6, bootable\nsize=40MiB, type=c\ntype=5\nsize=20MiB, type=7\nsize=16MiB, type=83\nsize=16MiB, type=83\nsize=16MiB, type=83\n' |
      sfdisk -q "$image" >/dev/null
    starts=$(sfdisk -d "$image" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\).*/\1 \2/p')
    i=0
    echo "$starts" | while read -r start size; do
      i=$((i + 1))
      case $i in
      1) mkfs.fat -F 16 --offset="$start" "$image" $((size / 2)) >/dev/null 2>&1 ;;
      2) mkfs.fat -F 32 -s 1 --offset="$start" "$image" $((size / 2)) >/dev/null 2>&1 ;;
      4)
        truncate -s $((size * 512)) "$work/piece"
        mkntfs -q -F -Q -p "$start" "$work/piece" >/dev/null 2>&1
        dd if="$work/piece" of="$image" bs=512 seek="$start" conv=notrunc,sparse status=none
        rm -f "$work/piece"
        ;;
      5 | 6 | 7) mke2fs -q -F -t ext4 -E offset=$((start * 512)) "$image" $((size / 2))k >/dev/null 2>&1 ;;
      esac
    done
  fi
  blank=$work/blank$n.img
  [ -f "$blank" ] || truncate -s 256M "$blank"
  disks=${disks:+$disks:}$image
done
for n in 1 2 3 4 5 6 7 8; do
  disks=$disks:$work/blank$n.img
done

VESK_DISKS=$disks "$build/enumerate_bench" "$rounds"
