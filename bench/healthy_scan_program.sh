# Sourced by the deep-scan benchmarks of real volumes: sets `program` to the
# deep-scan bench program, built in Release below build-bench-healthy/
# unless SCAN_PROGRAM names one already built. Needs `root` set.
build=$root/build-bench-healthy
program=${SCAN_PROGRAM:-$build/deep_scan_healthy_bench}

if [ -z "${SCAN_PROGRAM:-}" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_SANITIZE=OFF -DVESK_TESTS=OFF >/dev/null
  nice cmake --build "$build" --target workers -j 3 >/dev/null
  c++ -O2 -std=c++20 -fPIC -I"$root" "$root/bench/deep_scan_healthy_bench.cpp" -o "$program" \
    "$build/libworkers.a" "$build/libcore.a" "$build/libplatform.a" \
    $(pkg-config --cflags --libs Qt6Core libntfs-3g libewf) -ljpeg -lz
fi
