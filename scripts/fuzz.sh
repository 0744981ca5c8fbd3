#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them.
# Usage: scripts/fuzz.sh TARGET [SECONDS]   (TARGET is a file name of fuzz/ without .cpp)
# Each target builds in its own folder build-fuzz-TARGET, so several can run at once;
# its corpus stays there between runs and crash inputs land in its crashes/ folder.
# Every sanitizer report stops the run: the build makes them fatal
# (-fno-sanitize-recover=all) and the options below keep them so at run time.
# A crash input, once mended, goes to fuzz/replay/TARGET/ so the tests replay it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
build="$root/build-fuzz-$target"
bash "$root/scripts/install-deps.sh"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_GUI=OFF "${launcher[@]}"
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target "fuzz_$target" "replay_$target"
mkdir -p "$build/corpus/$target" "$build/crashes"
seeds=()
[ -d "$root/fuzz/replay/$target" ] && seeds=("$root/fuzz/replay/$target")
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=1:detect_leaks=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
"$build/fuzz_$target" -max_total_time="$seconds" -artifact_prefix="$build/crashes/" \
  "$build/corpus/$target" "${seeds[@]}"
