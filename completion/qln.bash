# bash completion for qln(1).
# Completes switch names after "-" and "/", encoding names after -encin:, -encout:
# and -encarg: (read from "qln -listenc" each time, so the list is always the
# program's own; after a comma in -encin's list, the next name), names below the
# current folder after -exclude:, file names after -files:, -files0:, -ff: and -tf:,
# and file names otherwise. Names match ignoring case, as qln
# compares them.

# Prints the encoding names of "CMD -listenc", one a line: the first field of every
# row after the rule line (a name of 20 or more characters stands on a row alone).
_qln_encodings()
{
    local cmd=$1 line rule_seen=
    [[ $cmd == "~/"* ]] && cmd=$HOME/${cmd#"~/"}
    while IFS= read -r line; do
        if [[ -z $rule_seen ]]; then
            [[ $line == =* ]] && rule_seen=1
            continue
        fi
        [[ -z $line || $line == [[:blank:]]* ]] && continue
        printf '%s\n' "${line%%[[:blank:]]*}"
    done < <("$cmd" -listenc 2>/dev/null </dev/null)
}

_qln()
{
    # The switch names; those that take a value end in ":".
    local -a switches=(
        f: fic: r: ric: rnnl: rnnlic: any
        t: tu: tl:
        encin: encout: encarg: unisign listenc listcmp force
        s exp noexp stdio stdout frc trc h '?'
        binary files: files0: ignore exclude:
        bak bak: sync recover j j:
        preview debug debug: word ff: tf:
    )
    # The long forms, offered after "-" only; those that take a value end in "=".
    local -a long_forms=(--help --version --preview --dry-run --bak --bak= --files0= --jobs=)
    local cur=$2 line word prefix candidate want_files=
    local -a candidates=()

    # bash splits "-encin:gb" at ":" and "=", so $2 holds only "gb"; the whole word
    # decides what to offer, and each answer must omit what precedes $2.
    line=${COMP_LINE:0:COMP_POINT}
    word=${line##*[[:blank:]]}
    [[ $word == *"$cur" ]] || word=$cur
    prefix=${word:0:${#word}-${#cur}}
    # Anything else before $2 (an opening quote) is not ours to keep.
    [[ -z $prefix || $prefix == *[:=] ]] || { word=$cur; prefix=; }

    local lower=${word,,}
    case $lower in
        [-/]encin[:=]* | [-/]encout[:=]* | [-/]encarg[:=]*)
            local sw=${word%%[:=]*} name
            local head=${word:0:${#sw}+1}
            # -encin takes a list: the name after the last comma.
            [[ ${sw:1} == [eE][nN][cC][iI][nN] && $word == *,* ]] && head=${word%,*},
            while IFS= read -r name; do
                candidates+=("$head$name")
            done < <(_qln_encodings "${COMP_WORDS[0]:-qln}")
            ;;
        [-/]files[:=]* | [-/]files0[:=]* | --files0=* | [-/]exclude[:=]* | [-/]ff[:=]* | [-/]tf[:=]*)
            # A file list: a file name, or "-" for standard input; a glob to exclude
            # starts as a name or a path from here, and so does a file to take a text
            # from.
            local value=${word#*[:=]} f
            local head=${word:0:${#word}-${#value}}
            [[ -z $value && ($lower == ?files* || $lower == --files*) ]] && candidates+=("$head-")
            while IFS= read -r f; do
                [[ -d $f ]] && f+=/
                candidates+=("$head$f")
            done < <(compgen -f -- "$value")
            ;;
        -*[:=]* | /*[:=]*)
            # A value of free text (or a path holding ":" after "/"): nothing to offer,
            # unless "/" opens a path rather than one of qln's switches.
            local name=${lower:1}
            name=${name%%[:=]*}
            local s is_switch=
            for s in "${switches[@]}"; do
                [[ ${s%:} == "$name" ]] && is_switch=1
            done
            [[ $word == /* && -z $is_switch ]] && want_files=1
            ;;
        -* | /*)
            local s
            for s in "${switches[@]}"; do
                candidates+=("${word:0:1}$s")
            done
            [[ $word == -* ]] && candidates+=("${long_forms[@]}")
            # After "/" the word may just as well begin an absolute path.
            [[ $word == /* && ${word:1} != */* ]] && want_files=1
            [[ $word == /*/* ]] && { candidates=(); want_files=1; }
            ;;
        *)
            want_files=1
            ;;
    esac

    COMPREPLY=()
    local nospace=
    for candidate in "${candidates[@]}"; do
        if [[ ${candidate,,} == "$lower"* ]]; then
            COMPREPLY+=("${candidate:${#prefix}}")
            [[ $candidate == *[:=/] ]] && nospace=1
        fi
    done

    if [[ -n $want_files ]]; then
        local -a found=()
        if [[ -z $prefix ]]; then
            mapfile -t found < <(compgen -f -- "$cur")
        else
            local f
            while IFS= read -r f; do
                found+=("${f:${#prefix}}")
            done < <(compgen -f -- "$word")
        fi
        if ((${#COMPREPLY[@]})); then
            # Mixed with switch names: mark folders by hand, since filename handling
            # would quote the ":" of the switches.
            local f
            for f in "${found[@]}"; do
                [[ -d $prefix$f ]] && f+=/ && nospace=1
                COMPREPLY+=("$f")
            done
        elif ((${#found[@]})); then
            COMPREPLY=("${found[@]}")
            compopt -o filenames
        fi
    fi
    [[ -n $nospace ]] && compopt -o nospace
    return 0
}

complete -F _qln qln
