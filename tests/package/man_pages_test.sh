#!/usr/bin/env bash
# Renders each manual page as man would and fails on any warning; lexgrog
# must find the NAME line that apropos and whatis index.
# man_pages_test.sh PAGE...
set -uo pipefail
for tool in man lexgrog; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (package man-db)" >&2; exit 1; }
done
status=0
for page in "$@"; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
    if [ -n "$warnings" ]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        status=1
    fi
    lexgrog "$page" || status=1
done
exit $status
