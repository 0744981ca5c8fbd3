#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them.
# Usage: scripts/fuzz.sh TARGET [SECONDS]   (TARGET is a file name of fuzz/ without .cpp)
# Each target builds in its own folder build-fuzz-TARGET, so several can run at once;
# its corpus stays there between runs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
bash "$root/scripts/install-deps.sh" test
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz-$target" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_GUI=OFF
cmake --build "$root/build-fuzz-$target" -j "$(nproc)" --target "fuzz_$target" "replay_$target"
mkdir -p "$root/build-fuzz-$target/corpus/$target"
"$root/build-fuzz-$target/fuzz_$target" -max_total_time="$seconds" "$root/build-fuzz-$target/corpus/$target"
