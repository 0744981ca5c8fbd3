#!/bin/sh
# Real-data deep-scan benchmark (not a test): makes real files of every kind
# the carver tests make (bench/make_real_files.sh), lays them out again and
# again on 4 KiB boundaries over a 2 GiB raw image with gaps of random bytes
# and sparse holes of zeros, deep-scans the image through the worker's
# procedure with every kind enabled, and prints the scan's ratio to a
# page-cached `cat` of the same image, the bytes the scan read and wrote
# (/proc/self/io), its peak memory and the digest of the kept files (name,
# size and disk runs of every kept file, in the order kept), which must not
# change when the scan is made faster.
# Goal: a ratio of at least 0.3 and a peak below 256 MiB.
#
#   bench/bench_deep_scan.sh [WORKDIR]     (default: $TMPDIR/vesk-deep-scan)
#   bench/bench_deep_scan.sh --help        this text, and nothing is run
# Sizes: a 2 GiB image (2147483648 bytes) in WORKDIR and the real files it
# is made of, kept there for later runs (remove it to make a new one); the
# Release build in build-bench-scan/.
# BENCH_SIZE=BYTES makes an image of another size (its own file);
# SCAN_PROGRAM=path runs an already built deep_scan_bench instead of
# building one (to compare two versions on the same image).
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-deep-scan}
build=$root/build-bench-scan
program=${SCAN_PROGRAM:-$build/deep_scan_bench}
size=${BENCH_SIZE:-2147483648}

if [ -z "${SCAN_PROGRAM:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_TESTS=OFF >/dev/null
  cmake --build "$build" --target workers -j 3 >/dev/null
  c++ -O2 -std=c++20 -fPIC -I"$root" "$root/bench/deep_scan_bench.cpp" -o "$program" \
    "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
    $(pkg-config --cflags --libs Qt6Core libntfs-3g libewf) -ljpeg -lz
fi

mkdir -p "$work"
image=$work/real-data-$size.img
if [ ! -f "$image" ] || [ "$(wc -c <"$image")" -ne "$size" ]; then
  echo "making $image ..."
  if [ ! -s "$work/list.txt" ]; then
    rm -rf "$work/files" "$work/members"
    "$root/bench/make_real_files.sh" "$work" >/dev/null 2>&1
  fi
  "$program" make "$image" "$size" <"$work/list.txt"
fi
kinds=$(cut -d' ' -f1 "$work/list.txt" | sort -u | tr '\n' ' ')

# Candidates go to a private temporary folder on a RAM file system, as the
# application keeps it.
. "$root/bench/ram_temp.sh"
tmp=$(ram_temp_dir vesk-deep-scan-tmp "$work/tmp")

# Page-cached read speed of the same image.
cat "$image" >/dev/null
start=$(date +%s.%N)
/usr/bin/time -f '%U %S' -o "$work/cat.time" cat "$image" >/dev/null
end=$(date +%s.%N)
cat_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
cat_cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$work/cat.time")

cd "$work"
VESK_TEMP_DIR=$tmp /usr/bin/time -v "$program" scan "$image" "$work/results.txt" >"$work/scan.out" \
  2>"$work/time.out"
rmdir "$tmp" 2>/dev/null || true
value() { awk -v k="$1" '$1 == k { print $2 }' "$work/scan.out"; }
scan_seconds=$(value seconds)
peak_kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
user_s=$(awk -F: '/User time/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
system_s=$(awk -F: '/System time/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
digest=$(sha256sum <"$work/results.txt" | cut -d' ' -f1)
share() { awk -v n="$1" -v s="$size" 'BEGIN { printf "%.3f", n / s }'; }
mib_per_s() { awk -v bytes="$size" -v s="$1" 'BEGIN { printf "%.0f", bytes / 1048576 / s }'; }

printf 'image          %s (%s bytes)\n' "$image" "$size"
printf 'kinds          %s\n' "$kinds"
printf 'cat            %s s (%s MiB/s)\n' "$cat_seconds" "$(mib_per_s "$cat_seconds")"
printf 'scan           %s s (%s MiB/s), %s files kept\n' "$scan_seconds" "$(mib_per_s "$scan_seconds")" \
  "$(value files)"
printf 'ratio          %s (goal >= 0.3)\n' "$(awk -v c="$cat_seconds" -v p="$scan_seconds" 'BEGIN { printf "%.3f", c / p }')"
printf 'cpu            user %s s, system %s s\n' "$user_s" "$system_s"
# On a shared machine wall times wait for other work; the CPU times of the
# same cat and of the whole scan (the reader thread's included) give a
# ratio that waits for nothing.
printf 'ratio by cpu   %s (cat %s s cpu)\n' \
  "$(awk -v c="$cat_cpu" -v u="$user_s" -v s="$system_s" 'BEGIN { printf "%.3f", c / (u + s) }')" "$cat_cpu"
printf 'read (rchar)   %s bytes, %s times the image (from the disk: %s)\n' "$(value rchar)" \
  "$(share "$(value rchar)")" "$(value read_bytes)"
printf 'written        %s bytes, %s times the image (to the disk: %s)\n' "$(value wchar)" \
  "$(share "$(value wchar)")" "$(value write_bytes)"
printf 'peak memory    %s KiB (goal < 262144)\n' "$peak_kib"
printf 'results digest %s (%s)\n' "$digest" "$work/results.txt"
