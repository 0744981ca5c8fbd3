#!/bin/bash
# Bad-sector benchmark (not a test): what a deep scan and a partition search
# ask of a disk with bad ranges, as the work grows. For each size, a GPT
# disk made with sgdisk holds one FAT32 partition (mkfs.fat) filled to about
# half with real files (bench/make_real_files.sh, copied in with mcopy);
# bench/bad_sectors_bench.cpp then runs the deep scan of the whole disk and
# the partition search over it, first readable, then with LENGTH bytes bad
# at every STEP bytes, each failing every request that touches it (kind
# fail), or, as a block device answers, delivering the sectors before it and
# failing a request that starts in it, counted at each read call of the
# back end (kind short). One row per run: the device's requests and failed requests, the MiB they asked
# for, the MiB of readable sectors delivered more than once, the bad ranges
# met, the requests each bad range cost beyond the readable disk's run, the
# most requests any bad sector was part of, whether the read cache knows
# exactly the bad sectors met, and the seconds.
# Goal: a few requests per bad range (about twice the square root of the
# failed request's sectors, not one per sector), each bad sector in at most
# three requests (the one that met it, then two tries), the read cache
# knowing exactly the bad sectors met, no readable byte read again for a
# bad range, and the search reading the disk once.
#
#   bench/bad_sectors.sh [WORKDIR]     (default: $TMPDIR/vesk-bad-sectors)
#   bench/bad_sectors.sh --help        this text, and nothing is run
# Sizes: disks of 64, 256 and 1024 MiB in WORKDIR (BENCH_SIZES="MiB ..."
# chooses others), kept for later runs with the real files; the Release
# build in build-bench-bad/. BAD_PROGRAM=path runs an already built
# bad_sectors_bench instead of building one (to compare two versions on the
# same disks); BAD_LAYOUTS="LENGTH:STEP ..." chooses the bad ranges, and
# BAD_KINDS="fail short" the ways they fail.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bad-sectors}
build=$root/build-bench-bad
program=${BAD_PROGRAM:-$build/bad_sectors_bench}
sizes=${BENCH_SIZES:-64 256 1024}
layouts=${BAD_LAYOUTS:-4096:1048576 4096:16777216 512:1048576 65536:16777216}
kinds=${BAD_KINDS:-fail short}
export MTOOLS_SKIP_CHECK=1

if [ -z "${BAD_PROGRAM:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF \
    -DVESK_TESTS=OFF >/dev/null
  cmake --build "$build" --target workers -j 3 >/dev/null
  c++ -O2 -std=c++20 -fPIC -I"$root" "$root/bench/bad_sectors_bench.cpp" -o "$program" \
    "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
    $(pkg-config --cflags --libs Qt6Core libntfs-3g libewf) -ljpeg -lz
fi

mkdir -p "$work"
if [ ! -s "$work/list.txt" ]; then
  rm -rf "$work/files" "$work/members"
  "$root/bench/make_real_files.sh" "$work" >/dev/null 2>&1
fi

# A GPT disk of $1 MiB: one FAT32 partition from sector 2048 to the end,
# filled to about half with copies of the real files.
make_disk() {
  local image=$1 mib=$2 sectors copies i
  rm -f "$image"
  truncate -s "${mib}M" "$image"
  sgdisk -n 1:2048:0 -t 1:0700 "$image" >/dev/null
  sectors=$(sgdisk -i 1 "$image" | sed -n 's/^Partition size: \([0-9]*\) sectors.*/\1/p')
  mkfs.fat -F 32 --offset=2048 "$image" $((sectors / 2)) >/dev/null 2>&1
  copies=$((mib / 2 / 40))
  [ "$copies" -ge 1 ] || copies=1
  for i in $(seq 1 "$copies"); do
    mmd -i "$image@@1M" "::/set$i"
    cut -d' ' -f2- "$work/list.txt" | while read -r file; do
      mcopy -i "$image@@1M" "$file" "::/set$i/" 2>/dev/null || true
    done
  done
}

. "$root/bench/ram_temp.sh"
export VESK_TEMP_DIR
VESK_TEMP_DIR=$(ram_temp_dir vesk-bad-sectors-tmp "$work/tmp")

value() { sed -n "s/^$1 //p" <<<"$2"; }

printf '%-6s %5s %-12s %-5s %8s %6s %9s %8s %6s %11s %4s %5s %8s\n' work MiB bad kind requests failed read_MiB \
  reread ranges per_range most known seconds
for mib in $sizes; do
  image=$work/gpt-$mib.img
  [ -s "$image" ] || make_disk "$image" "$mib"
  for work_kind in scan search; do
    clean=$(VESK_DISKS=$image "$program" $work_kind 0 0 2>/dev/null | grep -v '^Analyse')
    clean_requests=$(value requests "$clean")
    printf '%-6s %5s %-12s %-5s %8s %6s %9.1f %8.1f %6s %11s %4s %5s %8s\n' $work_kind "$mib" none - \
      "$clean_requests" 0 \
      "$(awk -v b="$(value bytes "$clean")" 'BEGIN { print b / 1048576 }')" \
      "$(awk -v b="$(value reread "$clean")" 'BEGIN { print b / 1048576 }')" 0 - 0 - "$(value seconds "$clean")"
    for layout in $layouts; do
      for kind in $kinds; do
        length=${layout%%:*}
        step=${layout##*:}
        out=$(VESK_DISKS=$image "$program" $work_kind "$step" "$length" "$kind" 2>/dev/null | grep -v '^Analyse')
        requests=$(value requests "$out")
        ranges=$(value ranges "$out")
        known=no
        [ "$(value known "$out")" = "$(value met "$out")" ] && known=yes
        printf '%-6s %5s %-12s %-5s %8s %6s %9.1f %8.1f %6s %11.1f %4s %5s %8s\n' $work_kind "$mib" \
          "$length/$step" "$kind" "$requests" "$(value failed "$out")" \
          "$(awk -v b="$(value bytes "$out")" 'BEGIN { print b / 1048576 }')" \
          "$(awk -v b="$(value reread "$out")" 'BEGIN { print b / 1048576 }')" "$ranges" \
          "$(awk -v r="$requests" -v c="$clean_requests" -v n="$ranges" 'BEGIN { print (n > 0 ? (r - c) / n : 0) }')" \
          "$(value most "$out")" "$known" "$(value seconds "$out")"
      done
    done
  done
done
rm -rf "$VESK_TEMP_DIR"
