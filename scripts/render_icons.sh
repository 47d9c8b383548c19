#!/usr/bin/env bash
# Renders the PNG icons in resources/ from their SVG sources there, with
# rsvg-convert (librsvg2-bin, installed when missing). The PNGs are committed,
# so building needs no renderer; run this after editing an SVG.
# The output has no time stamp: rendering twice gives the same bytes.
# Usage: scripts/render_icons.sh
set -euo pipefail
cd "$(dirname "$0")/../resources"

command -v rsvg-convert >/dev/null 2>&1 || bash ../scripts/deps.sh librsvg2-bin

render() { # source.svg size output.png
    mkdir -p "$(dirname "$3")"
    rsvg-convert --width "$2" --height "$2" --output "$3" "$1"
    echo "$3 (${2}x$2)"
}

# The sizes the resource bundle's users expect of each picture.
render redlight.svg 128 redlight.png
render yellowlight.svg 120 yellowlight.png
render greenlight.svg 120 greenlight.png
render refresh.svg 256 refresh.png

# The application icon for the desktop's hicolor theme. Below 32 px a
# simpler drawing stays legible.
for size in 16 22 24 32 48 64 128 256; do
    source=ventorix.svg
    [ "$size" -lt 32 ] && source=ventorix-small.svg
    render "$source" "$size" "icons/hicolor/${size}x$size/apps/ventorix.png"
done
mkdir -p icons/hicolor/scalable/apps
cp ventorix.svg icons/hicolor/scalable/apps/ventorix.svg
echo "icons/hicolor/scalable/apps/ventorix.svg"
