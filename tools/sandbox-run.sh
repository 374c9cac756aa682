#!/usr/bin/env bash
# The wall every test, fuzz run, benchmark and demo run goes behind: runs
# CMD in a bubblewrap sandbox where the machine's whole file system is
# read-only (this source tree included) and only WRITABLE_DIR can be
# written; with a private /tmp, /dev/shm and /run, a minimal /dev, a /proc of
# its own (its own processes only, /proc/sys read-only), no network, an
# unprivileged user and group, no capability, NoNewPrivs set, no further user
# namespace, in a session of its own, and killed when its parent dies.
#
# Run by root, the sandbox must not keep root's user id on the machine (a
# file root owns would stay writable through a fresh mount such as /proc):
# the script drops to the wall's own user first (ZEB_WALL_UID, default
# 70000: no account of the machine, in a range no allocator hands out) with
# an empty bounding set, and makes WRITABLE_DIR that user's. Folders on the way to this tree
# or to WRITABLE_DIR that this user cannot pass (a clone in root's home) are
# replaced inside by empty read-only folders holding just those two.
# Run by another user, the sandbox runs as that user.
#
# Usage: tools/sandbox-run.sh WRITABLE_DIR CMD [ARG...]
#        tools/sandbox-run.sh --check    exits 0 when the wall can be raised,
#                                        else says why on one line
# CMD runs in the caller's working folder (which must be readable inside).
# Exit status: CMD's; 125 when the wall cannot be raised.
set -u

fail() { echo "sandbox-run: $*" >&2; exit 125; }

# The sandbox may change all of WRITABLE_DIR, and run as root this script
# gives it to the wall's user: it must be a folder made for the purpose. So
# it lies below this tree's build folder or in a temporary folder of the
# machine (never one of these itself), and is named without a link on the way
# (an earlier sandbox may have planted one in a folder it could write).
# given: the name as the caller wrote it. Sets writable to where it leads.
judge_writable() {
    local given=$1 physical
    physical=$(cd "$given" 2>/dev/null && pwd -P)
    [ -n "$physical" ] && [ "${physical#/}" != "$physical" ] || fail "no folder $given"
    [ "$(realpath -s -- "$given")" = "$physical" ] \
        || fail "$given leads through a link to $physical; name the folder itself"
    case "$physical" in
        "$top"/build/?*|/tmp/?*|/var/tmp/?*|/dev/shm/?*) ;;
        *) fail "$physical is no folder for a sandbox to write: take one below $top/build or /tmp" ;;
    esac
    case "/$physical/" in
        */../*|*/./*) fail "$physical is no plain path" ;;
    esac
    writable=$physical
}

# Runs a first try of the wall, for --check: exits 0 when it rose, or says
# why not.
try_wall() {
    local out
    out=$("$@" 2>&1) && exit 0
    fail "bubblewrap cannot raise the wall here: ${out:-no reason given}"
}

top=$(cd "$(dirname "$0")/.." && pwd -P) || fail "cannot find the source tree"
check_only=0
opened=0
if [ "${1:-}" = "--opened" ]; then
    # Started again by this script in a mount namespace of its own.
    shift
    [ "$(readlink /proc/self/ns/mnt)" != "$(readlink "/proc/$PPID/ns/mnt")" ] \
        || fail "--opened is this script's own, for a mount namespace of its own"
    opened=1
fi
if [ "${1:-}" = "--judge" ]; then
    # Only says whether WRITABLE_DIR would be taken (exit 0) or why not.
    [ $# -eq 2 ] || { echo "usage: tools/sandbox-run.sh --judge WRITABLE_DIR" >&2; exit 2; }
    judge_writable "$2"
    exit 0
fi
if [ "${1:-}" = "--check" ]; then
    check_only=1
    writable=$(mktemp -d) || fail "no temporary folder"
    trap 'rm -rf "$writable"' EXIT
    set -- "$writable" true
fi
[ $# -ge 2 ] || { echo "usage: tools/sandbox-run.sh WRITABLE_DIR CMD [ARG...]" >&2; exit 2; }
judge_writable "$1"
shift

bwrap=$(command -v bwrap) || fail "bubblewrap is missing (apt-get install bubblewrap)"

# The user the sandbox runs as, on the machine and inside.
drop=()
if [ "$(id -u)" -eq 0 ]; then
    wall_uid=${ZEB_WALL_UID:-70000}
    case "$wall_uid" in ''|*[!0-9]*|0) fail "ZEB_WALL_UID must be a user id other than 0" ;; esac
    # The wall's user must be nobody's: whatever an account of that id owns
    # would be the sandbox's to change.
    if owner=$(getent passwd "$wall_uid" 2>/dev/null) || owner=$(getent group "$wall_uid" 2>/dev/null); then
        fail "id $wall_uid belongs to ${owner%%:*}; set ZEB_WALL_UID to an id no account or group has"
    fi
    setpriv=$(command -v setpriv) || fail "setpriv (util-linux) is missing"
    drop=("$setpriv" "--reuid=$wall_uid" "--regid=$wall_uid" --clear-groups --inh-caps=-all
          --bounding-set=-all --no-new-privs --)
    # Every folder above WRITABLE_DIR is root's and no other user's to change
    # (a sticky /tmp is fine): nothing the sandbox owns lies on the way to it.
    above=$writable
    while [ "$above" != / ]; do
        above=${above%/*}
        above=${above:-/}
        read -r owner_uid mode <<< "$(stat -c '%u %a' -- "$above")"
        [ "$owner_uid" = 0 ] || fail "$above, above $writable, belongs to user $owner_uid, not root"
        [ $(( 0$mode & 022 )) -eq 0 ] || [ $(( 0$mode & 01000 )) -ne 0 ] \
            || fail "$above, above $writable, can be changed by others"
    done
    # Root's files become the wall user's; those of other users stay theirs.
    # -h changes a link itself, never what it points to, and a hard link from
    # outside cannot be made inside (other mounts), so this stays in the folder.
    chown -hR --from=0 "$wall_uid:$wall_uid" "$writable" || fail "cannot give $writable to user $wall_uid"
else
    wall_uid=$(id -u)
fi

# Whether the wall's user can pass a folder (and every folder above it).
passable() { "${drop[@]}" /bin/sh -c 'cd "$1"' sh "$1" 2>/dev/null; }

# The highest folder on the way to $1 that the wall's user cannot pass, if any.
first_closed() {
    local path=$1 prefix="" part rest
    rest=${path#/}
    while [ -n "$rest" ]; do
        part=${rest%%/*}
        [ "$part" = "$rest" ] && rest="" || rest=${rest#*/}
        prefix="$prefix/$part"
        [ -n "$rest" ] || break  # the folder itself is bound, not passed
        passable "$prefix" || { echo "$prefix"; return; }
    done
}

hidden=()
for path in "$top" "$writable"; do
    closed=$(first_closed "$path")
    [ -n "$closed" ] || continue
    seen=0
    for h in "${hidden[@]+"${hidden[@]}"}"; do [ "$h" = "$closed" ] && seen=1; done
    [ $seen -eq 1 ] || hidden+=("$closed")
done

if [ ${#hidden[@]} -gt 0 ]; then
    # Only root reaches a folder its sandbox user cannot pass. In a mount
    # namespace of its own (nothing of it is seen outside), each closed folder
    # gets an empty read-only folder laid over it, holding the tree and
    # WRITABLE_DIR bound at their own paths; then the wall is raised there.
    [ "$(id -u)" -eq 0 ] || fail "cannot pass ${hidden[*]}"
    if [ $opened -eq 0 ]; then
        if [ $check_only -eq 1 ]; then
            # Not replaced: the temporary folder goes when this ends.
            try_wall unshare --mount --propagation private -- "$0" --opened "$writable" "$@"
        fi
        exec unshare --mount --propagation private -- "$0" --opened "$writable" "$@"
    fi
    bound=()
    for h in "${hidden[@]}"; do
        inside=()
        for path in "$top" "$writable"; do
            case "$path/" in "$h"/*) ;; *) continue ;; esac
            skip=0
            for b in "${inside[@]+"${inside[@]}"}"; do case "$path/" in "$b"/*) skip=1 ;; esac; done
            [ $skip -eq 1 ] || inside+=("$path")
        done
        fds=()
        for path in "${inside[@]}"; do
            exec {fd}< "$path" || fail "cannot open $path"
            fds+=("$fd")
        done
        mount -t tmpfs -o mode=0755,size=1m zeb-wall "$h" || fail "cannot lay a folder over $h"
        for i in "${!inside[@]}"; do
            mkdir -p "${inside[$i]}" && mount --bind --no-canonicalize "/proc/self/fd/${fds[$i]}" "${inside[$i]}" \
                || fail "cannot bind ${inside[$i]}"
            eval "exec ${fds[$i]}<&-"
        done
        mount -o remount,ro zeb-wall "$h" || fail "cannot make $h read-only"
    done
    for path in "$top" "$writable"; do
        [ -z "$(first_closed "$path")" ] || fail "cannot pass the folders above $path"
    done
fi

args=(--unshare-all --unshare-user --disable-userns --die-with-parent --new-session
      --uid "$wall_uid" --gid "$wall_uid"
      --ro-bind / /
      --dev /dev --proc /proc --tmpfs /tmp --tmpfs /dev/shm --tmpfs /run)
args+=(--bind "$writable" "$writable")
# The kernel's settings stay the machine's: read-only whoever owns them.
args+=(--ro-bind /proc/sys /proc/sys --setenv TMPDIR /tmp --chdir "$PWD")

if [ $check_only -eq 1 ]; then
    try_wall "${drop[@]}" "$bwrap" "${args[@]}" -- "$@"
fi
# No descriptor of the caller reaches inside (one open on a file of the
# machine would be written through): all but the standard three are closed.
# Bash keeps its own (255) close-on-exec.
for fd in /proc/$$/fd/*; do
    fd=${fd##*/}
    case "$fd" in 0|1|2|255|*[!0-9]*) ;; *) eval "exec $fd>&-" 2>/dev/null ;; esac
done
exec "${drop[@]}" "$bwrap" "${args[@]}" -- "$@"
