#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the tarnwick-cli completion on typed command lines and compares the
# offered words, and checks that it offers every verb and option the
# program's --help names: completion_test.sh COMPLETION_FILE TARNWICK_CLI
set -uo pipefail
. /usr/share/bash-completion/bash_completion || { echo "bash-completion is not installed" >&2; exit 1; }
. "$1"
cli=$2

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
touch "$dir/disk.img" "$dir/notes.txt"
mkdir "$dir/mnt"

failures=0
# offered "LINE": the words the completion offers for a line that ends at
# the cursor, sorted, space-separated.
offered() {
    local line=$1
    COMP_LINE=$line
    COMP_POINT=${#line}
    read -ra COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _tarnwick_cli tarnwick-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got="$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ')"
    echo "${got% }"
}

# expect "LINE" "WORDS...": WORDS sorted, space-separated.
expect() {
    local got
    got="$(offered "$1")"
    if [[ $got != "$2" ]]; then
        echo "FAIL: '$1' offered '$got', expected '$2'" >&2
        failures=$((failures + 1))
    fi
}

expect "tarnwick-cli " "--help --version cat diff hash help history info md5 restore rm scan streams volumes"
expect "tarnwick-cli s" "scan streams"
expect "tarnwick-cli help " "cat diff hash history info md5 restore rm scan streams volumes"
expect "tarnwick-cli scan --" "--baseline= --bodyfile --csv --grep= --hash= --help --ignore-benign --ignore-safe --json --kind= --max-size= --min-size= --name= --null --path= --quiet --version --yara="
expect "tarnwick-cli streams --j" "--json"
expect "tarnwick-cli cat --" "--help --version"
expect "tarnwick-cli hash --a" "--algo="
# Option values, a list after its last comma.
expect "tarnwick-cli scan --kind=" "any exec mark script"
expect "tarnwick-cli scan --kind=exec,s" "exec,script"
expect "tarnwick-cli hash --algo " "md5 sha256"
expect "tarnwick-cli scan --hash=md5,s" "md5,sha1 md5,sha256"
expect "tarnwick-cli scan --path " ""
# Sources complete as file names, for scan and volumes at every place.
expect "tarnwick-cli cat $dir/d" "$dir/disk.img"
expect "tarnwick-cli scan --json $dir/disk.img $dir/m" "$dir/mnt"
expect "tarnwick-cli scan --path C:\\Users $dir/d" "$dir/disk.img"
expect "tarnwick-cli volumes $dir/disk.img $dir/d" "$dir/disk.img"
# A path inside a volume is not a host file: nothing is offered.
expect "tarnwick-cli md5 $dir/disk.img $dir/d" ""
expect "tarnwick-cli hash -a md5 $dir/disk.img $dir/d" ""
expect "tarnwick-cli rm --help $dir/disk.img $dir/n" ""
expect "tarnwick-cli bogus $dir/d" ""

# Every verb of the program's help, and each verb's long options as its own
# help names them, are offered.
verbs="$("$cli" --help | sed -n '/^Verbs:/,/^$/p' | sed -n 's/^  \([a-z][a-z0-9]*\) .*/\1/p' | sort)"
[ -n "$verbs" ] || { echo "FAIL: no verbs in '$cli --help'" >&2; failures=$((failures + 1)); }
want="$(printf '%s\n' $verbs help --help --version | sort | tr '\n' ' ')"
got="$(offered "tarnwick-cli ")"
[[ $got == "${want% }" ]] || { echo "FAIL: verbs offered '$got', the help has '$want'" >&2; failures=$((failures + 1)); }
for verb in $verbs; do
    want="$({ "$cli" "$verb" --help | grep -o -- '--[a-z][a-z0-9-]*'; printf '%s\n' --help --version; } |
        sort -u | tr '\n' ' ')"
    got="$(offered "tarnwick-cli $verb --" | tr ' ' '\n' | sed 's/=$//' | sort -u | tr '\n' ' ')"
    [[ $got == "$want" ]] || {
        echo "FAIL: '$verb' offers '$got', its help names '$want'" >&2
        failures=$((failures + 1))
    }
done

exit $((failures > 0))
