#!/usr/bin/env bash
# Builds everything under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. It also builds the application as scripts/run.sh does (in
# build/): the optimiser's analyses find warnings that the test build's
# cannot, and a warning in either build fails the command.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/install-deps.sh" test

# Builds the configured folder $1; fails when the compiler printed a warning.
build_without_warnings() {
  local log status
  log=$(mktemp)
  set +e
  cmake --build "$1" -j "$(nproc)" 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -eq 0 ] && grep -q 'warning:' "$log"; then
    echo "test.sh: the build in $1 printed compiler warnings (above); it must print none" >&2
    status=1
  fi
  rm -f "$log"
  return "$status"
}

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=OFF
build_without_warnings "$root/build"
cmake -S "$root" -B "$root/build-test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVESK_SANITIZE=ON -DVESK_TESTS=ON
build_without_warnings "$root/build-test"
cd "$root/build-test"
ctest --output-on-failure -j "$(nproc)" --timeout 900
