# SPDX-License-Identifier: GPL-3.0-or-later
# bash completion for archvane(1), archvane-gui(1) and macsim(1): commands,
# options, architectures, folders, picture files and profile names.

_archvane() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local globals="--machine --pane --json --json=pretty --timeout --verbose --help --version -h -V"
    local commands="status check switch restart help version"
    # bash breaks words at "=" (COMP_WORDBREAKS): "--json=p" reaches us as
    # "--json" "=" "p", and "--json=" as "--json" "=". Only the part after
    # the "=" is replaced, so the value alone is offered.
    if [[ $cur == = && $prev == --json ]] ||
        [[ $prev == = && ${COMP_WORDS[COMP_CWORD-2]} == --json ]]; then
        [[ $cur == = ]] && cur=""
        COMPREPLY=($(compgen -W "pretty" -- "$cur"))
        return
    fi
    case $prev in
        --machine | --pane)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --user | --timeout)
            return
            ;;
        --once)
            COMPREPLY=($(compgen -W "i386 x86_64" -- "$cur"))
            return
            ;;
    esac
    # The command: the first word that is neither an option nor its value.
    local i word command="" architecture=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --machine | --pane | --user | --timeout | --once) ((i++)) ;;
            =) ((i++)) ;;  # an option's "=VALUE", split off by bash
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=$word
                elif [[ $command == switch && -z $architecture ]]; then
                    architecture=$word
                fi
                ;;
        esac
    done
    local options=""
    case $command in
        "") ;;
        check) options="--user --password-stdin" ;;
        switch) options="--user --password-stdin --dry-run" ;;
        restart) options="--yes --no --once --user --password-stdin --dry-run" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$globals $options" -- "$cur"))
    elif [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $command == switch && -z $architecture ]]; then
        COMPREPLY=($(compgen -W "i386 x86_64" -- "$cur"))
    elif [[ $command == help ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    fi
}

_macsim() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --profile)
            # The profiles of the very program being completed.
            local program=${COMP_WORDS[0]}
            [[ -x $program ]] || program=macsim
            COMPREPLY=($(compgen -W "$("$program" profiles 2>/dev/null | cut -d' ' -f1)" -- "$cur"))
            return
            ;;
        --admin)
            return
            ;;
        --keys)
            COMPREPLY=($(compgen -W "6,4 3,2" -- "$cur"))
            return
            ;;
    esac
    local i word command=""
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --profile | --admin | --keys) ((i++)) ;;
            -*) ;;
            *) [[ -z $command ]] && command=$word ;;
        esac
    done
    case $command in
        "")
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--help --version -h -V" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "profiles create show restart help" -- "$cur"))
            fi
            ;;
        create)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--profile --admin --password-stdin --help" -- "$cur"))
            else
                COMPREPLY=($(compgen -d -- "$cur"))
            fi
            ;;
        show)
            COMPREPLY=($(compgen -d -- "$cur"))
            ;;
        restart)
            if [[ $cur == -* ]]; then
                COMPREPLY=($(compgen -W "--keys --help" -- "$cur"))
            else
                COMPREPLY=($(compgen -d -- "$cur"))
            fi
            ;;
        help)
            COMPREPLY=($(compgen -W "profiles create show restart help" -- "$cur"))
            ;;
    esac
}

_archvane_gui() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --machine | --pane)
            COMPREPLY=($(compgen -d -- "$cur"))
            return
            ;;
        --screenshot)
            # The formats it writes, by the name's ending; folders to get there.
            COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.@(png|jpg|jpeg|PNG|JPG|JPEG)' -- "$cur"))
            return
            ;;
        --unlock)
            return
            ;;
        -platform)
            COMPREPLY=($(compgen -W "offscreen xcb wayland" -- "$cur"))
            return
            ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--machine --pane --unlock --screenshot --verbose --help --version -h -V -platform" -- "$cur"))
    fi
}

complete -F _archvane archvane
complete -F _archvane_gui archvane-gui
complete -F _macsim macsim
