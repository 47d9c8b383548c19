#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time, starting from
# the seed corpora in fuzz/corpus and from what earlier runs found.
#
# Usage: scripts/fuzz.sh [SECONDS] [--seed-corpus] [--qt6]
#   SECONDS        total time for all targets together (default 30)
#   --seed-corpus  first capture the seed corpora anew from the stand-in
#   --qt6          build with Qt 6 (in build/fuzz-qt6) instead of Qt 5
#
# Prints executions and corpus size per target and writes them to
# build/fuzz/results.tsv (build/fuzz-qt6 with --qt6). Any crash, leak or
# sanitizer report is kept under artifacts/ there and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."

total=30
seed=0
qt=5
for arg in "$@"; do
    case "$arg" in
    --seed-corpus) seed=1 ;;
    --qt6) qt=6 ;;
    '' | *[!0-9]*) echo "usage: $0 [SECONDS] [--seed-corpus] [--qt6]" >&2; exit 2 ;;
    *) total=$arg ;;
    esac
done

build=build/fuzz
extra=()
if [ "$qt" = 6 ]; then
    build=build/fuzz-qt6
    extra+=(qt6-base-dev qt6-serialport-dev)
fi
bash scripts/deps.sh clang libclang-rt-dev "${extra[@]}"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVENTORIX_FUZZ=ON -DVENTORIX_SANITIZE=ON -DVENTORIX_BUILD_TESTS=OFF \
    -DVENTORIX_BUILD_BENCH=OFF -DVENTORIX_QT_MAJOR=$qt >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

if [ "$seed" = 1 ]; then
    "$build/fuzz/fuzz_make_corpus" fuzz/corpus
fi

targets=(login groups trackers details save done barcode)
per=$((total / ${#targets[@]}))
[ "$per" -ge 2 ] || per=2

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:${LSAN_OPTIONS:-}"

mkdir -p "$build/artifacts" "$build/logs"
results="$build/results.tsv"
printf 'target\tseconds\texecutions\tcorpus\tnew\tresult\n' >"$results"
printf '%-10s %8s %12s %8s %6s  %s\n' target seconds executions corpus new result
failed=0
for t in "${targets[@]}"; do
    work="$build/corpus/$t"
    mkdir -p "$work"
    if [ "$t" = barcode ]; then
        options=(-max_len=512)
    else
        options=(-max_len=65536 -dict=fuzz/replies.dict)
    fi
    log="$build/logs/$t.log"
    status=ok
    "$build/fuzz/fuzz_$t" "${options[@]}" -max_total_time="$per" -timeout=30 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
        "$work" "fuzz/corpus/$t" >"$log" 2>&1 || status=FAILED
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    corpus=$(grep -oE 'corp: [0-9]+' "$log" | tail -1 | grep -oE '[0-9]+' || true)
    new=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -1)
    if [ "$status" != ok ]; then
        failed=1
        grep -E 'ERROR|SUMMARY|^fuzz_' "$log" | head -3 >&2 || true
    fi
    printf '%-10s %8s %12s %8s %6s  %s\n' "$t" "$per" "${executions:-0}" "${corpus:-0}" \
        "${new:-0}" "$status"
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$t" "$per" "${executions:-0}" "${corpus:-0}" \
        "${new:-0}" "$status" >>"$results"
done

if [ "$failed" = 1 ]; then
    echo "Findings (reproduce with the target and the file):" >&2
    ls -1 "$build/artifacts" >&2
    exit 1
fi
