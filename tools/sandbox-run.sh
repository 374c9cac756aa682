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
if [ "${1:-}" = "--check" ]; then
    check_only=1
    writable=$(mktemp -d) || fail "no temporary folder"
    trap 'rm -rf "$writable"' EXIT
    set -- "$writable" true
fi
[ $# -ge 2 ] || { echo "usage: tools/sandbox-run.sh WRITABLE_DIR CMD [ARG...]" >&2; exit 2; }
writable=$(cd "$1" 2>/dev/null && pwd -P) || fail "no folder $1"
shift
[ "$writable" != "/" ] || fail "the machine's / cannot be the writable folder"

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
    # Only files no other user of the machine owns become the wall user's:
    # -h changes a link itself, never what it points to, and a hard link from
    # outside cannot be made inside (other mounts), so this stays in the folder.
    chown -hR "$wall_uid:$wall_uid" "$writable" || fail "cannot give $writable to user $wall_uid"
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
    out=$("${drop[@]}" "$bwrap" "${args[@]}" -- "$@" 2>&1) && exit 0
    fail "bubblewrap cannot raise the wall here: ${out:-no reason given}"
fi
exec "${drop[@]}" "$bwrap" "${args[@]}" -- "$@"
