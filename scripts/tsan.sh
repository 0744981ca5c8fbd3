#!/usr/bin/env bash
# Builds the tests under ThreadSanitizer and runs those that start worker
# threads (file scan, recovery, disk search, the carving pass's reader).
# Any report fails the run.
# Usage: scripts/tsan.sh [GTEST_FILTER]      (build folder: build-tsan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-tsan"
filter=${1:-*}
bash "$root/scripts/install-deps.sh"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_TESTS=ON -DVESK_GUI=ON \
  -DCMAKE_C_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread "${launcher[@]}"
programs=(test_gui_workers test_carver test_carver_driver)
cmake --build "$build" -j "${TSAN_BUILD_JOBS:-4}" --target "${programs[@]}"
# Qt's libraries are not instrumented: tsan.supp hides what QtCore itself does.
export TSAN_OPTIONS="halt_on_error=1:abort_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/tsan.supp${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
export QT_QPA_PLATFORM=offscreen
for program in "${programs[@]}"; do
  (cd "$build/tests" && "./$program" --gtest_filter="$filter")
done
echo "ThreadSanitizer: no reports"
