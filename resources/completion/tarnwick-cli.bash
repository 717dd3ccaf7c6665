# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for tarnwick-cli                         -*- shell-script -*-
# A verb's options are one entry in the table below; a new flag is one word,
# with a trailing '=' when it takes a value. tests/package/completion_test.sh
# checks the table against the program's --help.

_tarnwick_cli() {
    local cur prev words cword split
    _init_completion -s || return

    local -A verb_options=(
        [scan]="--path= --name= --min-size= --max-size= --kind= --hash= --json --csv
                --bodyfile --ignore-safe --ignore-benign --baseline= --yara= --grep= --quiet --null --help --version"
        [streams]="--json --null --help --version"
        [info]="--json --help --version"
        [cat]="--help --version"
        [hash]="--algo= --json --null --help --version"
        [md5]="--json --null --help --version"
        [rm]="--from= --keep-in= --dry-run --help --version"
        [restore]="--help --version"
        [volumes]="--help --version"
        [history]="--json --streams --removed-marks --null --help --version"
        [diff]="--json --null --help --version"
    )

    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "${!verb_options[*]} help --help --version" -- "$cur")
        return
    fi

    local verb=${words[1]}
    if [[ $verb == help ]] && ((cword == 2)); then
        mapfile -t COMPREPLY < <(compgen -W "${!verb_options[*]}" -- "$cur")
        return
    fi
    [[ -n ${verb_options[$verb]+set} ]] || return

    # The value of an option: lists complete after their last comma.
    local values=""
    case $prev in
        --kind) values="exec script mark any" ;;
        --hash) values="md5 sha1 sha256" ;;
        --algo | -a) values="md5 sha256" ;;
        --path | --name | --min-size | --max-size | --grep) return ;;
        --baseline | --yara | --from)
            _filedir
            return
            ;;
        --keep-in)
            _filedir -d
            return
            ;;
    esac
    if [[ -n $values ]]; then
        local head=""
        [[ $cur == *,* ]] && head=${cur%,*},
        mapfile -t COMPREPLY < <(compgen -P "$head" -W "$values" -- "${cur##*,}")
        return
    fi
    $split && return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${verb_options[$verb]}" -- "$cur")
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    # Which operand this is, options and their separate values not counted:
    # the first is a SOURCE, and for scan and volumes every one is; the rest
    # are paths inside the volume, which are no host files (but restore's
    # MANIFEST is one).
    local i position=0
    for ((i = 2; i < cword; i++)); do
        case ${words[i]} in
            --path | --name | --min-size | --max-size | --kind | --hash | --algo | -a | --baseline | \
                --yara | --grep | --from | --keep-in) ((i++)) ;;
            -*) ;;
            *) ((position++)) ;;
        esac
    done
    if [[ $verb == scan || $verb == volumes ]] || ((position == 0)) ||
        { [[ $verb == restore ]] && ((position == 1)); }; then
        _filedir
    fi
}
complete -F _tarnwick_cli tarnwick-cli

# ex: filetype=sh
