# bash completion for inktyper: its options, and images and folders for the image's name.
# Installed as share/bash-completion/completions/inktyper, which bash-completion loads the
# first time inktyper is completed; sourced by hand it works as well, since it needs nothing
# of bash-completion.

_inktyper() {
    local text=$2
    COMPREPLY=()

    # The words up to the cursor, with each "--option=value" that bash split at its '='
    # (COMP_WORDBREAKS) joined again.
    local -a words=()
    local i word glue=0
    for ((i = 1; i <= COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if ((glue)); then
            words[-1]+=$word
            glue=0
        elif [[ $word == = && ${#words[@]} -gt 0 && ${words[-1]} == --?* ]]; then
            words[-1]+==
            glue=1
        else
            words+=("$word")
        fi
    done
    local current=${words[-1]}

    # What the words before the cursor settle: --help, -h and --version count only as the
    # first word, and end the command line; the options count anywhere before "--"; every
    # other word is the image's name, then xchars, then ychars.
    local ended=0 positional=0
    for ((i = 0; i < ${#words[@]} - 1; i++)); do
        word=${words[i]}
        if ((ended)); then
            ((positional++))
            continue
        fi
        case $word in
            -h | --help | --version)
                ((i == 0)) && return 0
                ((positional++))
                ;;
            --) ended=1 ;;
            -i | --invert | -b | --braille | -a | --ascii | -m | --mix | --mix=* | --sample | -q | --quiet) ;;
            *) ((positional++)) ;;
        esac
    done

    if ((!ended)) && [[ $current == --mix=* ]]; then
        # The level; what bash replaces is the whole word or only the part after '='.
        local level=${current#--mix=}
        mapfile -t COMPREPLY < <(compgen -P "${text%"$level"}" -W 'line dither 10 20 50' -- "$level")
        return 0
    fi
    if ((!ended)) && [[ $current == -* ]]; then
        local options='-i --invert -b --braille -a --ascii -m --mix --mix= --sample -q --quiet --'
        ((${#words[@]} == 1)) && options+=' -h --help --version'
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$current")
        if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
            compopt -o nospace 2>/dev/null
        fi
        return 0
    fi
    ((positional > 0)) && return 0  # xchars and ychars: numbers of the user's choosing

    # The image: folders, and files named as the images inktyper reads (.pcx, .pbm, .pgm,
    # .ppm, .pnm, .pam, .png, .jpg, .jpeg, .tif, .tiff, in any case), quoted as file names are.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -d -- "$current")
    local file
    while IFS= read -r file; do
        [[ -d $file ]] && continue
        case ${file,,} in
            *.pcx | *.pbm | *.pgm | *.ppm | *.pnm | *.pam | *.png | *.jpg | *.jpeg | *.tif | *.tiff)
                COMPREPLY+=("$file")
                ;;
        esac
    done < <(compgen -f -- "$current")
    return 0
}

complete -F _inktyper inktyper
