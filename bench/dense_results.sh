#!/bin/bash
# Dense-results benchmark: builds the engine, the worker procedures and the
# interface in Release and runs, one process per case, the whole path a user
# takes: the scan through the worker procedure, the results page built over
# the job's lists, select none and all, the recovery of every result, and a
# bit-exact comparison of what came back with what was laid.
#  - Deep scan: raw images holding one small distinct valid PNG picture per
#    4 KiB block (65,536 and 1,000,000 pictures).
#  - Deleted files: a FAT32 volume made with mkfs.fat and mtools and an NTFS
#    volume made with mkntfs and written through the ntfs-3g FUSE mount,
#    each holding 100,000 small files in folders of 1,000, all deleted.
#  - Formatted partition: the same volumes with a new file system made over
#    the files instead.
# Each case prints files listed, bit-exact count, scan, page-ready,
# select-none/all and recovery seconds, the peak memory of the process
# (VmHWM) and the bytes per result in the engine and in the page; at the
# end the cost per file of the smallest and the largest deep scan and their
# ratio.
# Goals: below 400 MiB peak at a million results, page ready within 2 s,
# select all/none within 0.5 s, at most 128 engine bytes per result, and a
# cost per file at a million within 1.2 times the cost at 65,536.
# Times are only as steady as the machine is idle; memory is exact.
#
#   bench/dense_results.sh [WORKDIR]   (default: $TMPDIR/vesk-bench-dense)
#   bench/dense_results.sh --help      this text, and nothing is run
# Sizes: deep-scan images of 256 MiB (65,536 pictures) and 3.8 GiB
# (1,000,000 pictures); FAT32 volumes of 177 MiB and NTFS volumes of
# 323 MiB for 100,000 files each (a file's cluster or MFT record and
# 128 MiB more), one per listing; the source tree of the deleted files in
# the RAM folder; one output folder at a time, removed after its case; the
# Release build in build-bench-dense/ (DENSE_BUILD=DIR another).
# DENSE_COUNTS="65536 1000000" sets the picture counts (empty: no deep
# scan); DENSE_FAT_FILES and DENSE_NTFS_FILES the number of files of each
# volume (0 leaves it out); DENSE_LISTINGS="deleted formatted" the listings
# (empty: none). DENSE_OUT=DIR recovers into DIR instead of WORKDIR (a RAM
# folder such as /dev/shm measures the recovery without the output disk's
# own work per file). The NTFS volumes need root and /dev/fuse and are left
# out with a message without them. Images and volumes are kept in WORKDIR,
# so later runs skip making them.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-dense}
build=${DENSE_BUILD:-$root/build-bench-dense}
counts=${DENSE_COUNTS-65536 1000000}
fat_files=${DENSE_FAT_FILES:-100000}
ntfs_files=${DENSE_NTFS_FILES:-100000}
listings=${DENSE_LISTINGS-deleted formatted}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
  -DVESK_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" --target gui >/dev/null
c++ -O2 -std=c++20 -fPIC -I"$root" $(pkg-config --cflags Qt6Widgets) "$root/bench/dense_results_bench.cpp" \
  -o "$build/dense_results_bench" "$build/libgui.a" "$build/libworkers.a" "$build/libcore.a" \
  "$build/libplatform.a" $(pkg-config --libs Qt6Widgets libntfs-3g libewf) -ljpeg -lz

mkdir -p "$work"
. "$root/bench/ram_temp.sh"
tmp=$(ram_temp_dir vesk-bench-dense-tmp "$work/tmp")
export VESK_TEMP_DIR=$tmp
mnt=$work/mnt
cleanup() {
  mountpoint -q "$mnt" 2>/dev/null && umount "$mnt"
  rm -rf "$tmp"/src-*
  rmdir "$tmp" 2>/dev/null || true
}
trap cleanup EXIT

# Runs one case into a fresh output folder and keeps its "cost" line.
costs=()
run_case() {  # $1: label, then the driver's arguments before OUTDIR; VESK_DISKS set by the caller
  # One output folder per case: removing a million recovered files takes
  # longer than recovering them, and a stopped run may leave one behind.
  local label=$1 out=${DENSE_OUT:-$work}/out-$1
  shift
  rm -rf "$out"
  mkdir -p "$out"
  local log
  log=$("$build/dense_results_bench" "$@" "$out")
  # The engine's own lines (one per file for some scans) are left out.
  printf '%s\n' "$log" | grep -E '^(laid|listed|shown|written|bit-exact|scan|page ready|select|recovery|memory|per result|  scan log) '
  costs+=("$label $(printf '%s\n' "$log" | sed -n 's/^cost //p')")
  rm -rf "$out"
}

for count in $counts; do
  image=$work/dense-$count.img
  if [ ! -f "$image" ] || [ "$(stat -c %s "$image")" -ne $((count * 4096)) ]; then
    echo "making $image ..."
    "$build/dense_results_bench" make "$image" "$count"
  fi
  cat "$image" >/dev/null
  echo "== deep scan, $count pictures in $((count * 4096 / 1048576)) MiB"
  VESK_DISKS=$image run_case "carved-$count" carve "$count"
done

# The deleted files' source tree: folder_NNN/NNNNNN_deleted_file.txt holding
# "deleted file N". Names whose first six characters differ keep mtools'
# short-name search short: with a shared prefix every copy scans the folder
# again and again, and 100,000 files take hours. Made once per count in the
# RAM folder (a hundred thousand small files cost minutes to write and
# remove on a busy disk) and shared by the volumes; $src names it.
make_source() {  # $1: files
  src=$tmp/src-$1
  [ -f "$src/done" ] && return
  rm -rf "$src"
  mkdir -p "$src"
  awk -v n="$1" -v src="$src" 'BEGIN {
    for (f = 0; f < n; f++) {
      dir = sprintf("%s/folder_%03d", src, int(f / 1000))
      if (f % 1000 == 0) system("mkdir -p \"" dir "\"")
      path = sprintf("%s/%06d_deleted_file.txt", dir, f)
      printf "deleted file %d\n", f > path
      close(path)
    }
  }'
  touch "$src/done"
}

# A FAT32 volume with the files of make_source, then deleted with mdel
# (delete) or covered by a new file system of the same shape (format).
make_fat() {  # $1: volume, $2: files, $3: delete|format
  export MTOOLS_SKIP_CHECK=1
  local dir
  make_source "$2"
  # 512-byte clusters: one cluster per file.
  truncate -s $(($2 * 512 + 128 * 1048576)) "$1"
  mkfs.fat -F 32 -s 1 "$1" >/dev/null
  mcopy -s -i "$1" "$src"/folder_* ::/
  if [ "$3" = delete ]; then
    for dir in "$src"/folder_*; do
      mdel -i "$1" "::/$(basename "$dir")/*"
    done
  else
    mkfs.fat -F 32 -s 1 "$1" >/dev/null
  fi
}

# The same on NTFS, written through the ntfs-3g FUSE mount.
make_ntfs() {  # $1: volume, $2: files, $3: delete|format
  make_source "$2"
  # A record of 1 KiB per file in the MFT, the data inside it.
  truncate -s $(($2 * 2048 + 128 * 1048576)) "$1"
  mkntfs -F -Q "$1" >/dev/null 2>&1
  mkdir -p "$mnt"
  ntfs-3g "$1" "$mnt"
  cp -r "$src"/folder_* "$mnt"/
  sync
  if [ "$3" = delete ]; then
    for dir in "$mnt"/folder_*; do
      rm -f "$dir"/*
    done
  fi
  umount "$mnt"
  if [ "$3" = format ]; then
    mkntfs -F -Q "$1" >/dev/null 2>&1
  fi
}

for listing in $listings; do
  for fs in fat ntfs; do
    if [ $fs = fat ]; then files=$fat_files name=FAT32; else files=$ntfs_files name=NTFS; fi
    [ "$files" -gt 0 ] || continue
    case $listing in
      deleted) action=delete ;;
      formatted) action=format ;;
      *) echo "unknown listing $listing" >&2; exit 2 ;;
    esac
    volume=$work/$fs-$listing-$files.img
    label="$listing files, $name with $files files"
    [ "$listing" = formatted ] && label="formatted partition, $name reformatted over $files files"
    if [ ! -f "$volume" ]; then
      if [ $fs = ntfs ] && { [ "$(id -u)" -ne 0 ] || [ ! -c /dev/fuse ]; }; then
        echo "== $label: left out (making the volume needs root and /dev/fuse)"
        continue
      fi
      echo "making $volume ..."
      # Made under another name, so that a stopped run leaves no half-made
      # volume to be reused.
      make_$fs "$volume.part" "$files" "$action"
      mv "$volume.part" "$volume"
    fi
    echo "== $label"
    VESK_DISKS=$volume run_case "$fs-$listing-$files" "$listing" $fs
  done
done

# Cost per file as the number of files grows: the first and the last deep
# scan, and their ratio.
echo "== cost per file"
printf '%-22s %10s %14s %14s %16s %14s %12s\n' case results "scan us/file" "recov us/file" "engine B/result" \
  "page B/result" "peak MiB"
for line in "${costs[@]}"; do
  set -- $line
  printf '%-22s %10s %14s %14s %16s %14s %12s\n' "$1" "$2" "$3" "$4" "$5" "$6" "$(awk -v k="$7" 'BEGIN { printf "%.1f", k / 1024 }')"
done
carved=()
for line in "${costs[@]}"; do
  case $line in carved-*) carved+=("$line") ;; esac
done
if [ ${#carved[@]} -ge 2 ]; then
  first=${carved[0]} last=${carved[${#carved[@]} - 1]}
  awk -v a="$first" -v b="$last" 'BEGIN {
    split(a, x, " "); split(b, y, " ")
    printf "ratio %s / %s:", y[1], x[1]
    split("scan recovery engine-bytes page-bytes", what, " ")
    for (i = 1; i <= 4; i++)
      printf " %s %s", what[i], (x[i + 2] > 0 ? sprintf("%.2f", y[i + 2] / x[i + 2]) : "-")
    printf " (goal: at most 1.2)\n"
    # CPU time per file waits for nothing: the steadier figure when the
    # machine is shared.
    printf "cpu ratio %s / %s: scan %s recovery %s\n", y[1], x[1],
      (x[8] > 0 ? sprintf("%.2f", y[8] / x[8]) : "-"), (x[9] > 0 ? sprintf("%.2f", y[9] / x[9]) : "-")
    # What each result beyond the smaller count added: the fixed cost of
    # the process and the page left out.
    if (y[2] > x[2])
      printf "added per result from %s to %s: engine %.1f bytes, page %.1f bytes\n", x[2], y[2],
        (y[2] * y[5] - x[2] * x[5]) / (y[2] - x[2]), (y[2] * y[6] - x[2] * x[6]) / (y[2] - x[2])
  }'
fi
