#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# CHANGELOG.md becomes a Debian changelog that dpkg reads without a warning,
# whose newest entry is the project's version, with no change line over 80
# columns.
#   changelog_test.sh CONVERTER CHANGELOG.md VERSION
set -uo pipefail
command -v dpkg-parsechangelog >/dev/null || { echo "dpkg-parsechangelog is not installed (package dpkg-dev)" >&2; exit 1; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$1" "$2" tarnwick "Tarnwick developers <no-address@tarnwick.invalid>" >"$work/changelog" || exit 1
status=0
version="$(dpkg-parsechangelog -l "$work/changelog" -S Version 2>"$work/warnings")"
if [ -s "$work/warnings" ]; then
    cat "$work/warnings" >&2
    status=1
fi
if [ "$version" != "$3" ]; then
    echo "the newest changelog entry is '$version', the project is $3: CHANGELOG.md needs an entry" >&2
    status=1
fi
if awk '/^  / && length > 80 { print FILENAME ":" NR ": longer than 80 columns"; bad = 1 } END { exit !bad }' "$work/changelog" >&2; then
    status=1
fi
# Every entry, not only the newest, parses.
[ "$(dpkg-parsechangelog -l "$work/changelog" --all -S Version | wc -l)" = "$(grep -c '^## ' "$2")" ] ||
    { echo "not every release heading became an entry" >&2; status=1; }
exit $status
