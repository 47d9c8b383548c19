#!/usr/bin/env bash
# Tries Ventorix without an account: installs what is missing, builds the
# application for the local stand-in service, starts the stand-in with its
# demo data and opens Ventorix on it, printing the demo credentials.
# Without a display it runs the same under Xvfb, logs in as a user would and
# saves a screenshot of the filled window.
# Usage: scripts/demo.sh [screenshot.png]
#   VENTORIX_DEMO_PORT (default 8443) and VENTORIX_STANDIN_DEMO_PASSWORD
#   (default: generated) change the stand-in's port and demo password;
#   VENTORIX_DEMO_QT=6 builds Ventorix with Qt 6 (in build/demo-qt6).
set -euo pipefail

say() { echo "demo.sh: $*"; }
die() {
    echo "demo.sh: $*" >&2
    exit 1
}

# The screenshot's name is the caller's, relative to where they ran us.
shot=
if [ $# -gt 0 ]; then
    shot=$(realpath -m -- "$1")
    [ -d "$(dirname "$shot")" ] || die "no directory $(dirname "$shot") for the screenshot"
fi
cd "$(dirname "$0")/.."
root=$PWD
port=${VENTORIX_DEMO_PORT:-8443}
qt=${VENTORIX_DEMO_QT:-5}
[ "$qt" = 5 ] || [ "$qt" = 6 ] || die "VENTORIX_DEMO_QT must be 5 or 6, not \"$qt\""
build=$root/build/demo
extra=()
if [ "$qt" = 6 ]; then
    build=$root/build/demo-qt6
    extra+=(qt6-base-dev qt6-serialport-dev)
fi
data=$root/build/demo-data
shot=${shot:-$build/ventorix-demo.png}

[[ $port =~ ^[0-9]+$ ]] && [ "$port" -ge 1 ] && [ "$port" -le 65535 ] ||
    die "VENTORIX_DEMO_PORT must be a port number from 1 to 65535, not \"$port\""
another_port="choose another port for the stand-in, e.g. VENTORIX_DEMO_PORT=$((port < 65535 ? port + 1 : port - 1)) bash scripts/demo.sh"
# Before the build, so that a busy port does not cost one.
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    die "port $port on 127.0.0.1 is already in use; $another_port"
fi

# wait_for SECONDS COMMAND...: runs COMMAND every 0.1 s until it succeeds and
# fails after SECONDS. COMMAND may end the script itself when there is nothing
# left to wait for.
wait_for() {
    local seconds=$1 i
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

bash scripts/deps.sh "${extra[@]}"

# The stand-in first: its CA, made on this machine, becomes the certificate
# the demo build of the application trusts.
say "building the stand-in service and Ventorix for https://127.0.0.1:$port in $build"
cmake -S . -B "$build" -G Ninja -DVENTORIX_BUILD_TESTS=OFF -DVENTORIX_BUILD_BENCH=OFF \
    -DVENTORIX_SERVICE_ORIGIN="https://127.0.0.1:$port" \
    -DVENTORIX_LEVEL1_CERT="$data/ca.pem" -DVENTORIX_QT_MAJOR="$qt" >/dev/null
cmake --build "$build" --target ventorix-standin
"$build/service/ventorix-standin" --data "$data" --init --quiet >/dev/null
cmake --build "$build" --target ventorix

log=$build/standin.log
applog=$build/ventorix.log
standin=
xvfb=
app=
config=
cleanup() {
    for pid in $app $xvfb $standin; do
        kill "$pid" 2>/dev/null || true
    done
    if [ -n "$config" ]; then rm -rf "$config"; fi
    if [ -n "$served" ]; then rm -rf "$served"; fi
}
trap cleanup EXIT

# The picture's run makes an activation: on a copy of the demo data, so that
# every picture starts from the same data and the data stays as it was.
served=
if [ -z "${DISPLAY:-}" ] || [ -n "${VENTORIX_DEMO_HEADLESS:-}" ]; then
    served=$(mktemp -d)
    cp -a "$data/." "$served/"
fi
say "starting the stand-in service"
"$build/service/ventorix-standin" --data "${served:-$data}" --port "$port" --demo >"$log" 2>&1 &
standin=$!
standin_listens() {
    grep -q "^Listening on" "$log" 2>/dev/null && return 0
    if ! kill -0 "$standin" 2>/dev/null; then
        cat "$log" >&2
        if grep -q "cannot listen" "$log"; then die "the stand-in could not use port $port; $another_port"; fi
        die "the stand-in service stopped before it listened (log: $log)"
    fi
    return 1
}
wait_for 15 standin_listens || die "the stand-in service did not listen within 15 s (log: $log)"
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
# Xvfb picks a free display itself and names it on fd 3 once it accepts
# clients.
say "no display: starting a virtual one (Xvfb)"
displayfile=$build/xvfb.display
rm -f "$displayfile"
Xvfb -displayfd 3 -screen 0 1000x1000x24 -nolisten tcp 3>"$displayfile" >"$build/xvfb.log" 2>&1 &
xvfb=$!
display_ready() {
    [ -s "$displayfile" ] && return 0
    kill -0 "$xvfb" 2>/dev/null || { cat "$build/xvfb.log" >&2; die "Xvfb stopped before its display was ready"; }
    return 1
}
wait_for 15 display_ready || die "the virtual display was not ready within 15 s (log: $build/xvfb.log)"
export DISPLAY=:$(head -n 1 "$displayfile")

say "starting Ventorix on display $DISPLAY and waiting for its window"
config=$(mktemp -d)
# The settings and the record of actions of this run alone.
XDG_CONFIG_HOME=$config XDG_DATA_HOME=$config "$build/app/ventorix" >"$applog" 2>&1 &
app=$!
app_alive() {
    kill -0 "$app" 2>/dev/null && return 0
    cat "$applog" >&2
    die "Ventorix stopped (log: $applog)"
}
window=
window_shown() {
    app_alive
    window=$(xdotool search --onlyvisible --name '^Ventorix$' 2>/dev/null | head -n 1 || true)
    [ -n "$window" ]
}
wait_for 20 window_shown || {
    cat "$applog" >&2
    die "Ventorix did not open its window within 20 s (log: $applog)"
}
# Without a window manager the focus may never be confirmed; type anyway.
timeout 5 xdotool windowfocus --sync "$window" 2>/dev/null || true
sleep 0.5

# As a user would: click into the user field, type the e-mail, click into the
# password field, type the password, press Return. The fields lie below the
# window's menu bar (about 22 px high with either Debian's fonts).
say "logging in as $email and waiting for the tracker table"
xdotool mousemove --window "$window" 300 62 click 1
xdotool key ctrl+a
# Typed from standard input: a generated password may begin with "-", which
# xdotool would take for an option on its command line.
printf %s "$email" | xdotool type --delay 20 --file -
xdotool mousemove --window "$window" 150 93 click 1
printf %s "$password" | xdotool type --delay 20 --file -
xdotool key Return
# The tracker list's reply is logged as a byte string, quotes escaped; the
# table is filled in the same step.
table_filled() {
    app_alive
    grep -qF '\"trackers\"' "$applog" 2>/dev/null
}
wait_for 20 table_filled || {
    cat "$applog" >&2
    die "no tracker list arrived within 20 s of the login (log: $applog)"
}
sleep 0.5
# Open the first two trackers' activation rows, so the picture shows them.
# The keyboard picks rows by their place in the table, whatever height the
# style gives them. A click into the middle of the table (the Imsi column,
# away from the boxes and arrows) gives it the focus; which row it hits does
# not matter. Then Home goes to the first tracker, Down to the next one and
# Right opens a tracker's activations; the second is opened first, so that
# Down does not step into the first one's activations.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH * 9 / 10)) $((HEIGHT * 46 / 100)) click 1
sleep 0.3
xdotool key Home Down Right
sleep 0.3
xdotool key Home Right
# One activation of the first tracker, for the record of actions: Space
# ticks it, the button below the table asks, Return answers Yes.
xdotool key Home space
sleep 0.3
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --window "$window" $((WIDTH - 76)) $((HEIGHT - 97)) click 1
sleep 1
xdotool key Return
activation_done() {
    app_alive
    grep -qx 'Done' "$applog" 2>/dev/null
}
# The picture is still worth taking without it.
wait_for 20 activation_done || say "the demo activation was not answered within 20 s; going on without it"
sleep 1
# The Activity panel, from the window's View menu, in a window tall enough
# to show it beside the table.
xdotool windowsize "$window" 1000 1000
sleep 0.5
xdotool mousemove --window "$window" 25 11 click 1
sleep 0.5
xdotool key Down Return
sleep 0.5
# Back in the table, the rows as above.
xdotool mousemove --window "$window" 900 400 click 1
sleep 0.3
xdotool key Home Down Right
sleep 0.3
xdotool key Home Right
xdotool mousemove --window "$window" 600 700
sleep 0.7
app_alive
import -window "$window" "$shot" || die "could not save the screenshot as $shot"
echo "Screenshot of the filled window: $shot"
