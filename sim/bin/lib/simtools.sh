# Shared by the fake host tools: the sandbox root, the log and the knobs.
# Sourced, never run. The tools log to $SASZEBIE_SIM_ROOT/simtools.log with the
# sandbox root taken out of every path, so a line reads as on the real host.
# Without a sandbox they refuse to run (exit 2).
# Shell built-ins where they do: a tool runs for every command the client
# sends, so it should cost little.
#
# The tools act only inside the sandbox ($SASZEBIE_SIM_ROOT): every path they write, delete or copy
# from (an argument, a stand-in's folder=, a knob) is resolved as the kernel
# would follow it (links and .. included) and must lie in the sandbox and
# outside the tools' own folder; anything else is a VIOLATION and is left
# alone. A sandbox that is / or lies in the tools' own folder (sim/bin of the
# source tree) is refused outright.
[ -n "$SASZEBIE_SIM_ROOT" ] || { echo "${0##*/}: no simulated host (SASZEBIE_SIM_ROOT)" >&2; exit 2; }
root=$SASZEBIE_SIM_ROOT
conf="$root/simtools.conf"
case $0 in
    */*) fakes=${0%/*} ;;
    *) fakes=. ;;
esac
fakes=$(cd -P -- "$fakes" && pwd) || exit 2
sandbox=$(readlink -m -- "$root") || { echo "${0##*/}: no sandbox at $root" >&2; exit 2; }
case "$sandbox/" in
    //) echo "${0##*/}: the sandbox is the machine's own /" >&2; exit 2 ;;
    "$fakes"/*) echo "${0##*/}: the sandbox $root lies in the tools' own folder" >&2; exit 2 ;;
esac

# Whether path $1, resolved as the kernel would follow it now, lies in the
# sandbox and not among the tools themselves.
inside() {
    i_path=$(readlink -m -- "$1") || return 1
    case "$i_path/" in
        "$fakes"/*) return 1 ;;
        "$sandbox"/*) return 0 ;;
    esac
    return 1
}

# The log itself must not lead out of the sandbox (a link planted in its place).
inside "$root/simtools.log" || { echo "${0##*/}: $root/simtools.log leads out of the sandbox" >&2; exit 2; }

# The text with every occurrence of the sandbox root removed.
unroot() {
    u_text="$*"
    u_out=""
    while :; do
        case "$u_text" in
            *"$root"*)
                u_out="$u_out${u_text%%"$root"*}"
                u_text=${u_text#*"$root"} ;;
            *) break ;;
        esac
    done
    printf '%s\n' "$u_out$u_text"
}

simlog() {
    l_line=$(unroot "$*")
    while :; do
        case "$l_line" in
            *" ") l_line=${l_line% } ;;
            *) break ;;
        esac
    done
    printf '%s\n' "$l_line" >> "$root/simtools.log"
}

# The last value of key $2 in the key=value file $1, or nothing.
value_in() {
    v_found=""
    if [ -f "$1" ]; then
        while IFS= read -r v_line || [ -n "$v_line" ]; do
            case "$v_line" in
                "$2="*) v_found=${v_line#*=} ;;
            esac
        done < "$1"
    fi
    printf '%s' "$v_found"
}

knob() {
    value_in "$conf" "$1"
}

setknob() {
    if ! inside "$conf" || ! inside "$conf.new"; then
        outside "the knob file" "$conf"
        return 1
    fi
    if [ -f "$conf" ]; then
        grep -v "^$1=" "$conf" > "$conf.new"
        mv "$conf.new" "$conf"
    fi
    [ -n "$2" ] && echo "$1=$2" >> "$conf"
}

# A counting knob fires: "always", or a count above 0 (one is used up).
fires() {
    [ -f "$conf" ] || return 1
    v=$(knob "$1")
    case "$v" in
        always) return 0 ;;
        ''|*[!0-9]*) return 1 ;;
    esac
    [ "$v" -gt 0 ] || return 1
    setknob "$1" $((v - 1))
    return 0
}

# One value of a stand-in device file (key=value lines written by the
# simulated controller).
standin() {
    value_in "$1" "$2"
}

# A VIOLATION line: the tool was asked to act on $2 (what it is: $1) outside
# the sandbox. The caller then leaves everything as it is.
outside() {
    simlog "VIOLATION ${0##*/}: $1 $2 lies outside the sandbox; nothing done"
}

# Whether a copy into folder $1 stays in the sandbox: the folder lies in it and
# holds no link (the copy would follow it) and no file that has another name
# (writing it writes that name too, wherever it lies).
takes_copy() {
    inside "$1" || return 1
    [ -z "$(find "$1" \( -type l -o -type f -links +1 \) -print -quit 2>/dev/null)" ]
}

# A field of a mount line as /proc/mounts writes it, into $field: blank, tab,
# line end and backslash as \040, \011, \012 and \134, so that the line splits
# on blanks.
tab=$(printf '\t')
nl='
'
mount_field() {
    f_in=$1
    field=""
    while [ -n "$f_in" ]; do
        f_rest=${f_in#?}
        f_char=${f_in%"$f_rest"}
        case $f_char in
            '\') field="$field\\134" ;;
            ' ') field="$field\\040" ;;
            "$tab") field="$field\\011" ;;
            "$nl") field="$field\\012" ;;
            *) field=$field$f_char ;;
        esac
        f_in=$f_rest
    done
}

# The text of a field of a mount line, into $text: those escapes undone.
mount_text() {
    t_in=$1
    text=""
    while :; do
        case $t_in in
            *'\'*) ;;
            *) break ;;
        esac
        text=$text${t_in%%'\'*}
        t_in=${t_in#*'\'}
        case $t_in in
            040*) text="$text " ;;
            011*) text=$text$tab ;;
            012*) text=$text$nl ;;
            134*) text="$text\\" ;;
            *) text="$text\\"; continue ;;
        esac
        t_in=${t_in#???}
    done
    text=$text$t_in
}
