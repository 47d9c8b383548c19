#!/usr/bin/env bash
# Refreshes docs/screenshot.png: the demo, run without a display, logs in
# to the stand-in service and photographs the filled window.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p docs
env -u DISPLAY VENTORIX_DEMO_HEADLESS=1 bash scripts/demo.sh "$PWD/docs/screenshot.png"
