#!/bin/bash
# Deleted-files benchmark: builds the engine and the worker procedures in
# Release, makes one volume per file system (FAT12, FAT16, FAT32, exFAT,
# NTFS) holding a nested tree of real files with long, Chinese and accented
# names, deletes files and a whole folder tree, writes a few new files, then
# runs the deleted-files scan and the recovery of every shown result as the
# interface does. For each volume it prints how many deleted files came back
# bit-exact (sha256) at their full path and the time taken, beside what
# fls/tsk_recover (The Sleuth Kit) recover from the same volume.
#
#   bench/fs_recovery.sh [WORKDIR]   (default: $TMPDIR/vesk-bench-fs; needs root,
#                                     loop devices and /dev/fuse for exFAT and NTFS)
#   bench/fs_recovery.sh --help      this text, and nothing is run
# Sizes: volumes of 4,000 KiB (FAT12), 32 MiB (FAT16) and 64 MiB (FAT32,
# exFAT, NTFS); WORKDIR is emptied and made anew each run; the Release
# build in build-bench-fs/.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-fs}
build=$root/build-bench-fs

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
  -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target workers >/dev/null
c++ -O2 -std=c++20 -fPIC -I"$root" $(pkg-config --cflags Qt6Core) "$root/bench/fs_recovery_bench.cpp" \
  -o "$build/fs_recovery_bench" "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
  $(pkg-config --libs Qt6Core libntfs-3g libewf) -ljpeg -lz

rm -rf "$work"
mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1 VESK_TEMP_DIR="$work"

# The source tree: real files under long, Chinese and accented names.
src=$work/src
mkdir -p "$src/文档/深层 folder" "$src/Music/Café été" "$src/Old Tree/年度报告/inner" "$src/Photos"
cp /usr/share/common-licenses/GPL-3 "$src/文档/深层 folder/许可证 GPL-3.txt"
cp /usr/share/common-licenses/Apache-2.0 "$src/文档/Apache 许可.txt"
head -c 300000 /usr/bin/bash >"$src/Music/Café été/Programme très long nommé avec des accents àéîõü.bin"
head -c 20000 /usr/bin/ls >"$src/Music/Café été/keep me.bin"
cp /usr/share/common-licenses/MPL-2.0 "$src/Old Tree/年度报告/inner/mpl 2.0.txt"
head -c 70000 /usr/bin/cp >"$src/Old Tree/年度报告/二〇二一年 报告.bin"
head -c 5000 /usr/bin/env >"$src/Old Tree/readme.txt"
find /usr/share/doc -name '*.gz' -size +4k | head -6 | while read -r f; do cp "$f" "$src/Photos/"; done
# What gets deleted: one file in each of two folders, and the whole old tree.
deleted_files=("文档/深层 folder/许可证 GPL-3.txt" "Music/Café été/Programme très long nommé avec des accents àéîõü.bin")
deleted_tree="Old Tree"

expected() {  # the sha256 and path of every deleted file
  (cd "$src" && { for f in "${deleted_files[@]}"; do sha256sum "$f"; done; find "$deleted_tree" -type f -print0 | xargs -0 sha256sum; }) | sort -k2
}

fill_mounted() {  # $1: mount point
  cp -r "$src"/. "$1"/
  sync
  for f in "${deleted_files[@]}"; do rm "$1/$f"; done
  rm -r "$1/$deleted_tree"
  echo new >"$1/new file.txt"
  mkdir "$1/New Folder" && head -c 9000 /usr/bin/true >"$1/New Folder/fresh.bin"
}

fill_fat() {  # $1: image, through mtools
  (cd "$src" && find . -mindepth 1 -type d | sort | while read -r d; do mmd -i "$1" "::/${d#./}"; done)
  (cd "$src" && find . -type f | while read -r f; do mcopy -m -i "$1" "$f" "::/${f#./}"; done)
  for f in "${deleted_files[@]}"; do mdel -i "$1" "::/$f"; done
  mdeltree -i "$1" "::/$deleted_tree"
  echo new >"$work/new.txt"
  mcopy -i "$1" "$work/new.txt" "::/new file.txt"
  mmd -i "$1" "::/New Folder"
  head -c 9000 /usr/bin/true >"$work/fresh.bin"
  mcopy -i "$1" "$work/fresh.bin" "::/New Folder/fresh.bin"
}

compare() {  # $1: folder of recovered files, $2: label
  local total=0 exact=0 moved=0 sums
  sums=$(cd "$1" && find . -type f -print0 | xargs -0 -r sha256sum)
  while read -r sum path; do
    total=$((total + 1))
    if [ -f "$1/$path" ] && [ "$(sha256sum <"$1/$path" | cut -d' ' -f1)" = "$sum" ]; then
      exact=$((exact + 1))
      continue
    fi
    # Bit-exact under another path: a lost folder, or a name the tool could
    # not restore.
    local other
    other=$(printf '%s\n' "$sums" | grep -m1 "^$sum " | cut -c68-)
    if [ -n "$other" ]; then
      moved=$((moved + 1))
      echo "    $2: $path  ->  ${other#./}"
    else
      echo "    $2 missed: $path"
    fi
  done < <(expected)
  echo "  $2: $exact of $total deleted files bit-exact at their full path, $moved bit-exact under another path"
}

run_volume() {  # $1: name, $2: kind for the driver, $3: image
  local out=$work/out-$1 tsk=$work/tsk-$1
  mkdir -p "$out" "$tsk"
  echo "== $1"
  VESK_DISKS=$3 "$build/fs_recovery_bench" "$2" "$out" | sed 's/^/  vesk: /'
  compare "$out" vesk
  local t0 t1
  t0=$(date +%s%N)
  tsk_recover "$3" "$tsk" >/dev/null 2>&1 || true
  t1=$(date +%s%N)
  echo "  tsk_recover: $(find "$tsk" -type f | wc -l) files in $(((t1 - t0) / 1000000)) ms" \
    "(fls -r -d lists $(fls -r -d -p "$3" 2>/dev/null | grep -c '^[r-]/r'))"
  compare "$tsk" tsk_recover
}

for fat in 12 16 32; do
  image=$work/fat$fat.img
  case $fat in 12) size=4000 opts="-F 12" ;; 16) size=32768 opts="-F 16" ;; 32) size=65536 opts="-F 32 -s 1" ;; esac
  mkfs.fat -C $opts "$image" $size >/dev/null
  fill_fat "$image"
  run_volume fat$fat fat "$image"
done

mnt=$work/mnt
mkdir -p "$mnt"
image=$work/exfat.img
truncate -s 64M "$image"
mkfs.exfat -c 4K "$image" >/dev/null
loop=$(losetup -f --show "$image")
mount.exfat-fuse "$loop" "$mnt"
fill_mounted "$mnt"
umount "$mnt"
losetup -d "$loop"
run_volume exfat exfat "$image"

image=$work/ntfs.img
truncate -s 64M "$image"
mkntfs -F -Q "$image" >/dev/null 2>&1
ntfs-3g -o streams_interface=windows "$image" "$mnt"
fill_mounted "$mnt"
umount "$mnt"
run_volume ntfs ntfs "$image"
