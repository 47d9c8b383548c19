#!/usr/bin/env bash
# Runs the whole suite of a built tree many times in a row, on a loaded
# machine: besides ctest's own jobs, busy loops keep half the processors
# spinning. A fault that shows once in dozens of runs shows here.
#
# Usage: scripts/repeat.sh [RUNS] [BUILD]   (default 50, build/tests)
# Build the tree first (scripts/test.sh, or with --qt6 / --sanitize). The
# output of every failed run is kept in BUILD/repeat/, with its core dumps
# when the system writes them into the working folder.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-50}
build=${2:-build/tests}
case "$runs" in '' | *[!0-9]*) echo "usage: $0 [RUNS] [BUILD]" >&2; exit 2 ;; esac
if [ ! -f "$build/CTestTestfile.cmake" ]; then
    echo "$build is not a built tree: run scripts/test.sh first" >&2
    exit 2
fi
case "$build" in
*sanitize*)
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:${LSAN_OPTIONS:-}"
    ;;
esac

jobs=$(nproc)
busy=()
stop_busy() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap stop_busy EXIT
for _ in $(seq $(((jobs + 1) / 2))); do
    sh -c 'while :; do :; done' &
    busy+=($!)
done

out=$build/repeat
rm -rf "$out"
mkdir -p "$out"
ulimit -c unlimited 2>/dev/null || true
passed=0
for run in $(seq "$runs"); do
    mark=$out/.started
    touch "$mark"
    start=$(date +%s)
    if ctest --test-dir "$build" -j "$jobs" --output-on-failure >"$out/run.log" 2>&1; then
        passed=$((passed + 1))
        result=passed
    else
        result=FAILED
        mv "$out/run.log" "$out/run.$run.log"
        find "$build" -maxdepth 2 -name core -type f -newer "$mark" | while read -r core; do
            mv "$core" "$out/core.$run.$(basename "$(dirname "$core")")"
        done
    fi
    echo "run $run of $runs: $result in $(($(date +%s) - start)) s ($passed passed so far)"
done
rm -f "$out/run.log" "$out/.started"
echo "$passed of $runs runs passed (ctest -j $jobs, ${#busy[@]} busy loops)"
[ "$passed" = "$runs" ]
