#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop entry validates without even a hint; the AppStream metainfo
# validates offline. desktop_files_test.sh DESKTOP_FILE METAINFO_FILE
set -uo pipefail
command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is not installed (package desktop-file-utils)" >&2; exit 1; }
command -v appstreamcli >/dev/null || { echo "appstreamcli is not installed (package appstream)" >&2; exit 1; }
status=0
# desktop-file-validate exits 0 on hints, so any output counts as a failure.
report="$(desktop-file-validate "$1" 2>&1)" || status=1
if [ -n "$report" ]; then
    echo "$report" >&2
    status=1
fi
appstreamcli validate --no-net --explain "$2" >&2 || status=1
exit $status
