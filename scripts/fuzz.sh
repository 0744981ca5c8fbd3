#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them.
# Usage: scripts/fuzz.sh TARGET [SECONDS]   (TARGET is a file name of fuzz/ without .cpp)
# All targets share the build folder build-fuzz (or $FUZZ_BUILD_DIR), whose build runs under a lock,
# so several targets can run at once while the engine is compiled once. Each
# target's corpus stays in build-fuzz/corpus/TARGET between runs and its crash
# inputs land in build-fuzz/crashes/TARGET/.
# Every sanitizer report stops the run: the build makes them fatal
# (-fno-sanitize-recover=all) and the options below keep them so at run time.
# A crash input, once mended, goes to fuzz/replay/TARGET/ so the tests replay it.
# Seed inputs made by the real tools (scripts/fuzz_seeds.sh) are made once in
# build-fuzz/seeds/TARGET. After the run, the summary gives the coverage of
# the target's own files reached by its corpus, seeds and replays
# (scripts/fuzz_coverage.sh). SECONDS 0 skips the run and gives the summary.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ -z "$1" ] || [ ! -f "$root/fuzz/$1.cpp" ]; then
  [ $# -ge 1 ] && [ -n "$1" ] && echo "fuzz.sh: no target $1" >&2
  echo "usage: bash scripts/fuzz.sh TARGET [SECONDS]   (SECONDS defaults to 600)" >&2
  echo "targets:" >&2
  for source in "$root"/fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    # The replay program's entry is not a target.
    [ "$name" = replay_main ] || echo "  $name" >&2
  done
  exit 2
fi
target=$1
seconds=${2:-600}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
bash "$root/scripts/install-deps.sh" test
mkdir -p "$build"
# ccache on a first configure only: changing it later recompiles everything.
launcher=()
if [ ! -f "$build/CMakeCache.txt" ] && command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
(
  flock 9
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_GUI=OFF "${launcher[@]}"
  cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target "fuzz_$target" "replay_$target"
  # A private copy, so that a later build for another target cannot replace
  # the program under a running fuzzer.
  cp "$build/fuzz_$target" "$build/fuzz_$target.run"
) 9>"$build/.lock"
mkdir -p "$build/corpus/$target" "$build/crashes/$target"
if [ ! -d "$build/seeds/$target" ]; then
  rm -rf "$build/seeds/$target.new"
  mkdir -p "$build/seeds/$target.new"
  bash "$root/scripts/fuzz_seeds.sh" "$target" "$build/seeds/$target.new"
  mv "$build/seeds/$target.new" "$build/seeds/$target"
fi
seeds=("$build/seeds/$target")
[ -d "$root/fuzz/replay/$target" ] && seeds+=("$root/fuzz/replay/$target")
# Options of one target. ntfs_stream reads at most 1192 bytes: three
# bytes, then four streams of at most 294 (flags, size byte, first VCN, 256
# bytes of raw mapping pairs, three sizes and the last VCN in 64 bits, the
# pairs' offset), then a fault byte and three faults of four. Its seeds are under 50 bytes, and libFuzzer's length
# control grows inputs from the largest seed only while no new edge turns
# up: in 300 s they reached about 100 bytes, too short for several streams
# of many runs. Its inputs may take the whole length at once.
options=()
case "$target" in
  ntfs_stream) options=(-max_len=1192 -len_control=0) ;;
esac
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
if [ "$seconds" != 0 ]; then
  "$build/fuzz_$target.run" -max_total_time="$seconds" -artifact_prefix="$build/crashes/$target/" \
    "${options[@]}" "$build/corpus/$target" "${seeds[@]}"
fi
bash "$root/scripts/fuzz_coverage.sh" "$target" "$build/fuzz_$target.run" "$build/corpus/$target" "${seeds[@]}"
