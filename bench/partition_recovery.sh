#!/bin/bash
# Partition-recovery benchmark (not a test): makes damaged disks with the real
# tools, runs the search and the table write as the partition-recovery wizard
# does (bench/partition_recovery_bench.cpp) and checks the written disk with
# sfdisk -V, sgdisk -v, parted, blkid, fsck.fat -n, ntfsfix -n, fsck.exfat -n,
# e2fsck -fn and the files read back. Prints per disk how many partitions
# were found, whether the written table is exactly the one made, whether every
# volume is readable, and the search time beside gpart's on the same disk.
#
#   sudo bench/partition_recovery.sh [WORKDIR]   (default: $TMPDIR/vesk-bench-pr)
# Needs root (loop devices, FUSE for exFAT). The disks are made anew each run.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-pr}
build=$root/build-bench
export MTOOLS_SKIP_CHECK=1

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=OFF \
  -DVESK_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" --target core >/dev/null || exit 1
c++ -O2 -std=c++20 -I"$root" "$root/bench/partition_recovery_bench.cpp" -o "$build/partition_recovery_bench" \
  "$build/libcore.a" "$build/libplatform.a" $(pkg-config --libs libntfs-3g libewf) -ljpeg -lz || exit 1

rm -rf "$work"
mkdir -p "$work/mnt"
cd "$work" || exit 1

# fmt IMAGE START SECTORS KIND SECTOR_SIZE: formats one partition in place
# and puts hello.txt on it.
fmt() {
  local img=$1 start=$2 size=$3 kind=$4 ss=$5
  echo "hello from $kind at $start" >hello.txt
  truncate -s $((size * ss)) piece
  case $kind in
  FAT16) mkfs.fat -F 16 -S "$ss" -s $((4096 / ss)) piece >/dev/null && mcopy -i piece hello.txt ::/hello.txt ;;
  FAT32) mkfs.fat -F 32 -S "$ss" -s 1 piece >/dev/null && mcopy -i piece hello.txt ::/hello.txt ;;
  NTFS) mkntfs -q -F -Q -s "$ss" -p "$start" piece >/dev/null 2>&1 && ntfscp -q piece hello.txt /hello.txt >/dev/null 2>&1 ;;
  exFAT)
    # Made on a loop device of the disk's sector size, so that its sectors
    # are the disk's.
    local dev
    dev=$(losetup -f --show --sector-size "$ss" piece) && mkfs.exfat "$dev" >/dev/null &&
      mount.exfat-fuse "$dev" mnt >/dev/null 2>&1 && cp hello.txt mnt/ && umount mnt
    losetup -d "$dev"
    ;;
  ext4 | ext2)
    mkdir -p tree && cp hello.txt tree/
    # A small ext2 of 1 KiB blocks has two block groups: its only superblock
    # copy is the one of group 1.
    if [ "$kind" = ext2 ]; then mke2fs -q -F -t ext2 -b 1024 -d tree piece >/dev/null; else
      mke2fs -q -F -t ext4 -d tree piece >/dev/null; fi
    ;;
  swap) chmod 600 piece && mkswap piece >/dev/null 2>&1 ;;
  esac
  dd if=piece of="$img" bs="$ss" seek="$start" conv=notrunc,sparse status=none
  rm -f piece
}

# layout FILE: "start size kind" lines of the partitions made (sectors).
mbr_disk() { # IMAGE LAYOUT_SCRIPT KINDS...
  local img=$1 script=$2
  shift 2
  truncate -s 300M "$img"
  printf '%b' "$script" | sfdisk -q "$img" >/dev/null
  sfdisk -d "$img" | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-f]*\).*/\1 \2 \3/p' |
    grep -v ' [5f]$' | while read -r start size _; do
    echo "$start $size $1"
    fmt "$img" "$start" "$size" "$1" 512
    shift
  done >"$img.layout"
}

gpt_disk() { # IMAGE SECTOR_SIZE "size:code:kind"...
  local img=$1 ss=$2
  shift 2
  truncate -s 300M "$img"
  local args=() n=1
  for p in "$@"; do
    args+=(-n "$n:0:+${p%%:*}" -t "$n:$(echo "$p" | cut -d: -f2)")
    n=$((n + 1))
  done
  local dev=$img
  [ "$ss" = 4096 ] && dev=$(losetup -f --show --sector-size 4096 "$img")
  sgdisk "${args[@]}" "$dev" >/dev/null
  sgdisk -p "$dev" | awk '$1 ~ /^[0-9]+$/ {print $2, $3 - $2 + 1}' >"$img.tmp"
  [ "$ss" = 4096 ] && losetup -d "$dev"
  n=0
  while read -r start size; do
    n=$((n + 1))
    kind=$(echo "${!n}" | cut -d: -f3)
    echo "$start $size $kind"
    fmt "$img" "$start" "$size" "$kind" "$ss"
  done <"$img.tmp" >"$img.layout"
  rm -f "$img.tmp"
}

wipe() { dd if=/dev/zero of="$1" bs="$2" seek="$3" count="${4:-1}" conv=notrunc status=none; }

# Disks -----------------------------------------------------------------------
six='label: dos\nstart=2048, size=32MiB, type=6\nsize=40MiB, type=c\nsize=32MiB, type=7\ntype=5\nsize=32MiB, type=7\nsize=32MiB, type=83\nsize=16MiB, type=82\n'
mbr_disk mbr.img "$six" FAT16 FAT32 NTFS exFAT ext4 swap
wipe mbr.img 512 0

gpt_disk gpt.img 512 32M:0700:FAT16 40M:0700:FAT32 32M:0700:NTFS 32M:0700:exFAT 32M:8300:ext4 16M:8200:swap
wipe gpt.img 512 1
wipe gpt.img 512 $(($(stat -c %s gpt.img) / 512 - 1))

mbr_disk backup.img 'label: dos\nstart=2048, size=40MiB, type=c\nsize=32MiB, type=7\nsize=32MiB, type=7\nsize=16MiB, type=83\n' \
  FAT32 NTFS exFAT ext2
wipe backup.img 512 0
while read -r start size kind; do
  case $kind in
  ext2) wipe backup.img 512 $((start + 2)) 2 ;; # the primary superblock
  *) wipe backup.img 512 "$start" ;;
  esac
done <backup.img.layout

# FAT32 needs 65525 clusters (256 MiB of 4 KiB clusters): FAT16 here.
gpt_disk gpt4k.img 4096 40M:0700:FAT16 32M:0700:NTFS 32M:0700:exFAT 32M:8300:ext4
wipe gpt4k.img 4096 1
wipe gpt4k.img 4096 $(($(stat -c %s gpt4k.img) / 4096 - 1))

mbr_disk ebr.img 'label: dos\nstart=2048, size=32MiB, type=6\ntype=5\nsize=32MiB, type=83\nsize=32MiB, type=7\nsize=40MiB, type=b\n' \
  FAT16 ext4 NTFS FAT32
# The chain breaks at its second EBR, the link to the third logical partition.
second_ebr=$(sfdisk -d ebr.img | sed -n 's/^ebr.img6 : start= *\([0-9]*\).*/\1/p')
wipe ebr.img 512 $((second_ebr - 2048))

# Checks ------------------------------------------------------------------------
check_volume() { # IMAGE START SIZE KIND SECTOR_SIZE
  local img=$1 start=$2 size=$3 kind=$4 ss=$5 dev ok=1
  dev=$(losetup -f --show -o $((start * ss)) --sizelimit $((size * ss)) --sector-size "$ss" "$img") || return 1
  local type
  type=$(blkid -p -o value -s TYPE "$dev")
  case $kind in
  FAT16 | FAT32) [ "$type" = vfat ] && fsck.fat -n "$dev" >/dev/null 2>&1 && mtype -i "$dev" ::/hello.txt | grep -q hello || ok=0 ;;
  NTFS) [ "$type" = ntfs ] && ntfsfix -n "$dev" >/dev/null 2>&1 && ntfscat "$dev" /hello.txt 2>/dev/null | grep -q hello || ok=0 ;;
  exFAT)
    if [ "$type" = exfat ] && fsck.exfat -n "$dev" >/dev/null 2>&1 && mount.exfat-fuse -o ro "$dev" mnt >/dev/null 2>&1; then
      grep -q hello mnt/hello.txt || ok=0
      umount mnt
    else ok=0; fi
    ;;
  ext4 | ext2) [ "$type" = "$kind" ] && e2fsck -fn "$dev" >/dev/null 2>&1 && debugfs -R 'cat /hello.txt' "$dev" 2>/dev/null | grep -q hello || ok=0 ;;
  swap) [ "$type" = swap ] || ok=0 ;;
  esac
  losetup -d "$dev"
  [ $ok = 1 ]
}

written_table() { # IMAGE SECTOR_SIZE: "start size" of the data partitions written
  if [ "$2" = 4096 ]; then
    local dev
    dev=$(losetup -f --show --sector-size 4096 "$1")
    sgdisk -p "$dev" 2>/dev/null | awk '$1 ~ /^[0-9]+$/ {print $2, $3 - $2 + 1}'
    losetup -d "$dev"
  else
    sfdisk -d "$1" 2>/dev/null | sed -n 's/.*start= *\([0-9]*\), size= *\([0-9]*\), type=\([0-9a-fA-F-]*\).*/\1 \2 \3/p' |
      awk '$3 != "5" && $3 != "f" && $3 != "ee" {print $1, $2}' | sort -n
  fi
}

table_checks() { # IMAGE SECTOR_SIZE: the partitioning tools accept the table
  local img=$1 ss=$2 dev=$1 ok=1
  [ "$ss" = 4096 ] && dev=$(losetup -f --show --sector-size 4096 "$img")
  if sgdisk -p "$dev" 2>/dev/null | grep -q 'GPT: present'; then
    sgdisk -v "$dev" 2>&1 | grep -q 'No problems found' || ok=0
  else
    sfdisk -V "$dev" >/dev/null 2>&1 || ok=0
  fi
  parted -s "$dev" unit s print >/dev/null 2>&1 || ok=0
  [ "$ss" = 4096 ] && losetup -d "$dev"
  [ $ok = 1 ]
}

printf '%-10s %-6s %-6s %-9s %-9s %-12s %s\n' disk found exact readable tables search gpart
for name in mbr gpt backup gpt4k ebr; do
  img=$name.img
  ss=512
  spec=$PWD/$img
  [ "$name" = gpt4k ] && ss=4096 && spec="$PWD/$img@4096"
  expected=$(wc -l <"$img.layout")
  out=$(VESK_DISKS=$spec "$build/partition_recovery_bench" write 2>/dev/null | grep -v '^Analyse')
  echo "$out" >"$name.log"
  found=0
  while read -r start size kind; do
    echo "$out" | grep -q "^found $start $size " && found=$((found + 1))
  done <"$img.layout"
  search=$(echo "$out" | sed -n 's/^search \(.*\) ms/\1/p')
  exact=no
  [ "$(written_table "$img" "$ss")" = "$(awk '{print $1, $2}' "$img.layout" | sort -n)" ] && exact=yes
  tables=no
  table_checks "$img" "$ss" && tables=yes
  readable=0
  while read -r start size kind; do
    check_volume "$img" "$start" "$size" "$kind" "$ss" && readable=$((readable + 1))
  done <"$img.layout"
  gpart_time="not installed"
  if command -v gpart >/dev/null; then
    t0=$(date +%s%N)
    # gpart reads every sector: on these disks it takes minutes, so it is stopped after 30 s.
    if timeout 30 gpart "$img" >/dev/null 2>&1; then
      gpart_time="$((($(date +%s%N) - t0) / 1000000)) ms"
    else
      gpart_time="> 30000 ms (stopped)"
    fi
  fi
  printf '%-10s %-6s %-6s %-9s %-9s %-12s %s\n' "$name" "$found/$expected" "$exact" "$readable/$expected" "$tables" \
    "${search:-?} ms" "$gpart_time"
done
