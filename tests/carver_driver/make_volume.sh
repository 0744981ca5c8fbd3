#!/bin/sh
# Makes a disk image holding one volume made by the real tools, filled with
# the listed files in their order, some of them then deleted.
#
#   make_volume.sh KIND OUTDIR START_SECTOR FILE...
#
# KIND: fat12 fat16 fat32 fat32-unaligned exfat ntfs. Each FILE is "k:PATH"
# (kept) or "d:PATH" (deleted after all were copied). OUTDIR receives
# disk.img with the volume at START_SECTOR (512-byte sectors). Exit status
# 77: the volume needs mounting (root, loop devices, FUSE) and it failed.
set -eu

kind=$1 out=$2 start=$3
shift 3
cd "$out"
rm -f vol.img disk.img

copy_all() { # copies every file with the command "$@ SRC NAME"
  for spec in $files; do
    path=${spec#?:}
    "$@" "$path" "$(basename "$path")"
  done
}
deleted_names() {
  for spec in $files; do
    case $spec in d:*) basename "${spec#d:}" ;; esac
  done
}
files="$*"

mounted=
loop=
cleanup() {
  [ -n "$mounted" ] && umount mnt 2>/dev/null || true
  [ -n "$loop" ] && losetup -d "$loop" 2>/dev/null || true
}
trap cleanup EXIT

mtools_copy() { mcopy -m -i vol.img "$1" "::/$2"; }
ntfs_copy() { ntfscp -q vol.img "$1" "/$2"; }
mount_copy() { cp "$1" "mnt/$2"; sync; }

case $kind in
  fat12 | fat16 | fat32 | fat32-unaligned)
    export MTOOLS_SKIP_CHECK=1
    case $kind in
      fat12) mkfs.fat -C vol.img 2048 -F 12 -s 4 >/dev/null ;;
      fat16) mkfs.fat -C vol.img 16384 -F 16 -s 4 >/dev/null ;;
      fat32) mkfs.fat -C vol.img 40960 -F 32 -s 1 >/dev/null ;;
      # The data area starts an odd number of sectors into the volume, off
      # the grid of its two-sector clusters.
      fat32-unaligned) mkfs.fat -C vol.img 81920 -F 32 -s 2 -a -R 33 >/dev/null ;;
    esac
    copy_all mtools_copy
    for name in $(deleted_names); do mdel -i vol.img "::/$name"; done
    ;;
  exfat)
    truncate -s 16M vol.img
    mkfs.exfat -c 4096 vol.img >/dev/null
    mkdir -p mnt
    loop=$(losetup -f --show vol.img 2>/dev/null) || exit 77
    mount.exfat-fuse "$loop" mnt 2>/dev/null || exit 77
    mounted=1
    copy_all mount_copy
    for name in $(deleted_names); do rm "mnt/$name"; done
    sync
    ;;
  ntfs)
    truncate -s 16M vol.img
    mkntfs -F -Q -c 4096 vol.img >/dev/null 2>&1
    copy_all ntfs_copy
    mkdir -p mnt
    ntfs-3g vol.img mnt 2>/dev/null || exit 77
    mounted=1
    for name in $(deleted_names); do rm "mnt/$name"; done
    sync
    ;;
  *)
    echo "unknown kind $kind" >&2
    exit 2
    ;;
esac
cleanup
mounted= loop=
dd if=vol.img of=disk.img bs=512 seek="$start" conv=sparse,notrunc status=none
