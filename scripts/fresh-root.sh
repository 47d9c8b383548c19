#!/usr/bin/env bash
# Tries this checkout as a new contributor would, on a fresh Debian.
#
#   sudo scripts/fresh-root.sh [--root DIR] [--keep] [--out DIR] [--cpus LIST] bookworm|trixie
#
# Makes a minimal Debian root (debootstrap --variant=minbase) from the Debian
# archive this machine's apt uses, adds an ordinary user, "dev", who may use
# sudo without a password, clones the checkout into the user's home (the
# commit checked out, plus uncommitted changes to tracked files) and runs
# there, as that user, each timed:
#   bash scripts/demo.sh demo.png   (without a display: Xvfb and a screenshot)
#   bash scripts/test.sh
#   bash scripts/test.sh --qt6
#   bash scripts/package.sh
# It prints the time of each and the ctest summaries, and copies the demo's
# screenshot, the package and every step's log to the output directory
# (default build/fresh-RELEASE/ in the checkout, owned by the checkout's owner).
#
#   --root DIR  where the root is made (must not exist or be empty; default a
#               new directory under /var/tmp)
#   --keep      leave the root in place afterwards (its mounts are always undone)
#   --out DIR   the output directory
#   --cpus LIST run the steps on these processors only, as taskset(1) names
#               them (0-3, or 4-7 for a second run beside it): the scripts
#               build and test with one job per processor they may use
#
# Needs root, the network to the Debian archive and about 3 GB of disk; takes
# 7 minutes on 4 processors near the archive, and up to half an hour on a
# slower machine or network. Installs debootstrap with apt-get when missing.
set -euo pipefail

usage() {
    sed -n '4p' "${BASH_SOURCE[0]}" | sed 's/^# *//' >&2
    exit 2
}
say() { printf 'fresh-root.sh: %s\n' "$*"; }
die() {
    printf 'fresh-root.sh: %s\n' "$*" >&2
    exit 1
}

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
root=
keep=0
out=
cpus=
release=
while [ $# -gt 0 ]; do
    case $1 in
    --root)
        [ $# -ge 2 ] || usage
        root=$2
        shift 2
        ;;
    --keep)
        keep=1
        shift
        ;;
    --out)
        [ $# -ge 2 ] || usage
        out=$2
        shift 2
        ;;
    --cpus)
        [ $# -ge 2 ] && [[ $2 =~ ^[0-9][0-9,-]*$ ]] || usage
        cpus=$2
        shift 2
        ;;
    -h | --help)
        sed -n '2,29p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    bookworm | trixie)
        release=$1
        shift
        ;;
    *) usage ;;
    esac
done
[ -n "$release" ] || usage
[ "$(id -u)" -eq 0 ] || die "debootstrap and chroot need root: sudo $0 $release"
if [ -n "$cpus" ]; then taskset -c "$cpus" true || die "no processors $cpus here (see nproc)"; fi

out=$(realpath -m "${out:-$repo/build/fresh-$release}")
owner=$(stat -c %u:%g "$repo")
mkdir -p "$out"
chown "$owner" "$out" "$(dirname "$out")" 2>/dev/null || true
rm -f "$out"/*.log "$out"/demo.png "$out"/*.deb

if ! command -v debootstrap >/dev/null 2>&1 || [ ! -f /usr/share/keyrings/debian-archive-keyring.gpg ]; then
    say "installing debootstrap"
    # A run for the other release, started alongside, may be installing it
    # too: apt then refuses at once while the other holds its lists' lock.
    for attempt in 1 2 3 4 5 6 7 8 9 10 11 12; do
        apt-get update -qq && break
        [ "$attempt" -lt 12 ] || die "apt-get update failed"
        sleep 10
    done
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 \
        --no-install-recommends debootstrap debian-archive-keyring
fi
[ -f "/usr/share/debootstrap/scripts/$release" ] || die "this debootstrap does not know $release; a newer debootstrap does"

# The Debian archive (and its security archive) that this machine's apt uses,
# from one-line or deb822 sources; other repositories listed there are not
# Debian's.
sources=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
uris=$(awk '/^deb /{for(i=2;i<=NF;i++) if($i ~ /^[a-z]+:\/\//){print $i; break}} /^URIs:/{for(i=2;i<=NF;i++) print $i}' <<<"$sources")
mirror=${MIRROR:-$(grep -E '/debian/?$' <<<"$uris" | head -n 1 || true)}
security=$(grep -E '/debian-security/?$' <<<"$uris" | head -n 1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
security=${security:-${mirror%/debian}/debian-security}

if [ -n "$root" ]; then
    root=$(realpath -m "$root")
    if [ -e "$root" ] && [ -n "$(ls -A "$root" 2>/dev/null)" ]; then
        die "$root is not empty; name a new directory"
    fi
    mkdir -p "$root"
else
    root=$(mktemp -d "/var/tmp/ventorix-fresh-$release.XXXXXX")
fi
chmod 755 "$root"

# Everything mounted under the root, deepest first.
mounts_under_root() { awk -v r="$root/" 'index($2, r) == 1 {print $2}' /proc/self/mounts | sort -r; }
cleanup() {
    local rc=$? pid m
    trap - EXIT INT TERM
    # Whatever still runs inside the root (a stand-in or Xvfb of a step that
    # was interrupted) keeps its mounts busy.
    for pid in /proc/[0-9]*; do
        pid=${pid#/proc/}
        [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] && kill "$pid" 2>/dev/null || true
    done
    for m in $(mounts_under_root); do
        umount "$m" 2>/dev/null || umount -l "$m" || true
    done
    if [ -n "$(mounts_under_root)" ]; then
        say "still mounted under $root, so it is left in place:" >&2
        mounts_under_root >&2
    elif [ "$keep" -eq 1 ]; then
        say "the root is left in $root"
    else
        rm -rf --one-file-system "$root"
    fi
    exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

seconds() {
    local s=$1
    printf '%dm%02ds' $((s / 60)) $((s % 60))
}
started=$(date +%s)

say "debootstrap --variant=minbase $release $root $mirror"
t0=$(date +%s)
if ! debootstrap --variant=minbase --include=sudo "$release" "$root" "$mirror" >"$out/debootstrap.log" 2>&1; then
    tail -n 30 "$out/debootstrap.log" >&2
    die "debootstrap failed (log: $out/debootstrap.log)"
fi
debootstrap_time=$(($(date +%s) - t0))
say "root made in $(seconds $debootstrap_time)"

{
    echo "deb $mirror $release main"
    echo "deb $mirror $release-updates main"
    echo "deb $security $release-security main"
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# An installed Debian has the hosts file its installer writes (debootstrap
# makes none for Debian 12), with the machine's name, which sudo looks up.
if [ ! -s "$root/etc/hosts" ]; then
    printf '%s\n' '127.0.0.1	localhost' '::1		localhost ip6-localhost ip6-loopback' \
        'ff02::1		ip6-allnodes' 'ff02::2		ip6-allrouters' >"$root/etc/hosts"
fi
grep -q "[[:space:]]$(hostname)\([[:space:]]\|$\)" "$root/etc/hosts" ||
    sed -i "1a 127.0.1.1	$(hostname)" "$root/etc/hosts"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"

in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
in_root useradd --create-home --shell /bin/bash dev
echo 'dev ALL=(ALL:ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/dev"
chmod 440 "$root/etc/sudoers.d/dev"

# The clone: the commit checked out here, and what is changed but not yet
# committed in tracked files.
say "cloning $repo into /home/dev/ventorix"
git clone -q --no-hardlinks "$repo" "$root/home/dev/ventorix"
git -C "$root/home/dev/ventorix" checkout -q --detach "$(git -C "$repo" rev-parse HEAD)"
if ! git -C "$repo" diff --quiet HEAD; then
    say "with the uncommitted changes to tracked files"
    git -C "$repo" diff --binary HEAD | git -C "$root/home/dev/ventorix" apply --whitespace=nowarn
fi
in_root chown -R dev:dev /home/dev/ventorix

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
# As the user, in a login shell without a display, as from a terminal.
as_dev() {
    "${pin[@]}" chroot --userspec=dev:dev "$root" /usr/bin/env -i HOME=/home/dev USER=dev LOGNAME=dev \
        SHELL=/bin/bash LANG=C.UTF-8 TERM=dumb PATH=/usr/local/bin:/usr/bin:/bin \
        bash -lc "cd ~/ventorix && $1" </dev/null
}

steps=("bash scripts/demo.sh ../demo.png" "bash scripts/test.sh" "bash scripts/test.sh --qt6" "bash scripts/package.sh")
names=(demo test test-qt6 package)
times=()
codes=()
failed=0
for i in "${!steps[@]}"; do
    say "running as dev: ${steps[$i]} (log: $out/${names[$i]}.log)"
    t0=$(date +%s)
    set +e
    as_dev "${steps[$i]}" >"$out/${names[$i]}.log" 2>&1
    rc=$?
    set -e
    times[$i]=$(($(date +%s) - t0))
    codes[$i]=$rc
    [ $rc -eq 0 ] || failed=1
    say "  exit $rc after $(seconds "${times[$i]}")"
done

[ -f "$root/home/dev/demo.png" ] && cp "$root/home/dev/demo.png" "$out/demo.png"
cp "$root"/home/dev/ventorix/build-package/ventorix_*.deb "$out/" 2>/dev/null || true
chown -R "$owner" "$out"

echo
version() { in_root dpkg-query -W -f='${Version}' "$1" 2>/dev/null || echo none; }
say "Debian $(cat "$root/etc/debian_version") ($release): Qt 5 $(version qtbase5-dev), Qt 6 $(version qt6-base-dev), cpp-httplib $(version libcpp-httplib-dev)"
say "debootstrap: $(seconds $debootstrap_time)"
for i in "${!steps[@]}"; do
    echo
    say "${steps[$i]}: exit ${codes[$i]}, $(seconds "${times[$i]}")"
    log=$out/${names[$i]}.log
    case ${names[$i]} in
    test*)
        # ctest's closing lines, and the reasons of the skipped tests.
        sed -n '/tests passed, .* tests failed out of/,$p' "$log" | sed 's/^/    /'
        ;;
    demo)
        if [ -f "$out/demo.png" ]; then echo "    screenshot: $out/demo.png"; else tail -n 15 "$log" | sed 's/^/    /'; fi
        ;;
    package)
        grep '^package.sh: built' "$log" | sed 's/^/    /' || tail -n 15 "$log" | sed 's/^/    /'
        ;;
    esac
done
echo
say "all in $(seconds $(($(date +%s) - started))); logs in $out"
exit $failed
