#!/bin/sh
# Stands for the package's installer of the hardware-access library.
#   zebwexelinstall.sh install     puts the library into the package's library folder
#   zebwexelinstall.sh uninstall   takes it out again
# The library folder lies in the simulated host's sandbox ($SASZEBIE_SIM_ROOT);
# without a sandbox the script refuses to touch the real host.
# Knobs, in zebwexel.conf beside the script (key=value lines):
#   library=<path>                 the library file that install copies (required)
#   fail=install|uninstall|both    that action exits 1 without doing anything
# Every run appends "<action> <exit code>" to zebwexel.log beside the script.
# The script acts only inside the sandbox: the library it copies, the library
# folder and its own folder (its log) must lie in it once links and .. are
# followed; a library outside is a VIOLATION in simtools.log and nothing is
# installed, and a script outside the sandbox (sim/bin itself) does not run.
here=$(cd -P -- "$(dirname -- "$0")" && pwd)
action=$1
conf="$here/zebwexel.conf"
knob() { [ -f "$conf" ] && sed -n "s/^$1=//p" "$conf" | tail -n 1; }

sandbox=""
[ -n "$SASZEBIE_SIM_ROOT" ] && sandbox=$(cd -P -- "$SASZEBIE_SIM_ROOT" 2>/dev/null && pwd)
[ "$sandbox" != / ] || sandbox=""
# Whether path $1, resolved as the kernel would follow it now, lies in the sandbox.
inside() {
    [ -n "$sandbox" ] || return 1
    i_path=$(readlink -m -- "$1") || return 1
    case "$i_path/" in
        "$sandbox"/*) return 0 ;;
    esac
    return 1
}

finish() {
    echo "$action $1" >> "$here/zebwexel.log"
    exit "$1"
}

[ -n "$sandbox" ] || { echo "zebwexelinstall.sh: no simulated host" >&2; exit 2; }
# Its log beside it: never in the fake tools' own folder.
if ! inside "$here/zebwexel.log" || [ -f "$here/lib/simtools.sh" ]; then
    echo "zebwexelinstall.sh: $here lies outside the sandbox" >&2
    exit 2
fi
case "$action" in
    install|uninstall) ;;
    *) echo "usage: zebwexelinstall.sh install|uninstall" >&2; finish 2 ;;
esac
fail=$(knob fail)
if [ "$fail" = "$action" ] || [ "$fail" = both ]; then
    finish 1
fi
libdir="$SASZEBIE_SIM_ROOT/opt/corvane/zeb/lib"
inside "$libdir/libkvipm.so.5" || { echo "zebwexelinstall.sh: $libdir lies outside the sandbox" >&2; finish 1; }
if [ "$action" = install ]; then
    library=$(knob library)
    [ -n "$library" ] && [ -f "$library" ] || { echo "zebwexelinstall.sh: nothing to install" >&2; finish 1; }
    if ! inside "$library"; then
        log="$SASZEBIE_SIM_ROOT/simtools.log"
        shown=${library#"$SASZEBIE_SIM_ROOT"}
        inside "$log" && echo "VIOLATION zebwexelinstall.sh: the library $shown lies outside the sandbox; nothing done" >> "$log"
        finish 1
    fi
    mkdir -p "$libdir" && cp "$library" "$libdir/libkvipm.so.5" || finish 1
else
    rm -f "$libdir/libkvipm.so.5" || finish 1
fi
finish 0
