#!/usr/bin/env bash
# Builds the application and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=OFF
cmake --build "$root/build" -j "$(nproc)"
if [ ! -x "$root/build/vesk" ]; then
  echo "The libraries are built; the application has no window yet."
  exit 0
fi
exec "$root/build/vesk" "$@"
