#!/bin/bash
# The five damaged disks of the partition-recovery benchmark and the checks
# of a written disk, shared by bench/partition_recovery.sh and the tests
# (tests/partition_search/wiped_table_search_test.cpp). Sourced, it defines the
# functions; run, it does one step in the current folder:
#
#   partition_layouts.sh make NAME    NAME.img, its layout ("start size kind"
#                                     per volume, in sectors) and the types
#                                     the tools gave, then the damage
#   partition_layouts.sh check NAME   after the write: "exact yes|no",
#                                     "tables yes|no", "types yes|no|-" and
#                                     "volume START SIZE KIND yes|no"
#
#   partition_layouts.sh --help       this text, and nothing is made
#
# NAME is mbr (logical partitions), gpt, backup (boot sectors and superblock
# copies only), gpt4k (4096-byte sectors) or ebr (broken EBR chain). Needs
# root: loop devices, and FUSE for exFAT. Sizes: each disk is 300 MiB.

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

gpt_types() { # IMAGE SECTOR_SIZE: "start code" of each partition, as sgdisk -p types it
  local dev=$1
  [ "$2" = 4096 ] && dev=$(losetup -f --show --sector-size 4096 "$1")
  sgdisk -p "$dev" 2>/dev/null | awk '$1 ~ /^[0-9]+$/ {print $2, $6}'
  [ "$2" = 4096 ] && losetup -d "$dev"
}

# make_disk NAME: NAME.img and NAME.img.layout in the current folder (and for
# a GPT disk the types sgdisk gave, in NAME.img.made), then the damage.
make_disk() {
  case $1 in
  mbr)
    six='label: dos\nstart=2048, size=32MiB, type=6\nsize=40MiB, type=c\nsize=32MiB, type=7\ntype=5\nsize=32MiB, type=7\nsize=32MiB, type=83\nsize=16MiB, type=82\n'
    mbr_disk mbr.img "$six" FAT16 FAT32 NTFS exFAT ext4 swap
    wipe mbr.img 512 0
    ;;
  gpt)
    gpt_disk gpt.img 512 32M:0700:FAT16 40M:0700:FAT32 32M:0700:NTFS 32M:0700:exFAT 32M:8300:ext4 16M:8200:swap
    gpt_types gpt.img 512 >gpt.img.made
    wipe gpt.img 512 1
    wipe gpt.img 512 $(($(stat -c %s gpt.img) / 512 - 1))
    ;;
  backup)
    mbr_disk backup.img 'label: dos\nstart=2048, size=40MiB, type=c\nsize=32MiB, type=7\nsize=32MiB, type=7\nsize=16MiB, type=83\n' \
      FAT32 NTFS exFAT ext2
    wipe backup.img 512 0
    while read -r start size kind; do
      case $kind in
      ext2) wipe backup.img 512 $((start + 2)) 2 ;; # the primary superblock
      *) wipe backup.img 512 "$start" ;;
      esac
    done <backup.img.layout
    ;;
  gpt4k)
    # FAT32 needs 65525 clusters (256 MiB of 4 KiB clusters): FAT16 here.
    gpt_disk gpt4k.img 4096 40M:0700:FAT16 32M:0700:NTFS 32M:0700:exFAT 32M:8300:ext4
    gpt_types gpt4k.img 4096 >gpt4k.img.made
    wipe gpt4k.img 4096 1
    wipe gpt4k.img 4096 $(($(stat -c %s gpt4k.img) / 4096 - 1))
    ;;
  ebr)
    mbr_disk ebr.img 'label: dos\nstart=2048, size=32MiB, type=6\ntype=5\nsize=32MiB, type=83\nsize=32MiB, type=7\nsize=40MiB, type=b\n' \
      FAT16 ext4 NTFS FAT32
    # The chain breaks at its second EBR, the link to the third logical partition.
    second_ebr=$(sfdisk -d ebr.img | sed -n 's/^ebr.img6 : start= *\([0-9]*\).*/\1/p')
    wipe ebr.img 512 $((second_ebr - 2048))
    ;;
  *) return 1 ;;
  esac
}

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


# sector_size NAME
sector_size() { if [ "$1" = gpt4k ]; then echo 4096; else echo 512; fi; }

# check_disk NAME: the lines of "check".
check_disk() {
  local img=$1.img ss
  ss=$(sector_size "$1")
  if [ "$(written_table "$img" "$ss")" = "$(awk '{print $1, $2}' "$img.layout" | sort -n)" ]; then echo "exact yes"; else echo "exact no"; fi
  if table_checks "$img" "$ss"; then echo "tables yes"; else echo "tables no"; fi
  # MBR types follow the volume (a FAT32 within CHS reach is 0x0B whatever
  # the layout asked): compared on GPT only.
  if [ "$1" = gpt ] || [ "$1" = gpt4k ]; then
    if [ "$(gpt_types "$img" "$ss")" = "$(cat "$img.made")" ]; then echo "types yes"; else echo "types no"; fi
  else
    echo "types -"
  fi
  while read -r start size kind; do
    if check_volume "$img" "$start" "$size" "$kind" "$ss"; then echo "volume $start $size $kind yes"; else
      echo "volume $start $size $kind no"; fi
  done <"$img.layout"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  case ${1:-} in -h | --help) sed -n '2,/^$/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac
  export MTOOLS_SKIP_CHECK=1
  mkdir -p mnt
  case ${1:-} in
  make) make_disk "${2:-}" ;;
  check) check_disk "${2:-}" ;;
  *)
    echo "usage: $0 make|check mbr|gpt|backup|gpt4k|ebr" >&2
    exit 2
    ;;
  esac
fi
