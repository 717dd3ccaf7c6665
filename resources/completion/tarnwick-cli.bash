# bash completion for tarnwick-cli                         -*- shell-script -*-
# A verb's options are one entry in the table below; a new flag is one word.

_tarnwick_cli() {
    local cur prev words cword
    _init_completion || return

    local -A verb_options=(
        [streams]="--json --help"
        [cat]="--help"
        [rm]="--help"
        [md5]="--help"
        [scan]="--ignore-safe --json --help"
    )

    if ((cword == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "${!verb_options[*]} help --help" -- "$cur")
        return
    fi

    local verb=${words[1]}
    [[ -n ${verb_options[$verb]+set} ]] || return

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${verb_options[$verb]}" -- "$cur")
        return
    fi

    # Which argument this is, options not counted: the first is a SOURCE, and
    # for scan every one is; the rest are paths inside the volume.
    local i position=0
    for ((i = 2; i < cword; i++)); do
        [[ ${words[i]} == -* ]] || ((position++))
    done
    if [[ $verb == scan ]] || ((position == 0)); then
        _filedir
    fi
}
complete -F _tarnwick_cli tarnwick-cli

# ex: filetype=sh
