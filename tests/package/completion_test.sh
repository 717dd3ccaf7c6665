#!/usr/bin/env bash
# Runs the tarnwick-cli completion on typed command lines and compares the
# offered words: completion_test.sh COMPLETION_FILE
set -uo pipefail
. /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed" >&2; exit 1; }
. "$1"

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
touch "$dir/disk.img" "$dir/notes.txt"
mkdir "$dir/mnt"

failures=0
# expect "LINE" "WORDS...": the line ends at the cursor; WORDS sorted, space-separated.
expect() {
    local line=$1 want=$2
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tarnwick_cli tarnwick-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got="$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')"
    got=${got% }
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line' offered '$got', expected '$want'" >&2
        failures=$((failures + 1))
    fi
}

expect "tarnwick-cli " "--help cat help md5 rm scan streams"
expect "tarnwick-cli s" "scan streams"
expect "tarnwick-cli scan --" "--help --ignore-safe --json"
expect "tarnwick-cli streams --j" "--json"
expect "tarnwick-cli cat --" "--help"
# Sources complete as file names, for scan at every place.
expect "tarnwick-cli cat $dir/d" "$dir/disk.img"
expect "tarnwick-cli scan --json $dir/disk.img $dir/m" "$dir/mnt"
# A path inside a volume is not a host file: nothing is offered.
expect "tarnwick-cli md5 $dir/disk.img $dir/d" ""
expect "tarnwick-cli rm --help $dir/disk.img $dir/n" ""
expect "tarnwick-cli bogus $dir/d" ""

exit $((failures > 0))
