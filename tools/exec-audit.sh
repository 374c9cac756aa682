#!/usr/bin/env bash
# Runs the whole test suite of a build folder under strace and lists every
# program that anything under test executed (the test binaries and all they
# start: saszebie-sim, saszebie, the shells of the simulated host and the
# fakes' own commands). Each must be one of: a fake of sim/bin, a file of the
# build tree (the programs under test, the sandboxes, the links of the listed
# file tools), one of the listed file tools themselves (the files those links
# lead to), a relative path (a sandbox's program, run from its working folder),
# or a sandbox a test made under /tmp; and setpriv, with which the e2e tests
# start the release binary as an unprivileged user. The harness scripts that
# ctest runs beside the tests (tests/lint.sh, tests/no-realhost.sh) are not
# under test.
# Usage: tools/exec-audit.sh BUILD_DIR [ctest arguments...]; exits 1 when
# something else ran. Needs strace.
set -u
build=$(cd "${1:?usage: exec-audit.sh BUILD_DIR [ctest args]}" && pwd) || exit 2
shift
top=$(cd "$(dirname "$0")/.." && pwd)
command -v strace > /dev/null || { echo "exec-audit: strace is missing (apt-get install strace)"; exit 2; }
tools="$build/sim/host/tools"
[ -d "$tools" ] || { echo "exec-audit: no $tools: build first"; exit 2; }
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# The files the listed tools' links lead to.
for link in "$tools"/*; do readlink -f "$link"; done | sort -u > "$work/tools"

echo "exec-audit: running ctest under strace in $build"
(cd "$build" && strace -f -qq -e signal=none -e trace=execve,fork,vfork,clone,clone3 -o "$work/trace" \
    ctest "${@:--j4}" > "$work/ctest.log" 2>&1)
ctest_rc=$?
tail -3 "$work/ctest.log" | sed 's/^/  /'

# Each line: PID call(...) = result, or split in "<unfinished ...>" and
# "<... call resumed>". Children inherit whether they run under a test (a
# program of the build tree that ctest started) or under the harness.
awk -v build="$build/" '
function startpath(line,   a) { if (match(line, /execve\("[^"]*"/)) return substr(line, RSTART + 8, RLENGTH - 9); return "" }
function result(line,   n) { n = split(line, f, "= "); return f[n] + 0 }
function execd(pid, path) {
    if (role[pid] == "ctest-child") role[pid] = (index(path, build) == 1) ? "test" : "harness"
    if (role[pid] == "test") print path
}
{
    pid = $1
    if (first == "" && $2 ~ /^execve\(/) { first = pid; role[pid] = "ctest"; next }
    if ($2 ~ /^(clone|clone3|fork|vfork)\(/ || $0 ~ /<\.\.\. (clone|clone3|fork|vfork) resumed>/) {
        if ($0 ~ /unfinished/) next
        child = result($0)
        if (child > 0) role[child] = (role[pid] == "ctest") ? "ctest-child" : role[pid]
        next
    }
    if ($2 ~ /^execve\(/) {
        if ($0 ~ /<unfinished \.\.\.>$/) { pending[pid] = startpath($0); next }
        if ($0 ~ /= 0$/) execd(pid, startpath($0))
        next
    }
    if ($0 ~ /<\.\.\. execve resumed>/) {
        if ($0 ~ /= 0$/) execd(pid, pending[pid])
        delete pending[pid]
    }
}' "$work/trace" > "$work/execs"

total=$(wc -l < "$work/execs")
: > "$work/outside"
while IFS= read -r path; do
    case "$path" in
        "$top"/sim/bin/*|"$build"/*|/tmp/packagexml-fuzz-*/*|/tmp/simhost-cwd-*/*) continue ;;
        /usr/bin/setpriv|/bin/setpriv) continue ;;
        /*) ;;
        ../*) echo "$path" >> "$work/outside"; continue ;;
        *) continue ;;  # relative: a program of the sandbox it runs in
    esac
    grep -qxF "$(readlink -f "$path" 2>/dev/null || echo "$path")" "$work/tools" && continue
    echo "$path" >> "$work/outside"
done < "$work/execs"

echo "exec-audit: $total programs executed under test; by where they are:"
sed -e "s#^$top/sim/bin/.*#sim/bin (fakes)#" -e "s#^$build/sim/host/tools/.*#listed file tools (links)#" \
    -e "s#^$build/sandboxes/.*#sandboxes#" -e "s#^$build/.*#build tree (programs under test)#" \
    -e "s#^/tmp/.*#sandboxes under /tmp#" "$work/execs" | sort | uniq -c | sort -rn | sed 's/^/  /'
if [ -s "$work/outside" ]; then
    echo "exec-audit: executed outside sim/bin, the sandboxes and the listed file tools:"
    sort "$work/outside" | uniq -c | sort -rn | sed 's/^/  /'
    exit 1
fi
echo "exec-audit: nothing outside sim/bin, the sandboxes and the listed file tools"
[ $ctest_rc -eq 0 ] || { echo "exec-audit: ctest failed (rc $ctest_rc)"; exit 1; }
exit 0
