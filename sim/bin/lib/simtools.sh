# Shared by the fake host tools: the sandbox root, the log and the knobs.
# Sourced, never run. The tools log to $SASZEBIE_SIM_ROOT/simtools.log with the
# sandbox root taken out of every path, so a line reads as on the real host.
root=${SASZEBIE_SIM_ROOT:-$(pwd)}
conf="$root/simtools.conf"

# The text with every occurrence of the sandbox root removed.
unroot() {
    printf '%s\n' "$*" | awk -v r="$root" '{ while ((i = index($0, r)) > 0) $0 = substr($0, 1, i - 1) substr($0, i + length(r)); print }'
}

simlog() {
    unroot "$*" | sed 's/ *$//' >> "$root/simtools.log"
}

knob() {
    [ -f "$conf" ] && sed -n "s/^$1=//p" "$conf" | tail -n 1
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
    sed -n "s/^$2=//p" "$1" | tail -n 1
}
