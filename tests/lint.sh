#!/bin/sh
# Raw operating-system calls and fixed host paths belong in platform/ only:
# everything else reaches the host through host().
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top" || exit 2
status=0
dirs=""
for d in src common; do [ -d "$d" ] && dirs="$dirs $d"; done
[ -n "$dirs" ] || exit 0
calls=$(grep -rnP '(?<![.>\w])(?:::)?(system|popen|sleep|usleep|nanosleep|times|clock|ioctl|dlopen|setuid)\s*\(' $dirs | grep -vP '^\S+:\d+:\s*(//|\*)')
if [ -n "$calls" ]; then
    echo "raw operating-system calls outside platform/:"
    echo "$calls"
    status=1
fi
paths=$(grep -rnP '"[^"\n]*(?<![\w.])/(etc|proc|sys|dev|tmp|usr|opt|var)/' $dirs | grep -vP '"[^"\n]*(?<![\w.])/dev/null' ; \
        grep -rnP '"[^"\n]*(?<![\w.])/dev/(?!null)' $dirs)
paths=$(printf '%s\n' "$paths" | grep -v '^$' | grep -vP '^\S+:\d+:\s*(//|\*)' | sort -u)
if [ -n "$paths" ]; then
    echo "fixed host paths outside platform/ (name them in platform/HostPaths.h):"
    echo "$paths"
    status=1
fi
# The trace file's number base is sticky: numbers go in through logNum/logHex
# (src/Common/DebugLog.h) only, never with a base manipulator of their own.
bases=$(grep -rnP 'std::(dec|oct)\b|setbase|Log\(\).*std::hex' $dirs | grep -vP '^\S+:\d+:\s*(//|\*)')
if [ -n "$bases" ]; then
    echo "number base set by hand (write numbers with logNum or logHex):"
    echo "$bases"
    status=1
fi
# Where a trace line ends is part of the entry's form (src/Common/DebugLog.h):
# line(), unterminated() or LinePieces, never a bare line end of its own, nor
# the raw Log("text") and Log() << ... forms outside the log itself.
bare=$(grep -rnF 'Log("\n")' $dirs | grep -vP '^\S+:\d+:\s*(//|\*)')
if [ -n "$bare" ]; then
    printf '%s\n' 'a bare Log("\n") (end the line with line(), or with LinePieces(log)...end()):'
    printf '%s\n' "$bare"
    status=1
fi
raw=$(grep -rnP '(->|\.)Log\((\)|")' $dirs | grep -v '^src/Common/DebugLog\.' | grep -vP '^\S+:\d+:\s*(//|\*)')
if [ -n "$raw" ]; then
    echo "a debug log entry in a raw form (write it with line(), unterminated() or LinePieces):"
    printf '%s\n' "$raw"
    status=1
fi
[ $status -eq 0 ] && echo "lint: clean"
exit $status
