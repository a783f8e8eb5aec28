# bash completion for kv-boottool, kv-pd, kv-rfconfig, kv-report and kv-sim.
#
# The subcommands and options are read from the command's own --help (and
# "COMMAND SUBCOMMAND --help" once a subcommand is typed), so the completion
# always matches the installed program. Ports complete to the serial devices,
# chip models to "kv-boottool models", files everywhere else.

_kv_tools_help_words() {
    # $1 program, $2 subcommand (may be empty): its options and subcommands.
    local prog=$1 sub=$2 line section=""
    local -a args=(--help)
    [[ -n $sub ]] && args=("$sub" --help)
    while IFS= read -r line; do
        case $line in
        Options:*|OPTIONS:*) section=options; continue ;;
        Subcommands:*|SUBCOMMANDS:*) section=subcommands; continue ;;
        [![:space:]]*) section=""; continue ;;
        esac
        case $section in
        options)
            local word
            for word in $line; do
                [[ $word == -* ]] && printf '%s\n' "${word%%[,=]*}" "${word#*,}" | grep -E '^--?[A-Za-z0-9]' | sed 's/[^A-Za-z0-9-].*//'
                [[ $word != -* ]] && break
            done ;;
        subcommands)
            local first=${line#"${line%%[![:space:]]*}"}
            printf '%s\n' "${first%%[[:space:]]*}" ;;
        esac
    done < <("$prog" "${args[@]}" 2>/dev/null)
}

_kv_tools() {
    local cur prev words cword
    if declare -F _init_completion >/dev/null; then
        _init_completion || return
    else
        cur=${COMP_WORDS[COMP_CWORD]}
        prev=${COMP_WORDS[COMP_CWORD - 1]}
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local prog=${words[0]}

    case $prev in
    -p|--port)
        local -a ports=(/dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/pts/[0-9]*)
        COMPREPLY=($(compgen -W "${ports[*]}" -- "$cur"))
        return ;;
    -m|--model)
        COMPREPLY=($(compgen -W "$("$prog" models 2>/dev/null | awk '{print $1}')" -- "$cur"))
        return ;;
    -b|--baud)
        COMPREPLY=($(compgen -W "9600 19200 38400 57600 115200 230400 460800 512000 921600 2000000" -- "$cur"))
        return ;;
    --type)
        COMPREPLY=($(compgen -W "receiver transmitter" -- "$cur"))
        return ;;
    esac

    # The subcommand already typed, if any.
    local subs sub="" i
    subs=$(_kv_tools_help_words "$prog" "" | grep -v '^-')
    for ((i = 1; i < cword; i++)); do
        if [[ " "$subs" " == *[[:space:]]"${words[i]}"[[:space:]]* ]]; then
            sub=${words[i]}
            break
        fi
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_kv_tools_help_words "$prog" "$sub" | grep '^-' | sort -u)" -- "$cur"))
        return
    fi
    if [[ -z $sub ]]; then
        COMPREPLY=($(compgen -W "$subs" -- "$cur"))
        [[ ${#COMPREPLY[@]} -gt 0 ]] && return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
    compopt -o filenames 2>/dev/null
}

complete -F _kv_tools kv-boottool kv-pd kv-rfconfig kv-report kv-sim
