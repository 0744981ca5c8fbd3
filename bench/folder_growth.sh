#!/bin/bash
# What listing a deleted folder costs when the free clusters after it look
# like its later clusters: builds the engine and the worker procedures (the
# deleted-files scan of bench/owner_cost_bench.cpp), makes a volume with a
# real tool, fills one folder's first cluster with files and deletes the
# folder (mtools on FAT16, exfat-fuse on exFAT), so that its chain is gone;
# a filler file written before the folder's files and deleted with it
# leaves free clusters right after the folder's first. Each of CLUSTERS of
# those is then given a copy of the folder's deleted entries, each going on
# as the folder cleanly: the search for the folder's next cluster takes
# them one after another, as far as a folder may grow. For each count it
# runs the deleted-files scan and prints the rows listed, the time taken
# and, with callgrind, the instructions run (the figure to trust on a
# loaded machine), both per cluster of the folder, the instructions each
# cluster more than the count before adds (flat while the growth is
# linear: the per-cluster figure still carries the volume's fixed cost),
# and a digest of the rows (builds that list alike give one).
#
#   bench/folder_growth.sh [WORKDIR] [CLUSTERS...]
#       defaults: $TMPDIR/vesk-bench-growth; 250 500 1000 2000 clusters
#       (fat16), 64 128 256 500 (fat16-4k), 2500 5000 10000 20000 (exfat)
#   VESK_BENCH_FS=fat16 bench/folder_growth.sh ...     FAT16 of 512-byte
#       clusters (the default); fat16-4k: of 4 KiB clusters; exfat: exFAT of
#       4 KiB clusters (needs root, loop devices and /dev/fuse)
#   VESK_BENCH_CALLGRIND=0 bench/folder_growth.sh ...  times only
#   VESK_BENCH_BUILD=DIR bench/folder_growth.sh ...    the build folder
#       (default build-bench-growth/), e.g. one of an older checkout to
#       measure it beside this one
#   bench/folder_growth.sh --help                     this text, and nothing is run
# Sizes: one volume in WORKDIR, emptied and made anew for each count: 30 MiB
# (fat16), 120 MiB (fat16-4k) or 256 MiB (exfat), sparse; a FAT folder
# holds at most 2 MiB of entries (4,096 clusters of 512 bytes, 512 of
# 4 KiB), an exFAT folder 256 MiB.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-growth}
shift $(($# < 1 ? $# : 1))
fs=${VESK_BENCH_FS:-fat16}
case $fs in
  fat16) counts=${*:-250 500 1000 2000} ;;
  fat16-4k) counts=${*:-64 128 256 500} ;;
  exfat) counts=${*:-2500 5000 10000 20000} ;;
  *) echo "VESK_BENCH_FS: fat16, fat16-4k or exfat" >&2; exit 2 ;;
esac
build=${VESK_BENCH_BUILD:-$root/build-bench-growth}

if [ -z "${VESK_BENCH_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
    -DVESK_TESTS=OFF >/dev/null
  cmake --build "$build" --target workers >/dev/null
fi
c++ -O2 -std=c++20 -fPIC -I"$root" $(pkg-config --cflags Qt6Core) "$root/bench/owner_cost_bench.cpp" \
  -o "$build/folder_growth_bench" "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
  $(pkg-config --libs Qt6Core libntfs-3g libewf) -ljpeg -lz

rm -rf "$work"
mkdir -p "$work/tmp" "$work/files"
export VESK_TEMP_DIR="$work/tmp" MTOOLS_SKIP_CHECK=1
image=$work/volume.img
mnt=$work/mnt
loop=

cleanup() {
  if [ -n "$loop" ]; then
    umount "$mnt" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
  fi
}
trap cleanup EXIT

# The volume with the deleted folder D: its first cluster filled with
# entries of files of one cluster each, whose data was written after a
# filler of COUNT + 1 clusters.
make_volume() {
  local count=$1 cluster files
  rm -f "$image"
  case $fs in
    fat16 | fat16-4k)
      if [ "$fs" = fat16 ]; then
        cluster=512
        mkfs.fat -F 16 -s 1 -C "$image" 30720 >/dev/null
      else
        cluster=4096
        mkfs.fat -F 16 -s 8 -C "$image" 122880 >/dev/null
      fi
      # "." and ".." take two entries of the first cluster.
      files=$((cluster / 32 - 2))
      head -c $(((count + 1) * cluster)) /dev/zero >"$work/files/FILLER.BIN"
      mmd -i "$image" ::/D
      mcopy -i "$image" "$work/files/FILLER.BIN" ::/
      for i in $(seq -w 1 "$files"); do head -c 300 /dev/urandom >"$work/files/F$i.TXT"; done
      mcopy -i "$image" "$work/files"/F*.TXT ::/D/
      mdel -i "$image" ::/FILLER.BIN
      mdeltree -i "$image" ::/D
      ;;
    exfat)
      truncate -s 256M "$image"
      mkfs.exfat -c 4K "$image" >/dev/null
      loop=$(losetup -f --show "$image")
      mkdir -p "$mnt"
      mount.exfat-fuse "$loop" "$mnt"
      mkdir "$mnt/D"
      head -c $(((count + 1) * 4096)) /dev/zero >"$mnt/filler.bin"
      # Sets of four entries, 32 to a cluster: the 33rd file's set takes
      # the folder a second cluster past the files' data, so that the
      # folder has a chain, which the delete clears.
      for i in $(seq -w 1 33); do head -c 300 /dev/urandom >"$mnt/D/Holiday photo number $i.jpg"; done
      rm -rf "$mnt/D" "$mnt/filler.bin"
      umount "$mnt"
      losetup -d "$loop"
      loop=
      ;;
  esac
}

# Gives COUNT free clusters right after the deleted folder's first a copy
# of the folder's deleted entries (on FAT those after "." and "..", over
# again to the cluster's end), each starting with a whole entry.
forge() {
  python3 - "$image" "$fs" "$1" <<'PY'
import struct, sys

path, fs, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
f = open(path, 'r+b')
boot = f.read(512)
if fs == 'exfat':
    sector = 1 << boot[108]
    cluster = sector << boot[109]
    heap = struct.unpack_from('<I', boot, 88)[0] * sector
    root_cluster = struct.unpack_from('<I', boot, 96)[0]
    at = lambda c: heap + (c - 2) * cluster
    f.seek(at(root_cluster))
    root = f.read(cluster)
    first = None
    for i in range(0, cluster - 96, 32):
        # A deleted folder's set: file entry, stream extension, the name "D".
        if root[i] == 0x05 and root[i + 4] & 0x10 and root[i + 32] == 0x40 and root[i + 64] == 0x41 \
                and root[i + 66:i + 68] == b'D\0' and root[i + 35] == 1:
            first = struct.unpack_from('<I', root, i + 52)[0]
    f.seek(at(first))
    copy = f.read(cluster)
else:
    sector = struct.unpack_from('<H', boot, 11)[0]
    cluster = sector * boot[13]
    reserved = struct.unpack_from('<H', boot, 14)[0]
    root_entries = struct.unpack_from('<H', boot, 17)[0]
    fat_sectors = struct.unpack_from('<H', boot, 22)[0]
    root_at = (reserved + boot[16] * fat_sectors) * sector
    data = root_at + root_entries * 32
    at = lambda c: data + (c - 2) * cluster
    f.seek(root_at)
    root = f.read(root_entries * 32)
    first = None
    for i in range(0, len(root), 32):
        if root[i] == 0xE5 and root[i + 1:i + 11] == b'          ' and root[i + 11] & 0x10:
            first = struct.unpack_from('<H', root, i + 26)[0]
    f.seek(at(first))
    entries = f.read(cluster)[64:]
    copy = (entries * 2)[:cluster]
if first is None:
    sys.exit('no deleted folder D')
for k in range(1, count + 1):
    f.seek(at(first + k))
    f.write(copy)
f.close()
PY
}

callgrind=${VESK_BENCH_CALLGRIND:-1}
echo "file system $fs"
printf '%8s %8s %10s %12s %16s %16s %16s %16s\n' clusters rows ms ms/cluster instructions instr/cluster \
  added/cluster digest
previous_count=0 previous_instructions=-
for count in $counts; do
  make_volume "$count"
  forge "$count"
  line=$(VESK_DISKS=$image "$build/folder_growth_bench" | tail -n 1)
  rows=$(echo "$line" | awk '{print $2}')
  ms=$(echo "$line" | awk '{print $6}')
  digest=$(echo "$line" | awk '{print $9}')
  instructions=-
  if [ "$callgrind" = 1 ]; then
    instructions=$(VESK_DISKS=$image valgrind --tool=callgrind --callgrind-out-file=/dev/null \
      "$build/folder_growth_bench" 2>&1 >/dev/null | awk '/Collected/ {print $4}')
  fi
  awk -v c="$count" -v r="$rows" -v m="$ms" -v i="$instructions" -v d="$digest" -v c0="$previous_count" \
    -v i0="$previous_instructions" 'BEGIN {
    ipc = i != "-" ? sprintf("%.0f", i / c) : "-";
    added = (i != "-" && i0 != "-" && c > c0) ? sprintf("%.0f", (i - i0) / (c - c0)) : "-";
    printf "%8d %8d %10.0f %12.3f %16s %16s %16s %16s\n", c, r, m, m / c, i, ipc, added, d }'
  previous_count=$count previous_instructions=$instructions
done
rm -f "$image"
