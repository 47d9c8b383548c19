#!/usr/bin/env bash
# Runs the scripted soak run (tests/soak/soak.cpp) against the stand-in
# service, which runs as a process of its own so that the figures are the
# window's alone, and reports the resident memory and the heap in use after
# the warm-up, along the run and at the end.
#
# Usage: scripts/soak.sh [CYCLES]      (default 1000)
# The figures go to stdout and to build/soak/report.txt. Then the same number
# of requests as the run's replies goes through a plain access manager
# with no window (build/soak/bare.txt), to show what the network stack keeps
# by itself.
set -euo pipefail
cd "$(dirname "$0")/.."

cycles=${1:-1000}
case "$cycles" in '' | *[!0-9]*) echo "usage: $0 [CYCLES]" >&2; exit 2 ;; esac

bash scripts/deps.sh
build=build/soak
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTORIX_BUILD_TESTS=ON \
    -DVENTORIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target ventorix_soak ventorix-standin >/dev/null

export QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES='qt.qpa.*=false'
start=$(date +%s)
"$build/tests/ventorix_soak" "$cycles" --standin "$build/service/ventorix-standin" \
    --report "$build/report.txt" >/dev/null
echo "seconds $(($(date +%s) - start))" >>"$build/report.txt"
cat "$build/report.txt"
replies=$(awk '$1 == "replies" { print $2 }' "$build/report.txt")
"$build/tests/ventorix_soak" --bare "$replies" --standin "$build/service/ventorix-standin" \
    --report "$build/bare.txt" >/dev/null
echo "-- the same number of requests without the window:"
cat "$build/bare.txt"
