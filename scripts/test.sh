#!/usr/bin/env bash
# Installs what is missing, builds Ventorix with its stand-in service and runs
# every test. Usage: scripts/test.sh [--sanitize]   (ASan + UBSan build)
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/tests
options=()
if [ "${1:-}" = "--sanitize" ]; then
    build=build/sanitize
    options+=(-DVENTORIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:${LSAN_OPTIONS:-}"
fi

bash scripts/deps.sh
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DVENTORIX_BUILD_TESTS=ON "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
