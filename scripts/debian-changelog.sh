#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes CHANGELOG.md as a Debian changelog on standard output:
#   scripts/debian-changelog.sh CHANGELOG.md PACKAGE MAINTAINER
# Each "## VERSION - YYYY-MM-DD" heading becomes an entry dated that day; each
# "- " item becomes a "  * " item, wrapped to 78 columns.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 CHANGELOG.md PACKAGE MAINTAINER" >&2; exit 2; }
changelog="$1" package="$2" maintainer="$3"

# The heading's date in RFC 5322 form, which awk cannot compute.
dates="$(sed -n 's/^## [^ ]* - \([0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\)$/\1/p' "$changelog" |
    while read -r day; do printf '%s=%s\n' "$day" "$(LC_ALL=C date -u -R -d "$day 00:00")"; done)"

awk -v package="$package" -v maintainer="$maintainer" -v dates="$dates" '
function wrap(text, first, rest,    words, n, i, line, out) {
    n = split(text, words, /[ \t]+/)
    line = first; out = ""
    for (i = 1; i <= n; i++) {
        if (words[i] == "") continue
        if (line != first && line != rest && length(line) + 1 + length(words[i]) > 78) {
            out = out line "\n"; line = rest
        }
        line = (line == first || line == rest) ? line words[i] : line " " words[i]
    }
    return out line "\n"
}
function flush() { if (item != "") printf "%s", wrap(item, "  * ", "    "); item = "" }
function close_entry() { flush(); if (open) printf "\n -- %s  %s\n", maintainer, when[day]; open = 0 }
BEGIN {
    n = split(dates, pairs, "\n")
    for (i = 1; i <= n; i++) { split(pairs[i], kv, "="); when[kv[1]] = substr(pairs[i], 12) }
}
/^## [^ ]+ - [0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/ {
    close_entry()
    if (entries++) printf "\n"
    day = $4
    printf "%s (%s) unstable; urgency=medium\n\n", package, $2
    open = 1; next
}
!open { next }
/^- / { flush(); item = substr($0, 3); next }
/^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item " " $0; next }
/^$/ { flush(); next }
END {
    close_entry()
    if (!entries) { print "no release headings in the changelog" > "/dev/stderr"; exit 1 }
}' "$changelog"
