#!/usr/bin/env bash
# Installs what is missing, builds Ventorix with its stand-in service and runs
# every test.
# Usage: scripts/test.sh [--sanitize] [--qt6]
#   --sanitize  an AddressSanitizer + UndefinedBehaviorSanitizer build
#   --qt6       build with Qt 6 instead of Qt 5
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=0
qt=5
for option in "$@"; do
    case "$option" in
    --sanitize) sanitize=1 ;;
    --qt6) qt=6 ;;
    *)
        echo "usage: scripts/test.sh [--sanitize] [--qt6]" >&2
        exit 2
        ;;
    esac
done

build=build/tests
options=(-DVENTORIX_QT_MAJOR=$qt)
extra=()
if [ "$qt" = 6 ]; then
    build=build/qt6-tests
    extra+=(qt6-base-dev qt6-serialport-dev)
fi
if [ "$sanitize" = 1 ]; then
    build=${build%tests}sanitize
    options+=(-DVENTORIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:${LSAN_OPTIONS:-}"
fi

bash scripts/deps.sh "${extra[@]}"
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DVENTORIX_BUILD_TESTS=ON "${options[@]}" >/dev/null
cmake --build "$build" -j "$jobs"
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure || status=$?
# ctest says only "Skipped" (or nothing, for one skipped case of a passing
# test); the reason is in the test's own output, which ctest keeps in its log.
log=$build/Testing/Temporary/LastTest.log
if [ -f "$log" ]; then
    awk '/^[0-9]+\/[0-9]+ Testing: / { test = $3 }
         /^SKIP   : / { sub(/^SKIP   : /, ""); print "skipped in " test ": " $0 }' "$log"
fi
exit "$status"
