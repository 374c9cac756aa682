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
# The command's outcome inside, told apart from the wall's own failure to
# rise (125): 10 when it succeeded, 11 when it failed.
outcome() { "$wall" "$writable" /bin/sh -c "if $1; then exit 10; else exit 11; fi" > "$work/out" 2>&1; }
inside() { outcome "$1"; [ $? -eq 10 ]; }
fails_inside() { outcome "$1"; [ $? -eq 11 ]; }
# Waits up to five seconds for a command to succeed.
wait_for() { for _ in $(seq 50); do "$@" && return 0; sleep 0.1; done; return 1; }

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

private_tmp() { inside "echo x > /tmp/$probe" && [ ! -e "/tmp/$probe" ]; }
check "a file written to /tmp inside is not in the machine's /tmp" private_tmp
writes_writable() { inside "echo x > '$writable/w'" && [ -s "$writable/w" ]; }
check "WRITABLE_DIR is written" writes_writable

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
found_sleeper() { sleeper=$(pgrep -f "^sleep $nap\$" | head -1); [ -n "$sleeper" ]; }
wait_for found_sleeper
not_root_outside() { [ -n "$sleeper" ] && ! grep -qE '^Uid:[[:space:]]+0[[:space:]]' "/proc/$sleeper/status"; }
check "the sandbox runs as a user other than root on the machine" not_root_outside
own_session() { [ -n "$sleeper" ] && [ "$(ps -o sid= -p "$sleeper")" != "$(ps -o sid= -p $$)" ]; }
check "the sandbox is in a session of its own" own_session
check "the machine's processes are not seen inside" \
    inside "[ ! -e /proc/$$ ] && [ ! -e /proc/$sleeper ] && [ \$(ls -d /proc/[0-9]* | wc -l) -lt 10 ]"
kill "$sandbox" 2> /dev/null
wait "$sandbox" 2> /dev/null

# A descriptor the caller holds on a file of the machine does not reach inside.
outside_file="$work/outside-file"
: > "$outside_file"
exec 7>> "$outside_file"
check "no descriptor of the caller reaches inside" fails_inside 'echo x >&7'
exec 7>&-
check "the file behind the caller's descriptor stays as it was" test ! -s "$outside_file"

# What WRITABLE_DIR may be: a folder below the tree's build folder or in a
# temporary folder, named without a link; never the machine's own, this tree,
# or a folder above either (--judge only says, it does nothing).
refused_writable() { ! "$wall" --judge "$1" 2> /dev/null; }
ln -s /etc "$work/link-to-etc"
mkdir -p "$writable/made"
for refused in / /etc /usr /tmp /var/tmp "$home" "$top" "$top/build" "$top/.git" "$top/tests" \
        "$work/link-to-etc" "$top/build/../tests"; do
    check "not a writable folder: $refused" refused_writable "$refused"
done
check "a writable folder: a temporary one" "$wall" --judge "$writable/made"
if [ "$(id -u)" -eq 0 ]; then
    # Run by root, WRITABLE_DIR becomes the wall user's, but for the files of
    # other users in it.
    : > "$writable/others"
    chown 4242:4242 "$writable/others"
    "$wall" "$writable" true
    check "a file of another user in WRITABLE_DIR stays that user's" \
        test "$(stat -c %u:%g "$writable/others")" = 4242:4242
fi

# Killed with its parent.
nap="31.$$"
(sh -c "'$wall' '$writable' sleep $nap & sleep 1; kill -9 \$\$"; true) > /dev/null 2>&1
no_sleeper() { ! pgrep -f "^sleep $nap\$" > /dev/null; }
check "the sandbox ends when its parent dies" wait_for no_sleeper

# No network: a port listening on the machine's loopback is not reached.
port_file="$work/port"
perl -MIO::Socket::INET -e '
    my $s = IO::Socket::INET->new(LocalAddr => "127.0.0.1", LocalPort => 0, Listen => 5, ReuseAddr => 1) or die;
    open(my $f, ">", $ARGV[0]) or die; print $f $s->sockport, "\n"; close $f;
    while (my $c = $s->accept) { print $c "open\n"; close $c }' "$port_file" &
listener=$!
wait_for test -s "$port_file"
port=$(cat "$port_file" 2> /dev/null)
answers_outside() (exec 3<> "/dev/tcp/127.0.0.1/$port" && read -r line <&3 && [ "$line" = open ])
check "the listener answers outside (port ${port:-none})" answers_outside
check "the machine's 127.0.0.1:${port:-none} cannot be reached inside" \
    fails_inside "bash -c 'exec 3<>/dev/tcp/127.0.0.1/$port'"

if [ $failures -gt 0 ]; then
    echo "wall: $failures checks failed"
    exit 1
fi
echo "wall: every check passed"
