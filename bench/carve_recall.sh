#!/bin/sh
# Carving recall benchmark (not a test): makes real files of the kinds the
# carver tests make (ImageMagick, cjpeg, ffmpeg, sqlite3, gcc, tar, zip, 7z,
# gzip, bzip2, xz, qpdf, and text written here), lays them out on 4 KiB
# boundaries on an image with no partition table and no file system, runs
# the deep scan through the worker's procedure, and prints per kind how many
# files came back bit-exact, as a prefix (whole original plus extra bytes),
# cut, or missed, and the results that match no laid-out file. Kinds whose
# tool is missing are left out.
#
#   bench/carve_recall.sh [WORKDIR]     (default: $TMPDIR/vesk-recall)
#   bench/carve_recall.sh --help        this text, and nothing is run
# Sizes: the image is as large as the files made (each on its own 4 KiB
# boundary); WORKDIR is emptied and made anew each run; the Release build
# in build-recall/.
# RECALL_PROGRAM=path runs an already built carve_recall instead of
# building one (to compare two versions on the same files).
set -eu
case ${1:-} in -h | --help) sed -n '2,/^set -/s/^# \{0,1\}//p' "$0"; exit 0 ;; esac

root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-${TMPDIR:-/tmp}/vesk-recall}
build=$root/build-recall
program=${RECALL_PROGRAM:-$build/carve_recall}

if [ -z "${RECALL_PROGRAM:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_TESTS=OFF >/dev/null
  cmake --build "$build" --target workers -j 4 >/dev/null
  c++ -O2 -std=c++20 -fPIC -I"$root" "$root/bench/carve_recall.cpp" -o "$program" \
    "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
    $(pkg-config --cflags --libs Qt6Core libntfs-3g libewf) -ljpeg -lz
fi

rm -rf "$work"
"$root/bench/make_real_files.sh" "$work"
list=$work/list.txt

image=$work/raw.img
"$program" make "$image" "$work/manifest.txt" <"$list"

# Candidates go to a private temporary folder on a RAM file system when one
# is there.
. "$root/bench/ram_temp.sh"
tmp=$(ram_temp_dir vesk-recall-tmp "$work/tmp")
cd "$work"
VESK_TEMP_DIR=$tmp "$program" carve "$image" "$work/manifest.txt" 2>/dev/null
rmdir "$tmp" 2>/dev/null || true
