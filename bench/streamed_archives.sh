#!/usr/bin/env bash
# Deep-scan benchmark of archives whose members keep their sizes in data
# descriptors (not a test): makes the archives of
# tests/support/make_streamed_archives.py (office documents, jars, archives
# streamed by zip, 7-Zip and Python's zipfile, most with a member's local
# header on 4 KiB), copies them round after round onto a FAT16 volume of
# 4 KiB clusters, formats it over with the same mkfs.fat, deep-scans it
# through the worker's procedure with every kind enabled, and prints, for a
# volume of 64 MiB and one of 240 MiB, the scan's seconds and instructions
# (callgrind, when valgrind is installed), the files kept, how many of the
# archives copied came back whole (the sha256 of the bytes the results
# hold), and how many foremost writes whole on the same volume when
# foremost is installed. The cost per MiB should not grow with the volume.
#
#   bench/streamed_archives.sh [WORKDIR]     (default: $TMPDIR/vesk-streamed)
#   bench/streamed_archives.sh --help        this text, and nothing is run
# Sizes: two volumes (64 and 240 MiB) and the archives in WORKDIR, kept
# there for later runs (remove them to make new ones); the Release build in
# build-bench-healthy/.
# SCAN_PROGRAM=path runs an already built deep_scan_healthy_bench instead of
# building one (to compare two versions on the same volumes);
# BENCH_CALLGRIND=no leaves the instruction count out.
set -euo pipefail
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-streamed}
. "$root/bench/healthy_scan_program.sh"

mkdir -p "$work"
export MTOOLS_SKIP_CHECK=1
if [ ! -s "$work/archives/list.txt" ]; then
  rm -rf "$work/archives"
  python3 "$root/tests/support/make_streamed_archives.py" "$work/archives" >/dev/null
fi
mapfile -t archives < <(sed "s|^|$work/archives/|" "$work/archives/list.txt")
round_bytes=$(cat "${archives[@]}" | wc -c)

# How many of the files that a list of results (name, size, runs) or a
# folder holds are one of the archives, byte for byte.
whole_archives() {
  python3 - "$work/archives" "$@" <<'PY'
import hashlib, os, sys
folder = sys.argv[1]
names = open(os.path.join(folder, 'list.txt')).read().split()
wanted = {hashlib.sha256(open(os.path.join(folder, n), 'rb').read()).hexdigest() for n in names}
whole = 0
if len(sys.argv) == 4:
    image, listing = sys.argv[2], sys.argv[3]
    with open(image, 'rb') as disk:
        for line in open(listing):
            fields = line.split()
            size, data = int(fields[1]), b''
            for run in fields[2:]:
                start, end = (int(x) for x in run.split('-'))
                disk.seek(start)
                data += disk.read(end - start + 1)
            whole += hashlib.sha256(data[:size]).hexdigest() in wanted
else:
    for top, _, files in os.walk(sys.argv[2]):
        for f in files:
            whole += hashlib.sha256(open(os.path.join(top, f), 'rb').read()).hexdigest() in wanted
print(whole)
PY
}

. "$root/bench/ram_temp.sh"
tmp=$(ram_temp_dir vesk-streamed-tmp "$work/tmp")
cd "$work"
for mib in 64 240; do
  image=$work/streamed-$mib.img
  if [ ! -f "$image" ]; then
    echo "making $image ..."
    # The rounds fill at most four fifths of the volume, each in a folder
    # of its own.
    rounds=$((mib * 1048576 * 4 / 5 / round_bytes))
    truncate -s "${mib}M" "$image.part"
    mkfs.fat -F 16 -s 8 -i 5EA1F002 "$image.part" >/dev/null
    for ((r = 1; r <= rounds; r++)); do
      mmd -i "$image.part" "::/r$r"
      mcopy -i "$image.part" "${archives[@]}" "::/r$r/"
    done
    mkfs.fat -F 16 -s 8 -i 5EA1F002 "$image.part" >/dev/null
    echo "$rounds" >"$image.rounds"
    mv "$image.part" "$image"
  fi
  copies=$(($(cat "$image.rounds") * ${#archives[@]}))
  /usr/bin/time -f '%U %S' -o "$work/scan-$mib.time" \
    env VESK_TEMP_DIR="$tmp" "$program" "$image" "$work/results-$mib.txt" >"$work/scan-$mib.out"
  seconds=$(awk '$1 == "seconds" { print $2 }' "$work/scan-$mib.out")
  cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$work/scan-$mib.time")
  instructions='no valgrind'
  if [ "${BENCH_CALLGRIND:-yes}" != no ] && command -v valgrind >/dev/null 2>&1; then
    VESK_TEMP_DIR=$tmp valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-$mib.out" \
      "$program" "$image" "$work/callgrind-results-$mib.txt" >/dev/null 2>&1
    instructions=$(awk '/^summary:/ { printf "%s (%.0f per KiB)", $2, $2 / ('"$mib"' * 1024) }' "$work/callgrind-$mib.out")
  fi
  foremost_line='not installed'
  if command -v foremost >/dev/null 2>&1; then
    rm -rf "$work/foremost-$mib"
    foremost -t all -Q -i "$image" -o "$work/foremost-$mib" >/dev/null 2>&1 || true
    rm -f "$work/foremost-$mib/audit.txt"
    foremost_line="$(find "$work/foremost-$mib" -type f | wc -l) files, $(whole_archives "$work/foremost-$mib") of $copies archives whole"
    rm -rf "$work/foremost-$mib"
  fi
  printf 'volume %s MiB  %s archives copied (%s rounds), formatted over\n' "$mib" "$copies" "$(cat "$image.rounds")"
  printf '  scan          %s s (cpu %s s), %s files kept, %s of %s archives whole\n' "$seconds" "$cpu" \
    "$(awk '$1 == "files" { print $2 }' "$work/scan-$mib.out")" \
    "$(whole_archives "$image" "$work/results-$mib.txt")" "$copies"
  printf '  instructions  %s\n' "$instructions"
  printf '  foremost      %s\n' "$foremost_line"
  printf '  digest        %s\n' "$(sha256sum <"$work/results-$mib.txt" | cut -d' ' -f1)"
done
rmdir "$tmp" 2>/dev/null || true
