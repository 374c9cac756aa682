# Shared by the fake host tools: the sandbox root, the log and the knobs.
# Sourced, never run. The tools log to $SASZEBIE_SIM_ROOT/simtools.log with the
# sandbox root taken out of every path, so a line reads as on the real host.
# Without a sandbox they refuse to run (exit 2).
# Shell built-ins where they do: a tool runs for every command the client
# sends, so it should cost little.
#
# The tools act only inside the sandbox ($SASZEBIE_SIM_ROOT): every path they
# write, empty or copy from (an argument, a stand-in's folder=, a knob, their
# log and tables) is resolved as the kernel would follow it (links and ..
# included) and must lie in the sandbox and outside the tools' own folder;
# anything else is a VIOLATION and is left alone. A sandbox that is / or lies
# in the tools' own folder (sim/bin of the source tree) is refused outright.
[ -n "$SASZEBIE_SIM_ROOT" ] || { echo "${0##*/}: no simulated host (SASZEBIE_SIM_ROOT)" >&2; exit 2; }
root=$SASZEBIE_SIM_ROOT
conf="$root/simtools.conf"
tab='	'
nl='
'
case $0 in
    */*) fakes=${0%/*} ;;
    *) fakes=. ;;
esac
# One look for the tools' folder, the sandbox and the log (a link planted in
# its place must not lead out either); a path with a line end in it reads
# wrong here and is refused.
i_real=$(cd -P -- "$fakes" && pwd && readlink -m -- "$root" "$root/simtools.log") || exit 2
fakes=${i_real%%"$nl"*}
i_real=${i_real#*"$nl"}
sandbox=${i_real%%"$nl"*}
case "$sandbox/" in
    //) echo "${0##*/}: the sandbox is the machine's own /" >&2; exit 2 ;;
    "$fakes"/*) echo "${0##*/}: the sandbox $root lies in the tools' own folder" >&2; exit 2 ;;
esac
case "${i_real#*"$nl"}" in
    "$sandbox"/*) ;;
    *) echo "${0##*/}: $root/simtools.log leads out of the sandbox" >&2; exit 2 ;;
esac

# Whether every path given, resolved as the kernel would follow it now, lies
# in the sandbox and not among the tools themselves; one look for all of them
# (one each when a path holds a line end). $stray names the first that does not.
inside() {
    stray=""
    i_each=""
    for i_arg in "$@"; do
        case $i_arg in
            '') stray=$i_arg; return 1 ;;
            *"$nl"*) i_each=1 ;;
        esac
    done
    if [ $# -gt 1 ] && [ -n "$i_each" ]; then
        for i_arg in "$@"; do
            inside "$i_arg" || return 1
        done
        return 0
    fi
    i_real=$(readlink -m -- "$@") || { stray=$1; return 1; }
    for i_arg in "$@"; do
        if [ $# -gt 1 ]; then
            i_path=${i_real%%"$nl"*}
            i_real=${i_real#*"$nl"}
        else
            i_path=$i_real
        fi
        case "$i_path/" in
            "$fakes"/*) stray=$i_arg; return 1 ;;
            "$sandbox"/*) ;;
            *) stray=$i_arg; return 1 ;;
        esac
    done
}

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
    if ! inside "$conf" "$conf.new"; then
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

# For mount and umount, in one look: the mount point $1, the device's stand-in
# $2 (shown as $3), the mount table $4 and the partition's folder $5 all lie in
# the sandbox. Else a VIOLATION that names the first that does not, and false.
mount_paths_inside() {
    inside "$1" "${2:-$1}" "$4" "${5:-$1}" && return 0
    case $stray in
        "$1") outside "the mount point" "$1" ;;
        "$2") outside "the device" "$3" ;;
        "$4") outside "the mount table" "$4" ;;
        *) outside "the partition's folder" "$5" ;;
    esac
    return 1
}

# Whether a copy into folder $1 (in the sandbox) stays there: the folder holds
# no link (the copy would follow it) and no file that has another name
# (writing it writes that name too, wherever it lies).
takes_copy() {
    [ -z "$(find "$1" \( -type l -o -type f -links +1 \) -print -quit 2>/dev/null)" ]
}

# A field of a mount line as /proc/mounts writes it, into $field: blank, tab,
# line end and backslash as \040, \011, \012 and \134, so that the line splits
# on blanks.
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
