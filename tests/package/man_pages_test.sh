#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders each manual page as man would and fails on any warning; lexgrog
# must find the NAME line that apropos and whatis index. With --cli, the
# page of tarnwick-cli must name every verb of the program's --help and every
# option of each verb's own help.
# man_pages_test.sh [--cli TARNWICK_CLI] PAGE...
set -uo pipefail
for tool in man lexgrog; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed (package man-db)" >&2; exit 1; }
done
cli=""
if [ "${1-}" = "--cli" ]; then
    cli=$2
    shift 2
fi
status=0
for page in "$@"; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
    if [ -n "$warnings" ]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        status=1
    fi
    lexgrog "$page" || status=1

    case $page in *tarnwick-cli.1*) ;; *) continue ;; esac
    [ -n "$cli" ] || continue
    # One line per paragraph, so that a name broken across lines is found.
    text="$(LC_ALL=C.UTF-8 MANWIDTH=1000 man -E UTF-8 -l "$page" 2>/dev/null | col -b)"
    synopsis="$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/p' <<<"$text")"
    verbs="$("$cli" --help | sed -n '/^Verbs:/,/^$/p' | sed -n 's/^  \([a-z][a-z0-9]*\) .*/\1/p')"
    [ -n "$verbs" ] || { echo "no verbs in '$cli --help'" >&2; status=1; }
    for verb in "" $verbs; do
        if [ -n "$verb" ]; then
            grep -qE -- "tarnwick-cli $verb( |$)" <<<"$synopsis" ||
                { echo "$page: no synopsis of '$verb'" >&2; status=1; }
            grep -qE -- "^ +$verb( |$)" <<<"$(sed -n '/^VERBS/,/^OPTIONS/p' <<<"$text")" ||
                { echo "$page: '$verb' is not under VERBS" >&2; status=1; }
        fi
        for option in $("$cli" $verb --help | grep -oE -- '--[a-z][a-z0-9-]*|(^| )-[a-zA-Z],'); do
            option=${option%,}
            grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" <<<"$text" ||
                { echo "$page: option '$option' ${verb:+of '$verb' }is not described" >&2; status=1; }
        done
    done
done
exit $status
