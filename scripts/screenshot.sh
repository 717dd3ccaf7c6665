#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes a picture of the window after a scan of the demo volume, under a
# virtual display: scripts/screenshot.sh [OUTPUT.png [--status=TEXT]]
# (default docs/window.png); --status shows TEXT in the status bar.
set -euo pipefail
cd "$(dirname "$0")/.."
output="${1:-docs/window.png}"
scripts/install-deps.sh
[ -f build/build.ninja ] || cmake --preset default
cmake --build --preset default --target tarnwick-screenshot tarnwick-mkvolume
[ -f demo/demo.img ] || scripts/make-demo-volume.sh demo/demo.img
xvfb-run -a -s "-screen 0 1280x1024x24" build/src/app/tarnwick-screenshot "$output" "${@:2}" demo/demo.img
echo "Wrote $output"
