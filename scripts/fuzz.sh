#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs one of them.
# Usage: scripts/fuzz.sh TARGET [SECONDS]   (TARGET is a file name of fuzz/ without .cpp)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: scripts/fuzz.sh TARGET [SECONDS]}
seconds=${2:-600}
bash "$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_GUI=OFF
cmake --build "$root/build-fuzz" -j "$(nproc)" --target "fuzz_$target" "replay_$target"
mkdir -p "$root/build-fuzz/corpus/$target"
"$root/build-fuzz/fuzz_$target" -max_total_time="$seconds" "$root/build-fuzz/corpus/$target"
