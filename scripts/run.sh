#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=OFF
cmake --build "$root/build" -j "$(nproc)"
exec "$root/build/vesk" "$@"
