#!/usr/bin/env bash
# The wall itself, tried from outside through tools/sandbox-run.sh: what a
# command inside must not be able to do to the machine, and what it must.
# Run by test.sh before any test (the suite runs inside the wall, where a
# wall of its own cannot be raised). Prints one line per check; exits 1 when
# one fails, 125 when the wall cannot be raised at all.
set -u
top=$(cd "$(dirname "$0")/.." && pwd -P)
wall="$top/tools/sandbox-run.sh"
"$wall" --check > /dev/null || exit 125

work=$(mktemp -d) || exit 2
listener=""
cleanup() {
    [ -z "$listener" ] || kill "$listener" 2> /dev/null
    rm -rf "$work"
}
trap cleanup EXIT
writable="$work/writable"
mkdir "$writable"
failures=0
check() {
    local what=$1; shift
    if "$@"; then
        echo "wall: $what"
    else
        echo "wall: FAILED: $what"
        failures=$((failures + 1))
    fi
}
inside() { "$wall" "$writable" /bin/sh -c "$1" > "$work/out" 2>&1; }
fails_inside() { ! inside "$1"; }

# Writes that must fail, each named by where it would land on the machine.
home=${HOME:-/root}
probe="wall-probe-$$"
check "no write to /etc" fails_inside "echo x > /etc/$probe"
check "no write to \$HOME ($home)" fails_inside "echo x > '$home/$probe'"
check "no write to the source tree" fails_inside "echo x > '$top/$probe'"
check "no write to a kernel setting, not even of its own value" \
    fails_inside 'v=$(cat /proc/sys/vm/overcommit_memory) && echo "$v" > /proc/sys/vm/overcommit_memory'
for f in "/etc/$probe" "$home/$probe" "$top/$probe"; do
    [ ! -e "$f" ] || { echo "wall: FAILED: $f was written"; rm -f "$f"; failures=$((failures + 1)); }
done

check "a file written to /tmp inside is not in the machine's /tmp" \
    sh -c "'$wall' '$writable' /bin/sh -c 'echo x > /tmp/$probe' && [ ! -e /tmp/$probe ]"
check "WRITABLE_DIR is written" sh -c "'$wall' '$writable' /bin/sh -c 'echo x > \"$writable/w\"' && [ -s '$writable/w' ]"

status_is() { inside 'cat /proc/self/status' && grep -qE "$1" "$work/out"; }
check "the user inside is not root" fails_inside '[ "$(id -u)" -eq 0 ] || [ "$(id -g)" -eq 0 ]'
check "no capability (CapEff 0)" status_is '^CapEff:[[:space:]]+0+$'
check "no capability can come back (CapBnd 0)" status_is '^CapBnd:[[:space:]]+0+$'
check "NoNewPrivs 1" status_is '^NoNewPrivs:[[:space:]]+1$'
check "no device of the machine beyond the minimal ones" inside '[ -z "$(find /dev -type b)" ] && [ ! -e /dev/mem ]'

# The processes: the sandbox's own ones only, and it is not root's outside.
nap="29.$$"
"$wall" "$writable" sleep "$nap" &
sandbox=$!
sleeper=""
for _ in $(seq 50); do
    sleeper=$(pgrep -f "^sleep $nap\$" | head -1)
    [ -n "$sleeper" ] && break
    sleep 0.1
done
check "the sandbox runs as a user other than root on the machine" \
    sh -c "[ -n '$sleeper' ] && ! grep -qE '^Uid:[[:space:]]+0[[:space:]]' /proc/$sleeper/status"
check "the sandbox is in a session of its own" \
    sh -c "[ -n '$sleeper' ] && [ \"\$(ps -o sid= -p $sleeper)\" != \"\$(ps -o sid= -p $$)\" ]"
check "the machine's processes are not seen inside" fails_inside "kill -0 $$"
kill "$sandbox" 2> /dev/null
wait "$sandbox" 2> /dev/null

# Killed with its parent.
nap="31.$$"
(sh -c "'$wall' '$writable' sleep $nap & sleep 1; kill -9 \$\$"; true) > /dev/null 2>&1
gone() { for _ in $(seq 50); do pgrep -f "^sleep $nap\$" > /dev/null || return 0; sleep 0.1; done; return 1; }
check "the sandbox ends when its parent dies" gone

# No network: a port listening on the machine's loopback is not reached.
port_file="$work/port"
perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 5, ReuseAddr => 1) or die;
    open(my $f, ">", $ARGV[0]) or die; print $f $s->sockport, "\n"; close $f;
    while (my $c = $s->accept) { print $c "open\n"; close $c }' "$port_file" &
listener=$!
for _ in $(seq 50); do [ -s "$port_file" ] && break; sleep 0.1; done
port=$(cat "$port_file" 2> /dev/null)
check "the listener answers outside (port ${port:-none})" \
    bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && read -r line <&3 && [ \"\$line\" = open ]"
check "the machine's 127.0.0.1:${port:-none} cannot be reached inside" \
    fails_inside "exec bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port'"

if [ $failures -gt 0 ]; then
    echo "wall: $failures checks failed"
    exit 1
fi
echo "wall: every check passed"
