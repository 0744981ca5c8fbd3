#!/bin/sh
# Deep-scan benchmark: builds the engine in Release, makes a 2 GiB image of
# real files of this system (with tar archives among them) and reports the
# carving pass's throughput at 4 KiB blocks, with every built kind enabled,
# as a ratio to a page-cached `cat` of the same image, and its peak memory.
# Goal: a ratio of at least 0.5 and a peak below 256 MiB. It also prints a
# digest of the results (name, size and disk runs of every kept file, in the
# order kept), which must not change when the pass is made faster, the CPU
# use of the pass (and of its own thread, without the read-ahead), the bytes
# it read (/proc/self/io), and foremost's time on the same image when
# foremost is installed.
#
#   bench/bench_carve.sh [WORKDIR]     (default: $TMPDIR/vesk-bench)
#   bench/bench_carve.sh --help        this text, and nothing is run
# Sizes: a 2 GiB image (2147483648 bytes) in WORKDIR, kept there for later
# runs (remove it to make a new one), with forty tar archives of
# documentation folders beside it; the Release build in build-bench/.
# BENCH_SIZE=BYTES makes a smaller image (its own file) for quick trials;
# BENCH_FOREMOST=no leaves foremost out.
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-bench}
build=$root/build-bench
size=${BENCH_SIZE:-2147483648}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_GUI=OFF \
  -DVESK_TESTS=OFF >/dev/null
cmake --build "$build" --target core >/dev/null
c++ -O2 -std=c++20 -I"$root" "$root/bench/carve_bench.cpp" -o "$build/carve_bench" \
  "$build/libcore.a" "$build/libplatform.a" $(pkg-config --libs libntfs-3g libewf) -ljpeg -lz

mkdir -p "$work"
image=$work/real-files.img
[ "$size" -ne 2147483648 ] && image=$work/real-files-$size.img
if [ ! -f "$image" ] || [ "$(wc -c <"$image")" -ne "$size" ]; then
  echo "making $image ..."
  list=$work/files.txt
  : >"$list.tars"
  # Tar archives of documentation folders, one among every fifty files.
  n=0
  for dir in /usr/share/doc/*/; do
    n=$((n + 1))
    [ $n -gt 40 ] && break
    tar -cf "$work/doc$n.tar" -C "$dir" . 2>/dev/null && echo "$work/doc$n.tar" >>"$list.tars"
  done
  find /usr/lib /usr/share /usr/bin -type f -size +4k -readable 2>/dev/null | sort >"$list.plain"
  awk -v tars="$list.tars" 'BEGIN { while ((getline t < tars) > 0) tar[n++] = t }
    { print } NR % 50 == 0 && n > 0 { print tar[(NR / 50) % n] }' "$list.plain" >"$list"
  "$build/carve_bench" make "$image" "$size" <"$list"
fi

# Candidates go to the private temporary folder, which the application keeps
# on a RAM file system ($XDG_RUNTIME_DIR); /dev/shm stands in without one.
. "$root/bench/ram_temp.sh"
tmp=$(ram_temp_dir vesk-bench-tmp "$work/tmp")
export VESK_TEMP_DIR=$tmp

# Page-cached read speed of the same image.
cat "$image" >/dev/null
start=$(date +%s.%N)
/usr/bin/time -f '%U %S' -o "$work/cat.time" cat "$image" >/dev/null
end=$(date +%s.%N)
cat_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
cat_cpu=$(awk '{ printf "%.2f", $1 + $2 }' "$work/cat.time")

/usr/bin/time -v "$build/carve_bench" carve "$image" 4096 "$work/results.txt" >"$work/carve.out" 2>"$work/time.out"
carve_seconds=$(awk '/^seconds/ { print $2 }' "$work/carve.out")
files=$(awk '/^files/ { print $2 }' "$work/carve.out")
pass_cpu=$(awk '/^pass_cpu/ { print $2 }' "$work/carve.out")
rchar=$(awk '/^rchar/ { print $2 }' "$work/carve.out")
peak_kib=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
cpu=$(awk -F: '/Percent of CPU/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
user_s=$(awk -F: '/User time/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
system_s=$(awk -F: '/System time/ { gsub(/ /, "", $2); print $2 }' "$work/time.out")
digest=$(sha256sum <"$work/results.txt" | cut -d' ' -f1)

# foremost on the same image, with its default kinds, for comparison.
foremost_line='not installed'
if [ "${BENCH_FOREMOST:-yes}" != no ] && command -v foremost >/dev/null 2>&1; then
  rm -rf "$work/foremost"
  start=$(date +%s.%N)
  foremost -Q -i "$image" -o "$work/foremost" >/dev/null 2>&1 || true
  end=$(date +%s.%N)
  foremost_seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  foremost_files=$(find "$work/foremost" -type f ! -name audit.txt | wc -l)
  foremost_line="$foremost_seconds s ($(awk -v bytes="$size" -v s="$foremost_seconds" 'BEGIN { printf "%.0f", bytes / 1048576 / s }') MiB/s), $foremost_files files"
  rm -rf "$work/foremost"
fi

mib_per_s() { awk -v bytes="$size" -v s="$1" 'BEGIN { printf "%.0f", bytes / 1048576 / s }'; }
ratio=$(awk -v c="$cat_seconds" -v p="$carve_seconds" 'BEGIN { printf "%.3f", c / p }')
rmdir "$tmp" 2>/dev/null || true
printf 'image          %s (%s bytes)\n' "$image" "$size"
printf 'temporary      %s\n' "$tmp"
printf 'cat            %s s (%s MiB/s)\n' "$cat_seconds" "$(mib_per_s "$cat_seconds")"
printf 'carving pass   %s s (%s MiB/s), %s files kept\n' "$carve_seconds" "$(mib_per_s "$carve_seconds")" "$files"
printf 'ratio          %s (goal >= 0.5)\n' "$ratio"
printf 'cpu            %s (user %s s, system %s s; the pass thread %s s)\n' "$cpu" "$user_s" "$system_s" "$pass_cpu"
# On a shared machine wall times wait for other work; the CPU times (user +
# system) of the same cat and of the pass give the ratio the pass reaches.
printf 'ratio by cpu   %s (cat %s s cpu)\n' "$(awk -v c="$cat_cpu" -v u="$user_s" -v s="$system_s" 'BEGIN { printf "%.3f", c / (u + s) }')" "$cat_cpu"
printf 'read (rchar)   %s bytes, %s times the image\n' "$rchar" \
  "$(awk -v n="$rchar" -v s="$size" 'BEGIN { printf "%.3f", n / s }')"
printf 'peak memory    %s KiB (goal < 262144)\n' "$peak_kib"
printf 'results digest %s (%s)\n' "$digest" "$work/results.txt"
printf 'foremost       %s\n' "$foremost_line"
