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
here=$(cd "$(dirname "$0")" && pwd)
action=$1
conf="$here/zebwexel.conf"
knob() { [ -f "$conf" ] && sed -n "s/^$1=//p" "$conf" | tail -n 1; }

finish() {
    echo "$action $1" >> "$here/zebwexel.log"
    exit "$1"
}

case "$action" in
    install|uninstall) ;;
    *) echo "usage: zebwexelinstall.sh install|uninstall" >&2; finish 2 ;;
esac
[ -n "$SASZEBIE_SIM_ROOT" ] || { echo "zebwexelinstall.sh: no simulated host" >&2; finish 2; }
fail=$(knob fail)
if [ "$fail" = "$action" ] || [ "$fail" = both ]; then
    finish 1
fi
libdir="$SASZEBIE_SIM_ROOT/opt/corvane/zeb/lib"
if [ "$action" = install ]; then
    library=$(knob library)
    [ -n "$library" ] && [ -f "$library" ] || { echo "zebwexelinstall.sh: nothing to install" >&2; finish 1; }
    mkdir -p "$libdir" && cp "$library" "$libdir/libkvipm.so.5" || finish 1
else
    rm -f "$libdir/libkvipm.so.5" || finish 1
fi
finish 0
