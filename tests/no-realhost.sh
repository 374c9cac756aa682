#!/bin/sh
# The machine's host (RealHost) is linked into the release binary only: no test,
# simulator, tool, fuzz target or benchmark may contain it, so none of them can
# act on the machine by mistake. Looks at every program, shared object and
# static library built under the given build folder with nm.
build=${1:?usage: no-realhost.sh BUILD_DIR}
cd "$build" || exit 2
status=0
checked=0
seen_realhost_lib=0
tmp=$(mktemp) || exit 2
trap 'rm -f "$tmp"' EXIT
find . \( -path '*/CMakeFiles' -o -path '*/sandboxes' -o -path '*/Testing' \) -prune -o -type f \
    \( -perm -u+x -o -name '*.so' -o -name '*.so.*' -o -name '*.a' \) -print > "$tmp"
while IFS= read -r file; do
    # Only ELF files and archives: scripts and data are no binaries.
    magic=$(head -c 4 "$file" 2>/dev/null | od -An -c | tr -d ' \n')
    case "$magic" in
        177ELF) ;;
        '!<ar') ;;
        *) continue ;;
    esac
    symbols=$( { nm -C "$file"; nm -C -D "$file"; } 2>/dev/null | grep -cw 'RealHost')
    case "$file" in
        ./saszebie) continue ;;
        ./librealhost.a)
            # The check itself works: the one library that holds RealHost shows it.
            [ "$symbols" -gt 0 ] && seen_realhost_lib=1
            continue ;;
    esac
    checked=$((checked + 1))
    if [ "$symbols" -gt 0 ]; then
        echo "RealHost linked into $file:"
        { nm -C "$file"; nm -C -D "$file"; } 2>/dev/null | grep -w 'RealHost' | sort -u | head -5
        status=1
    fi
done < "$tmp"
# A build of some targets only (the fuzz build) may lack the library.
if [ -f librealhost.a ] && [ "$seen_realhost_lib" -ne 1 ]; then
    echo "nm shows no RealHost in librealhost.a: the check cannot be trusted"
    status=1
fi
if [ "$checked" -eq 0 ]; then
    echo "no binaries found under $build"
    status=1
fi
[ $status -eq 0 ] && echo "no-realhost: $checked binaries checked, none holds RealHost"
exit $status
