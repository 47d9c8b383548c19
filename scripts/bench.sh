#!/usr/bin/env bash
# Builds the benchmarks and prints their tables: the tracker list load, the
# question box and dialog after a load, the activation and profile requests,
# memory, start-up and instruction counts; then the interaction with a large
# table (clicks, keys, scans, header sorts, Select All / none and clearing
# after a sort).
# Usage: scripts/bench.sh [--qt6] [ventorix-bench options, e.g. --sizes 1000,10000 --reps 3]
#   --qt6  build the benchmarks with Qt 6 instead of Qt 5
set -euo pipefail
cd "$(dirname "$0")/.."

qt=5
build=build/bench
extra=()
if [ "${1:-}" = "--qt6" ]; then
    shift
    qt=6
    build=build/qt6-bench
    extra+=(qt6-base-dev qt6-serialport-dev)
fi
bash scripts/deps.sh valgrind "${extra[@]}"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTORIX_BUILD_TESTS=OFF \
    -DVENTORIX_BUILD_STANDIN=OFF -DVENTORIX_BUILD_BENCH=ON -DVENTORIX_QT_MAJOR=$qt >/dev/null
cmake --build "$build" -j "$(nproc)" --target ventorix-bench ventorix-bench-interaction
"$build/bench/ventorix-bench" "$@"
echo
"$build/bench/ventorix-bench-interaction"
