#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CI: the Windows cross build of the Qt-free layers and their own unit tests,
# run under wine with a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows-mingw >/dev/null
cmake --build --preset windows-mingw -j"$(nproc)"
timeout 600 ctest --preset windows-mingw --timeout 300
# wine leaves its server running for a while; end it now, with its prefix.
WINEPREFIX="$PWD/build-windows/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
