#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the threaded parts with ThreadSanitizer (build-tsan) and runs their
# tests there: the finder with its hand-off to the window's thread, the $MFT
# index with its check-ahead thread, and the window. A report fails the test
# that made it; scripts/tsan.supp lists what is not ours to fix, with reasons.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset tsan
cmake --build --preset tsan -j"$(nproc)" --target search_tests platform_tests ui_tests
ctest --preset tsan -j"$(nproc)" -L '^search$'
ctest --preset tsan -j"$(nproc)" -R '^(MftIndex|MainWindowTest)\.'
