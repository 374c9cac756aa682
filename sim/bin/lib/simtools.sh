# Shared by the fake host tools: the sandbox root, the log and the knobs.
# Sourced, never run. The tools log to $SASZEBIE_SIM_ROOT/simtools.log with the
# sandbox root taken out of every path, so a line reads as on the real host.
# Shell built-ins where they do: a tool runs for every command the client
# sends, so it should cost little.
root=${SASZEBIE_SIM_ROOT:-$(pwd)}
conf="$root/simtools.conf"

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
