#!/bin/bash
# Partition-recovery benchmark (not a test): makes damaged disks with the real
# tools, runs the search and the table write as the partition-recovery wizard
# does (bench/partition_recovery_bench.cpp) and checks the written disk with
# sfdisk -V, sgdisk -v, parted, blkid, fsck.fat -n, ntfsfix -n, fsck.exfat -n,
# e2fsck -fn and the files read back (the disks and checks are those of
# bench/partition_layouts.sh). Prints per disk how many partitions were found,
# whether the written table is exactly the one made, whether a GPT types its
# partitions as sgdisk did, whether every volume is readable, and the search
# time beside gpart's on the same disk.
#
#   sudo bench/partition_recovery.sh [WORKDIR]   (default: $TMPDIR/vesk-bench-pr)
#   bench/partition_recovery.sh --help           this text, and nothing is run
# Needs root (loop devices, FUSE for exFAT). Sizes: five disks of 300 MiB,
# made anew in WORKDIR each run; the Release build in build-bench/.
set -u
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench-pr}
build=$root/build-bench
export MTOOLS_SKIP_CHECK=1
# shellcheck source=partition_layouts.sh
. "$root/bench/partition_layouts.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=OFF \
  -DVESK_TESTS=OFF >/dev/null || exit 1
cmake --build "$build" --target core >/dev/null || exit 1
c++ -O2 -std=c++20 -I"$root" "$root/bench/partition_recovery_bench.cpp" -o "$build/partition_recovery_bench" \
  "$build/libcore.a" "$build/libplatform.a" $(pkg-config --libs libntfs-3g libewf) -ljpeg -lz || exit 1

rm -rf "$work"
mkdir -p "$work/mnt"
cd "$work" || exit 1

for name in mbr gpt backup gpt4k ebr; do
  make_disk $name
done

printf '%-10s %-6s %-6s %-6s %-9s %-9s %-12s %s\n' disk found exact types readable tables search gpart
for name in mbr gpt backup gpt4k ebr; do
  img=$name.img
  ss=$(sector_size $name)
  spec=$PWD/$img
  [ "$ss" = 4096 ] && spec="$PWD/$img@4096"
  expected=$(wc -l <"$img.layout")
  out=$(VESK_DISKS=$spec "$build/partition_recovery_bench" write 2>/dev/null | grep -v '^Analyse')
  echo "$out" >"$name.log"
  found=0
  while read -r start size kind; do
    echo "$out" | grep -q "^found $start $size " && found=$((found + 1))
  done <"$img.layout"
  search=$(echo "$out" | sed -n 's/^search \(.*\) ms/\1/p')
  checks=$(check_disk $name)
  echo "$checks" >"$name.checks"
  exact=$(echo "$checks" | sed -n 's/^exact //p')
  tables=$(echo "$checks" | sed -n 's/^tables //p')
  types=$(echo "$checks" | sed -n 's/^types //p')
  readable=$(echo "$checks" | grep -c '^volume .* yes$')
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
  printf '%-10s %-6s %-6s %-6s %-9s %-9s %-12s %s\n' "$name" "$found/$expected" "$exact" "$types" \
    "$readable/$expected" "$tables" "${search:-?} ms" "$gpart_time"
done
