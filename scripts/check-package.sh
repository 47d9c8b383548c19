#!/usr/bin/env bash
# Check the Ventorix Debian package.
#
#   scripts/check-package.sh [--no-root] [--keep-root DIR] [--release NAME] [PACKAGE.deb]
#
# PACKAGE.deb defaults to the one scripts/package.sh left in build-package/.
# 1. Contents: the expected files are there, nothing of the stand-in service,
#    versions agree; desktop-file-validate and appstreamcli validate --no-net
#    on the files as installed.
# 2. lintian: no errors (warnings and notes are printed).
# 3. Clean root (skipped with --no-root): debootstrap a minimal Debian 12
#    (--release trixie: Debian 13) from the Debian archive this machine's apt
#    uses, install the package there with apt, start ventorix as an ordinary
#    user, first on Qt's offscreen platform with nothing but the package's
#    dependencies, then under Xvfb, where exactly one window must show (a
#    certificate warning would be a second one), then purge it.
#    --keep-root DIR builds the root in DIR and leaves it there.
#
# Needs root for the clean root; installs its own tools with apt-get.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
with_root=1
keep_root=
release=bookworm
deb=
while [ $# -gt 0 ]; do
    case $1 in
    --no-root) with_root=0 ;;
    --keep-root)
        keep_root=$2
        shift
        ;;
    --release)
        release=${2:-}
        case $release in
        bookworm | trixie) ;;
        *)
            echo "check-package.sh: --release is bookworm or trixie" >&2
            exit 2
            ;;
        esac
        shift
        ;;
    -h | --help)
        sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *) deb=$1 ;;
    esac
    shift
done
if [ -z "$deb" ]; then
    deb=$(ls -t "$repo"/build-package/ventorix_*.deb 2>/dev/null | head -n 1 || true)
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    echo "check-package.sh: no package given and none in build-package/ (run scripts/package.sh)" >&2
    exit 2
fi
deb=$(realpath "$deb")

failures=0
step() { printf '\n== %s\n' "$*"; }
pass() { printf 'ok   %s\n' "$*"; }
fail() {
    printf 'FAIL %s\n' "$*"
    failures=$((failures + 1))
}

is_root=0
[ "$(id -u)" -eq 0 ] && is_root=1

# --- tools ---------------------------------------------------------------------
declare -A needed=(
    [desktop-file-validate]=desktop-file-utils [appstreamcli]=appstream [lintian]=lintian
    [dpkg-deb]=dpkg [file]=file
)
[ $with_root -eq 1 ] && needed[debootstrap]=debootstrap
missing=()
for tool in "${!needed[@]}"; do
    command -v "$tool" >/dev/null 2>&1 || missing+=("${needed[$tool]}")
done
[ -f /usr/share/keyrings/debian-archive-keyring.gpg ] || missing+=(debian-archive-keyring)
if [ ${#missing[@]} -gt 0 ]; then
    if [ $is_root -ne 1 ]; then
        echo "check-package.sh: please install: ${missing[*]}" >&2
        exit 2
    fi
    echo "check-package.sh: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ $with_root -eq 1 ] && [ $is_root -ne 1 ]; then
    echo "check-package.sh: the clean-root check needs root (or pass --no-root)" >&2
    exit 2
fi

work=$(mktemp -d /tmp/ventorix-check.XXXXXX)
chmod 755 "$work"
root=
cleanup() {
    if [ -n "$root" ]; then
        for m in dev/pts dev proc; do
            mountpoint -q "$root/$m" && umount -l "$root/$m"
        done
        [ -z "$keep_root" ] && rm -rf "$root"
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# --- 1. contents -------------------------------------------------------------------
step "contents of $(basename "$deb")"
dpkg-deb -x "$deb" "$work/tree"
dpkg-deb -e "$deb" "$work/control"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'

expected=(
    usr/bin/ventorix
    usr/share/applications/ventorix.desktop
    usr/share/metainfo/com.kestrova.Ventorix.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/ventorix.svg
    usr/share/man/man1/ventorix.1.gz
    usr/share/doc/ventorix/copyright
    usr/share/doc/ventorix/changelog.gz
    usr/lib/udev/rules.d/70-ventorix-barcode-reader.rules
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/ventorix.png")
done
for f in "${expected[@]}"; do
    if [ -f "$work/tree/$f" ]; then pass "$f"; else fail "missing $f"; fi
done
for size in 16 22 24 32 48 64 128 256; do
    f=$work/tree/usr/share/icons/hicolor/${size}x${size}/apps/ventorix.png
    [ -f "$f" ] || continue
    dims=$(file -b "$f" | grep -o '[0-9]* x [0-9]*' || true)
    [ "$dims" = "$size x $size" ] || fail "icon ${size}x${size} is $dims"
done
extra=$(cd "$work/tree" && find . -type f | sed 's|^\./||' | sort | grep -v -x -F "$(printf '%s\n' "${expected[@]}")" || true)
if [ -z "$extra" ]; then pass "no other files"; else fail "unexpected files: $extra"; fi
if dpkg-deb -c "$deb" | grep -i -q standin; then
    fail "the stand-in service is in the package"
else
    pass "no stand-in service"
fi
depends=$(dpkg-deb -f "$deb" Depends)
# Built on Debian 13, dpkg-shlibdeps names the libraries' 64-bit time_t
# packages (libqt5core5t64 for libqt5core5a, ...), which exist only there.
for dep in libqt5core5 libqt5gui5 libqt5widgets5 libqt5network5 libqt5serialport5; do
    name=$(grep -o -E "\b$dep(a|t64)?\b" <<<"$depends" | head -n 1 || true)
    if [ -n "$name" ]; then pass "Depends: $name"; else fail "Depends lacks $dep"; fi
done
if grep -q '\bca-certificates\b' <<<"$depends"; then pass "Depends: ca-certificates"; else fail "Depends lacks ca-certificates"; fi

version=$(dpkg-deb -f "$deb" Version)
changelog_version=$(zcat "$work/tree/usr/share/doc/ventorix/changelog.gz" | sed -n '1s/^ventorix (\([^)]*\)).*/\1/p')
metainfo_version=$(grep -o '<release version="[^"]*"' "$work/tree/usr/share/metainfo/com.kestrova.Ventorix.metainfo.xml" |
    head -n 1 | sed 's/.*="\(.*\)"/\1/')
if [ "$changelog_version" = "$version" ] && [ "$metainfo_version" = "$version" ]; then
    pass "version $version in control, changelog and metainfo"
else
    fail "versions differ: control $version, changelog $changelog_version, metainfo $metainfo_version"
fi

step "desktop-file-validate"
if desktop-file-validate "$work/tree/usr/share/applications/ventorix.desktop"; then
    pass "ventorix.desktop"
else
    fail "ventorix.desktop"
fi

step "appstreamcli validate --no-net"
if appstreamcli validate --no-net "$work/tree/usr/share/metainfo/com.kestrova.Ventorix.metainfo.xml"; then
    pass "com.kestrova.Ventorix.metainfo.xml"
else
    fail "com.kestrova.Ventorix.metainfo.xml"
fi

# --- 2. lintian ----------------------------------------------------------------------
step "lintian"
cp "$deb" "$work/"
chmod 644 "$work/$(basename "$deb")"
lintian_cmd=(lintian --fail-on error --info --display-info "$work/$(basename "$deb")")
# lintian does not want to run as root.
if [ $is_root -eq 1 ]; then lintian_cmd=(runuser -u nobody -- "${lintian_cmd[@]}"); fi
if (cd "$work" && "${lintian_cmd[@]}"); then pass "lintian: no errors"; else fail "lintian reports errors"; fi

# --- 3. clean root ----------------------------------------------------------------------
if [ $with_root -eq 1 ]; then
    # The Debian archive this machine's apt uses, from one-line or deb822
    # sources; other repositories listed there are not Debian's.
    mirror=${MIRROR:-}
    security=
    sources=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    uris=$(awk '/^deb /{for(i=2;i<=NF;i++) if($i ~ /^[a-z]+:\/\//){print $i; break}} /^URIs:/{for(i=2;i<=NF;i++) print $i}' <<<"$sources")
    [ -n "$mirror" ] || mirror=$(grep -E '/debian/?$' <<<"$uris" | head -n 1 || true)
    security=$(grep -E '/debian-security/?$' <<<"$uris" | head -n 1 || true)
    mirror=${mirror:-http://deb.debian.org/debian}

    if [ -n "$keep_root" ]; then
        root=$(realpath -m "$keep_root")
        rm -rf "$root"
        mkdir -p "$root"
    else
        root=$(mktemp -d /var/tmp/ventorix-root.XXXXXX)
    fi
    chmod 755 "$root"
    step "debootstrap --variant=minbase $release $root $mirror"
    if ! debootstrap --variant=minbase "$release" "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
        tail -n 30 "$work/debootstrap.log"
        fail "debootstrap"
        exit 1
    fi
    pass "minimal Debian $(cut -d. -f1 "$root/etc/debian_version") root"
    {
        echo "deb $mirror $release main"
        echo "deb $mirror $release-updates main"
        [ -n "$security" ] && echo "deb $security $release-security main"
    } >"$root/etc/apt/sources.list"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mount --bind /dev "$root/dev"
    mount --bind /dev/pts "$root/dev/pts"
    cp "$deb" "$root/tmp/"
    in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
    as_user() { chroot --userspec=tester:tester "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/tester LANG=C.UTF-8 "$@"; }

    step "apt-get install ./$(basename "$deb")"
    in_root apt-get update -qq
    if in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$deb")" >"$work/install.log" 2>&1; then
        grep '^Setting up ventorix' "$work/install.log" || true
        echo "   ($(grep -c '^Setting up' "$work/install.log") packages set up in all)"
        pass "installed with apt"
    else
        tail -n 30 "$work/install.log"
        fail "apt-get install"
        exit 1
    fi
    if in_root ldd /usr/bin/ventorix | grep 'not found'; then
        fail "libraries missing"
    else
        pass "every library found"
    fi
    in_root useradd -m tester

    # Offscreen: only the package's own dependencies are installed.
    step "ventorix on the offscreen platform"
    set +e
    as_user env QT_QPA_PLATFORM=offscreen timeout 5 ventorix >"$work/offscreen.log" 2>&1
    rc=$?
    set -e
    cat "$work/offscreen.log"
    # timeout's 124: still running after 5 s, which is what a started window does.
    if [ $rc -eq 124 ]; then pass "ran for 5 s, exited only when stopped"; else fail "exited with $rc"; fi
    if grep -q '^step2$' "$work/offscreen.log"; then pass "certificates loaded (step2)"; else fail "no step2 line"; fi

    step "ventorix under Xvfb"
    in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        xvfb xauth xdotool x11-utils >"$work/xvfb-install.log" 2>&1 || {
        tail -n 20 "$work/xvfb-install.log"
        fail "installing xvfb"
        exit 1
    }
    # Start the application and wait up to 20 s for a window titled "Ventorix".
    # A certificate warning is a dialog of that title, shown before the main
    # window, so the window's type tells them apart.
    cat >"$root/tmp/run-under-x.sh" <<'EOF'
#!/bin/sh
ventorix >/tmp/ventorix-x.log 2>&1 &
app=$!
for i in $(seq 1 40); do
    [ -n "$(xdotool search --onlyvisible --name '^Ventorix$' 2>/dev/null)" ] && break
    sleep 0.5
done
sleep 2
normal=0
dialogs=0
for w in $(xdotool search --onlyvisible --name '^Ventorix$' 2>/dev/null); do
    type=$(xprop -id "$w" _NET_WM_WINDOW_TYPE | sed 's/^[^=]*= _NET_WM_WINDOW_TYPE_//; s/,.*//')
    echo "window $w: \"$(xdotool getwindowname "$w")\", $type, $(xdotool getwindowgeometry "$w" | sed -n 's/.*Geometry: //p')"
    case $type in
    NORMAL) normal=$((normal + 1)) ;;
    *) dialogs=$((dialogs + 1)) ;;
    esac
done
echo "main windows: $normal, other windows: $dialogs"
kill -0 $app 2>/dev/null && echo "running: yes" || echo "running: no"
kill $app 2>/dev/null
wait $app 2>/dev/null
EOF
    chmod 755 "$root/tmp/run-under-x.sh"
    as_user xvfb-run -a -s "-screen 0 1280x1024x24" /tmp/run-under-x.sh >"$work/x.log" 2>&1 || true
    cat "$work/x.log"
    sed 's/^/   log: /' "$root/tmp/ventorix-x.log" || true
    if grep -q '^running: yes$' "$work/x.log"; then pass "running after its window showed"; else fail "not running"; fi
    if grep -q '^main windows: 1, other windows: 0$' "$work/x.log"; then
        pass "the main window, no warning box"
    else
        fail "expected the main window and no other window"
    fi

    step "apt-get purge ventorix"
    in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq ventorix >"$work/purge.log" 2>&1 || fail "purge"
    left=
    for f in "${expected[@]}"; do
        [ -e "$root/$f" ] && left="$left $f"
    done
    if [ -z "$left" ]; then pass "purged, no file left"; else fail "left after purge:$left"; fi
fi

echo
if [ $failures -eq 0 ]; then
    echo "check-package.sh: all checks passed"
else
    echo "check-package.sh: $failures check(s) failed"
    exit 1
fi
