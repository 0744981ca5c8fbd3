#!/bin/bash
# What deciding whose a cluster is costs on a hostile exFAT volume: builds
# the engine and the worker procedures, makes a sparse exFAT volume
# (mkfs.exfat) and forges in one folder of it deleted entry sets (sound set
# checksums and name hashes) whose files start at clusters spread over the
# free space and each state a file of SIZE MiB with a FAT chain, so that
# every file's walk along the free clusters comes to the first clusters of
# many others. Beside each forged volume it makes a clean one of the same
# shape listing as many files: real files of one cluster written through
# exfat-fuse in a folder and deleted there (rm), whose clusters nothing else
# claims. For each number of sets and each volume it runs the deleted-files
# scan and prints the rows listed, the scan's CPU time and, with callgrind
# run from outside the program, the instructions run (the figure to trust
# on a loaded machine), both per listed file and per file beyond what the
# empty volume costs (the sweep of the volume's free clusters costs the
# same at every count), and a digest of the rows (builds that list alike
# give one); then the forged volume's figures per file over the clean
# one's.
#
#   bench/owner_cost.sh [WORKDIR] [GIB] [SIZE] [SETS...]
#       defaults: $TMPDIR/vesk-bench-owner, a 4 GiB volume, 256 MiB files,
#       1000 10000 100000 sets (the empty volume is always measured first)
#   VESK_BENCH_CALLGRIND=0 bench/owner_cost.sh ...   times only
#   VESK_BENCH_CALLGRIND_MAX=N bench/owner_cost.sh ...   callgrind only up
#       to N sets (default 100000: a run of 100,000 takes about a minute)
#   VESK_BENCH_RUNS=N bench/owner_cost.sh ...        the scan run N times
#       on each volume, the least CPU time kept (default 3)
#   VESK_BENCH_CLEAN=0 bench/owner_cost.sh ...       forged volumes only
#       (the clean ones need root, loop devices and /dev/fuse; without them
#       they are left out with a message)
#   VESK_BENCH_SHAPE=one bench/owner_cost.sh ...     every set names the same
#       first cluster with the same times (a card whose one cluster held file
#       after file, each entry left behind); SIZE is not used: each file
#       states two clusters (lengths differing), on a volume of 4 KiB
#       clusters
#   VESK_BENCH_SHAPE=fifty bench/owner_cost.sh ...   the same over 50 first
#       clusters side by side: each file's walk comes to the next cluster's
#       files
#   VESK_BENCH_SHAPE=contiguous bench/owner_cost.sh ...   the sets spread as
#       by default, each stating its data without a FAT chain: a run of
#       SIZE MiB from its first cluster on, over the first clusters of the
#       sets after it, on a volume of 4 KiB clusters (those whose run would
#       pass the volume's end are not listed)
#   VESK_BENCH_COPY=1 bench/owner_cost.sh ...        then also recovers every
#       deleted row (WORKDIR/out, emptied after), each copy asking the
#       decision whose its clusters are; the copies' time and instructions
#       (those of scan and copy less those of the scan) are printed apart
#   bench/owner_cost.sh --help                      this text, and nothing is run
# Sizes: one volume of GIB GiB (sparse: a few MiB on disk, the sets' folder
# 96 bytes a set; a clean volume one cluster a file more) in WORKDIR,
# emptied and made anew for each count and volume; the build in
# build-bench-owner/. Writing the clean volume's files through FUSE takes
# several minutes for 100,000 (seven to eight here).
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-owner}
gib=${2:-4}
size=${3:-256}
shift $(($# < 3 ? $# : 3))
sets=${*:-1000 10000 100000}
shape=${VESK_BENCH_SHAPE:-spread}
copy=${VESK_BENCH_COPY:-0}
case $shape in spread | contiguous | one | fifty) ;; *) echo "VESK_BENCH_SHAPE: spread, contiguous, one or fifty" >&2; exit 2 ;; esac
build=$root/build-bench-owner

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=OFF -DVESK_GUI=ON \
  -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target workers >/dev/null
c++ -O2 -std=c++20 -fPIC -I"$root" $(pkg-config --cflags Qt6Core) "$root/bench/owner_cost_bench.cpp" \
  -o "$build/owner_cost_bench" "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
  $(pkg-config --libs Qt6Core libntfs-3g libewf) -ljpeg -lz

rm -rf "$work"
mkdir -p "$work/tmp"
export VESK_TEMP_DIR="$work/tmp"
image=$work/volume.img

# Forges COUNT deleted sets of SIZE MiB files in a new folder /forged: the
# folder's clusters (no FAT chain) are marked in the allocation bitmap, the
# files' first clusters are spread over the free clusters after it.
forge() {
  python3 - "$image" "$1" "$size" "$shape" <<'PY'
import datetime, struct, sys

path, count, size_mib, shape = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
f = open(path, 'r+b')
boot = f.read(512)
sector = 1 << boot[108]
cluster = sector << boot[109]
heap = struct.unpack_from('<I', boot, 88)[0] * sector
clusters = struct.unpack_from('<I', boot, 92)[0]
root_cluster = struct.unpack_from('<I', boot, 96)[0]

def at(c):
    return heap + (c - 2) * cluster

def rotate(total, byte):
    return (((total & 1) << 15) | (total >> 1)) + byte & 0xFFFF

def seal(entries):
    total = 0
    for i, b in enumerate(entries):
        if i in (2, 3):
            continue
        total = rotate(total, b | 0x80 if i % 32 == 0 else b)
    struct.pack_into('<H', entries, 2, total)
    return entries

def name_hash(name):
    total = 0
    for ch in name.upper():
        total = rotate(rotate(total, ord(ch) & 0xFF), ord(ch) >> 8)
    return total

def entry_set(name, first, length, flags, deleted, folder, when):
    dos = ((when.year - 1980) << 25 | when.month << 21 | when.day << 16 |
           when.hour << 11 | when.minute << 5 | when.second // 2)
    e = bytearray(96)
    e[0], e[1] = (0x05 if deleted else 0x85), 2
    struct.pack_into('<HHIII', e, 4, 0x10 if folder else 0x20, 0, dos, dos, dos)
    e[32], e[33], e[35] = (0x40 if deleted else 0xC0), flags, len(name)
    struct.pack_into('<H', e, 36, name_hash(name))
    struct.pack_into('<Q', e, 40, length)
    struct.pack_into('<IQ', e, 52, first, length)
    e[64] = 0x41 if deleted else 0xC1
    e[66:66 + 2 * len(name)] = name.encode('utf-16-le')
    return seal(e)

f.seek(at(root_cluster))
root = bytearray(f.read(cluster))
bitmap_first = bitmap_length = free_slot = None
for i in range(0, cluster, 32):
    if root[i] == 0x81 and bitmap_first is None:
        bitmap_first, bitmap_length = struct.unpack_from('<IQ', root, i + 20)
    if root[i] == 0 and free_slot is None:
        free_slot = i
f.seek(at(bitmap_first))
bitmap = bytearray(f.read(bitmap_length))
def used(c):
    return bitmap[(c - 2) // 8] >> ((c - 2) % 8) & 1

folder_clusters = max(1, (96 * count + 32 + cluster - 1) // cluster)
folder = 2
while any(used(c) for c in range(folder, folder + folder_clusters)):
    folder += 1
for c in range(folder, folder + folder_clusters):
    bitmap[(c - 2) // 8] |= 1 << ((c - 2) % 8)
f.seek(at(bitmap_first))
f.write(bitmap)
when = datetime.datetime(2024, 5, 1, 12, 0, 0)
root[free_slot:free_slot + 96] = entry_set('forged', folder, folder_clusters * cluster, 3, False, True, when)
f.seek(at(root_cluster))
f.write(root)

# Times in two-second steps, in an order that is not the clusters'.
free_from = folder + folder_clusters
step = max(1, (clusters + 2 - free_from) // max(count, 1))
length = size_mib << 20
sets = bytearray()
for i in range(count):
    if shape in ('spread', 'contiguous'):
        written = when - datetime.timedelta(seconds=2 * ((i * 7919) % max(count, 1)))
        flags = 3 if shape == 'contiguous' else 1
        sets += entry_set('f%07d.bin' % i, free_from + i * step, length, flags, True, False, written)
    else:
        first = free_from + (0 if shape == 'one' else i % 50)
        # Two clusters each, no two of one length: a copy finds its
        # entry's claim by its values.
        sets += entry_set('f%07d.bin' % i, first, cluster + 1 + i % (cluster - 1), 1, True, False, when)
f.seek(at(folder))
f.write(sets)
f.close()
PY
}

callgrind=${VESK_BENCH_CALLGRIND:-1}
callgrind_max=${VESK_BENCH_CALLGRIND_MAX:-100000}
clean=${VESK_BENCH_CLEAN:-1}
runs=${VESK_BENCH_RUNS:-3}
out=$work/out
mnt=$work/mnt

if [ "$clean" = 1 ] && { [ "$(id -u)" != 0 ] || [ ! -e /dev/fuse ] || ! command -v mount.exfat-fuse >/dev/null; }; then
  echo "no clean volumes: writing them needs root, /dev/fuse and exfat-fuse" >&2
  clean=0
fi

new_volume() {
  rm -f "$image"
  truncate -s "${gib}G" "$image"
  if [ "$shape" = spread ]; then mkfs.exfat "$image" >/dev/null; else mkfs.exfat -c 4K "$image" >/dev/null; fi
}

# A volume like the forged one whose folder /clean held COUNT files of one
# cluster each, written through exfat-fuse and deleted there (rm): the
# listing finds COUNT deleted entry sets, as the forged volume's, whose
# clusters nothing else claims. A subshell: the volume is unmounted and its
# loop device let go however it ends.
write_clean() (
  new_volume
  loop=$(losetup -f --show "$image")
  trap 'umount "$mnt" 2>/dev/null || true; losetup -d "$loop"' EXIT
  mkdir -p "$mnt"
  mount.exfat-fuse "$loop" "$mnt"
  mkdir "$mnt/clean"
  python3 - "$mnt/clean" "$1" <<'PY'
import os, sys

folder, count = sys.argv[1], int(sys.argv[2])
names = [os.path.join(folder, 'f%07d.bin' % i) for i in range(count)]
for i, name in enumerate(names):
    with open(name, 'wb') as f:
        f.write(b'%07d ' % i * 37)
for name in names:
    os.unlink(name)
PY
)

# Instructions of one run of the bench program (its arguments given).
instructions_of() {
  VESK_DISKS=$image valgrind --tool=callgrind --callgrind-out-file=/dev/null "$build/owner_cost_bench" "$@" 2>&1 \
    >/dev/null | awk '/Collected/ {print $4}'
}

# Lists the deleted files of the volume: sets rows, cpu (the scan's CPU
# milliseconds, the least of VESK_BENCH_RUNS runs), digest and
# instructions (with callgrind, for COUNT up to VESK_BENCH_CALLGRIND_MAX;
# else "-"). The volume is read once first: the first read of a sparse
# image's holes costs the kernel more than the scan.
measure() {
  local time
  cat "$image" >/dev/null
  cpu=
  for _ in $(seq "$runs"); do
    line=$(VESK_DISKS=$image "$build/owner_cost_bench" | tail -n 1)
    time=$(echo "$line" | awk '{for (i = 1; i < NF; i++) if ($i == "cpu") print $(i + 1)}')
    cpu=$(awk -v a="${cpu:-$time}" -v b="$time" 'BEGIN {print a < b ? a : b}')
  done
  rows=$(echo "$line" | awk '{print $2}')
  digest=$(echo "$line" | awk '{print $9}')
  instructions=-
  if [ "$callgrind" = 1 ] && [ "$1" -le "$callgrind_max" ]; then instructions=$(instructions_of); fi
}

# One line of the table: sets, volume, then the figures of measure; per
# row and, beyond the empty volume's, per row again.
row() {
  awk -v s="$1" -v v="$2" -v r="$rows" -v c="$cpu" -v i="$instructions" -v d="$digest" \
    -v c0="$empty_cpu" -v i0="$empty_instructions" 'BEGIN {
    per = r > 0 ? sprintf("%.4f", c / r) : "-"; more = r > 0 ? sprintf("%.4f", (c - c0) / r) : "-";
    ipr = (i != "-" && r > 0) ? sprintf("%.0f", i / r) : "-";
    imore = (i != "-" && i0 != "-" && r > 0) ? sprintf("%.0f", (i - i0) / r) : "-";
    printf "%8s %7s %8d %9.0f %10s %10s %15s %12s %12s %16s", s, v, r, c, per, more, i, ipr, imore, d }'
}

echo "shape $shape"
echo "cpu-ms: the scan's CPU time (all threads); /row: per listed file; more/row: beyond the empty volume's, per file"
printf '%8s %7s %8s %9s %10s %10s %15s %12s %12s %16s' sets volume rows cpu-ms cpu-ms/row more/row instructions \
  instr/row more/row digest
[ "$copy" = 1 ] && printf ' %8s %8s %8s %10s %10s %16s %14s' written apart failed copy-ms ms/file instructions instr/file
printf '\n'
new_volume
forge 0
measure 0
empty_cpu=$cpu
empty_instructions=$instructions
row 0 empty
printf '\n'
for count in $sets; do
  [ "$count" = 0 ] && continue
  new_volume
  forge "$count"
  measure "$count"
  forged_rows=$rows forged_cpu=$cpu forged_instructions=$instructions
  row "$count" forged
  if [ "$copy" = 1 ]; then
    rm -rf "$out"
    line=$(VESK_DISKS=$image "$build/owner_cost_bench" "$out" | tail -n 1)
    rm -rf "$out"
    copied=-
    if [ "$instructions" != - ]; then
      copied=$(instructions_of "$out")
      rm -rf "$out"
      copied=$((copied - instructions))
    fi
    echo "$line" | awk -v i="$copied" '{
      files = $11 + $13 + $15; per = files > 0 ? $17 / files : 0;
      ipf = (i != "-" && files > 0) ? sprintf("%.0f", i / files) : "-";
      printf " %8d %8d %8d %10.0f %10.3f %16s %14s", $11, $13, $15, $17, per, i, ipf }'
  fi
  printf '\n'
  if [ "$clean" != 1 ] || [ "$forged_rows" = 0 ]; then continue; fi
  # As many files as the forged volume listed.
  write_clean "$forged_rows"
  measure "$count"
  row "$count" clean
  printf '\n'
  # Forged per file over clean per file.
  awk -v fr="$forged_rows" -v fc="$forged_cpu" -v fi="$forged_instructions" -v r="$rows" -v c="$cpu" \
    -v i="$instructions" -v c0="$empty_cpu" -v i0="$empty_instructions" 'BEGIN {
    ratio = (r > 0 && c > 0) ? sprintf("%.2f", (fc / fr) / (c / r)) : "-";
    more = (r > 0 && c > c0) ? sprintf("%.2f", ((fc - c0) / fr) / ((c - c0) / r)) : "-";
    iratio = (fi != "-" && i != "-" && r > 0) ? sprintf("%.2f", (fi / fr) / (i / r)) : "-";
    imore = (fi != "-" && i != "-" && i0 != "-" && r > 0 && i > i0) ? sprintf("%.2f", ((fi - i0) / fr) / ((i - i0) / r)) : "-";
    printf "%8s %7s %8s %9s %10s %10s %15s %12s %12s\n", "", "ratio", "", "", ratio, more, "", iratio, imore }'
done
rm -f "$image"
