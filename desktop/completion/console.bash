# Bash completion of the console's programs: run, pixeltext and soundtext. run's options come
# from its option table (the lines below); the converters' from their own --help, so they are
# always the ones the installed program takes.

# BEGIN run's options: written by run_options_doc from console/run/options.cpp (make options-doc)
_console_run_options='-wav= --headless --fast --frames= --seconds= --screenshot= --record-gif= --scale= --fullscreen --bot-stdio --bot-bytes --open-listing --input= --record-input= --seed= --export-html= --export-cart= --label-frame= --disassemble --edit --watch --save-dir= --no-save --profile= --meter --debug --dap --help --version'
_console_run_files='-wav --screenshot --record-gif --input --record-input --export-html --export-cart --profile'
_console_run_folders='--save-dir'
# END run's options

_console_options() {
    if [[ ${1##*/} == run ]]; then
        printf '%s\n' $_console_run_options | sort
        return
    fi
    # Every "--name" or "--name=" and "-wav=" / "-o" that the help text lists, once ("--frames"
    # named in prose beside "--frames=" is the same option).
    # Without a display and with a time limit: a program that takes --help for a file name
    # must not open a message box under the user's prompt.
    DISPLAY= WAYLAND_DISPLAY= timeout 2 "$1" --help </dev/null 2>/dev/null | grep -oE '(^|[[:space:][])--?[a-z][a-z0-9-]*=?' |
        sed -E 's/^[[:space:][]//' |
        awk '{ seen[$0] = 1 } END { for (o in seen) if (!((o "=") in seen)) print o }' | sort
}

_console_complete() {
    local cur prog
    cur=${COMP_WORDS[COMP_CWORD]}
    prog=${COMP_WORDS[0]}
    COMPREPLY=()
    # The value of an option that names a file: complete file names after the '='.
    local option=${cur%%=*} value=${cur#*=}
    if [[ ${prog##*/} == run && $cur == *=* ]]; then
        if [[ " $_console_run_folders " == *" $option "* ]]; then
            mapfile -t COMPREPLY < <(compgen -d -- "$value")
        elif [[ " $_console_run_files " == *" $option "* ]]; then
            mapfile -t COMPREPLY < <(compgen -f -- "$value")
        fi
        if [[ ${#COMPREPLY[@]} -gt 0 ]]; then
            COMPREPLY=("${COMPREPLY[@]/#/$option=}")
            compopt -o filenames -o nospace 2>/dev/null
            return 0
        fi
    fi
    case $cur in
    -*)
        local options
        options=$(_console_options "$prog")
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        # An option that takes a value keeps the cursor behind its '='.
        [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]] && compopt -o nospace 2>/dev/null
        return 0
        ;;
    esac
    if [[ ${COMP_WORDS[COMP_CWORD - 1]} == -o ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return 0
    fi
    # Otherwise the file the program works on: sources and compiled applications for run,
    # pictures for pixeltext, WAV files for soundtext, folders always.
    local pattern
    case ${prog##*/} in
    run) pattern='*.@(txt|console|run)' ;;
    pixeltext) pattern='*.@(png|PNG|gif|GIF|bmp|BMP|jpg|JPG|jpeg|JPEG|pcx|PCX|tif|TIF|tiff|TIFF)' ;;
    soundtext) pattern='*.@(wav|WAV)' ;;
    esac
    compopt -o filenames 2>/dev/null
    local saved_extglob
    saved_extglob=$(shopt -p extglob)
    shopt -s extglob
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X "!$pattern" -- "$cur")
    eval "$saved_extglob"
    return 0
}

complete -F _console_complete run pixeltext soundtext
