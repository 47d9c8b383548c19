#!/usr/bin/env bash
# Installs the Debian packages that building, testing and trying Ventorix
# need, when some are missing, with sudo unless run as root.
# Usage: scripts/deps.sh [extra packages...]
#        scripts/deps.sh --only packages...   (just these)
set -euo pipefail

if [ "${1:-}" = --only ]; then
    shift
    packages=("$@")
else
    packages=(
        build-essential cmake ninja-build pkg-config
        qtbase5-dev qtbase5-dev-tools libqt5serialport5-dev
        libcpp-httplib-dev libssl-dev libsqlite3-dev nlohmann-json3-dev zlib1g-dev
        xvfb xauth xdotool imagemagick fonts-dejavu-core ca-certificates
        "$@"
    )
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
# sudo clears the environment, so the frontend is set on the far side of it:
# no package may stop to ask a question.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
[ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")
"${apt[@]}" update -qq
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
