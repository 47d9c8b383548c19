#!/usr/bin/env bash
# Tries Ventorix without an account: installs what is missing, builds the
# application for the local stand-in service, starts the stand-in with its
# demo data and opens Ventorix on it, printing the demo credentials.
# Without a display it runs the same under Xvfb, logs in as a user would and
# saves a screenshot of the filled window.
# Usage: scripts/demo.sh [screenshot.png]
#   VENTORIX_DEMO_PORT (default 8443) and VENTORIX_STANDIN_DEMO_PASSWORD
#   (default: generated) change the stand-in's port and demo password.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=${VENTORIX_DEMO_PORT:-8443}
build=$root/build/demo
data=$root/build/demo-data
shot=${1:-$build/ventorix-demo.png}

bash scripts/deps.sh

# The stand-in first: its CA, made on this machine, becomes the certificate
# the demo build of the application trusts.
cmake -S . -B "$build" -G Ninja -DVENTORIX_BUILD_TESTS=OFF -DVENTORIX_BUILD_BENCH=OFF \
    -DVENTORIX_SERVICE_ORIGIN="https://127.0.0.1:$port" \
    -DVENTORIX_LEVEL1_CERT="$data/ca.pem" >/dev/null
cmake --build "$build" --target ventorix-standin
"$build/service/ventorix-standin" --data "$data" --init --quiet >/dev/null
cmake --build "$build" --target ventorix

log=$build/standin.log
"$build/service/ventorix-standin" --data "$data" --port "$port" --demo >"$log" 2>&1 &
standin=$!
cleanup() {
    kill "$standin" 2>/dev/null || true
    [ -n "${xvfb:-}" ] && kill "$xvfb" 2>/dev/null || true
    [ -n "${config:-}" ] && rm -rf "$config"
}
trap cleanup EXIT
for _ in $(seq 100); do
    grep -q "^Listening on" "$log" 2>/dev/null && break
    kill -0 "$standin" 2>/dev/null || { cat "$log"; exit 1; }
    sleep 0.1
done
email=$(sed -n 's/^Demo account: *//p' "$log")
password=$(sed -n 's/^Password (both): //p' "$log")
echo "Stand-in service: https://127.0.0.1:$port (log: $log)"
echo "Demo account:     $email"
echo "Demo password:    $password"

if [ -n "${DISPLAY:-}" ] && [ -z "${VENTORIX_DEMO_HEADLESS:-}" ]; then
    "$build/app/ventorix"
    exit 0
fi

# No display: a virtual one, a scripted login, and a picture of the result.
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1000x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
config=$(mktemp -d)
XDG_CONFIG_HOME=$config "$build/app/ventorix" >"$build/ventorix.log" 2>&1 &
app=$!
window=""
for _ in $(seq 100); do
    window=$(xdotool search --sync --onlyvisible --name '^Ventorix$' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "Ventorix did not open its window"; cat "$build/ventorix.log"; exit 1; }
xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 0.5
# As a user would: click into the user field, type the e-mail, click into the
# password field, type the password, press Return.
xdotool mousemove --window "$window" 300 40 click 1
xdotool key ctrl+a
xdotool type --delay 20 "$email"
xdotool mousemove --window "$window" 150 71 click 1
xdotool type --delay 20 "$password"
xdotool key Return
for _ in $(seq 100); do
    grep -q '"balance"' "$build/ventorix.log" 2>/dev/null && break
    sleep 0.1
done
sleep 1
# Open the first two trackers' activation rows, so the picture shows them.
xdotool mousemove --window "$window" 94 245 click 1
sleep 0.3
xdotool mousemove --window "$window" 94 226 click 1
xdotool mousemove --window "$window" 600 700
sleep 0.7
import -window "$window" "$shot"
kill "$app" 2>/dev/null || true
echo "Screenshot of the filled window: $shot"
