#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, makes the demo NTFS volume and starts the
# program on it. Without a display the demo volume's scan is printed instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default
cmake --build --preset default -j"$(nproc)" --target tarnwick tarnwick-cli tarnwick-mkvolume
scripts/make-demo-volume.sh demo/demo.img
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec build/src/app/tarnwick demo/demo.img
fi
echo "No display found: printing the demo volume's scan from the command line instead." >&2
exec build/src/cli/tarnwick-cli scan demo/demo.img
