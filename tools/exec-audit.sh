#!/usr/bin/env bash
# Runs the whole test suite of a build folder under strace and judges two
# things that anything under test did (the test binaries and all they start:
# saszebie-sim, saszebie, the shells of the simulated host and the fakes' own
# commands):
#
# - every program it executed, resolved to the file the kernel ran (a
#   relative path against the process's working folder, links followed, a
#   copy traced back to what it was copied from). Each must be a known
#   program: a fake of sim/bin, a program the build made (an executable of
#   the build tree from before the run, outside its sandboxes), the file one
#   of the listed file tools' links leads to, or setpriv, with which the e2e
#   tests start the release binary as an unprivileged user; or a copy of one
#   or a link to one made during the run. A program written during the run,
#   or a copy of anything else (a copy of id in a sandbox), is reported.
# - every change to the file system (creating, opening for writing,
#   truncating, renaming, linking, removing, making folders and nodes,
#   changing modes, owners, times and attributes, mounting). Each must land
#   in the build folder, in a folder that a process under ctest made in a
#   temporary folder (/tmp, /var/tmp, /dev/shm: a mkdtemp folder) during the
#   run, in a file it made there with O_EXCL (mkstemp), or on a harmless
#   device (/dev/null, a terminal); anything else is reported.
#
# Paths are physical: strace -y prints the file an opened descriptor and the
# working folder of an *at call lead to; links made during the run (and those
# of the build tree) are followed as the kernel would. The harness scripts
# that ctest runs beside the tests (tests/lint.sh, tests/no-realhost.sh) are
# not under test for what they execute, but their changes count too.
#
# Usage: tools/exec-audit.sh BUILD_DIR [ctest arguments...]; exits 0 when
# nothing was reported, 1 when something was (or ctest failed), 2 when it
# cannot run. Needs strace. Run by root, it runs itself behind the test wall
# (tools/sandbox-run.sh BUILD_DIR), strace with it; only ctest and what it
# starts is judged. The trace takes room in $TMPDIR: some hundred megabytes
# for the whole suite.
set -u
build=$(cd "${1:?usage: exec-audit.sh BUILD_DIR [ctest args]}" && pwd -P) || exit 2
shift
top=$(cd "$(dirname "$0")/.." && pwd -P)
command -v strace > /dev/null || { echo "exec-audit: strace is missing (apt-get install strace)"; exit 2; }
tools="$build/sim/host/tools"
[ -d "$tools" ] || { echo "exec-audit: no $tools: build first"; exit 2; }
# Run by root, the suite goes behind the test wall like every test run: the
# whole audit runs there (strace with it), BUILD_DIR its writable folder.
if [ "$(id -u)" -eq 0 ]; then
    "$top/tools/sandbox-run.sh" --check > /dev/null \
        || { echo "exec-audit: the test wall cannot be raised, and no test runs as root without it"; exit 2; }
    exec "$top/tools/sandbox-run.sh" "$build" "$0" "$build" "$@"
fi
work=$(mktemp -d) || exit 2
trap 'rm -rf "$work"' EXIT

# The known programs, as physical paths: the fakes, the build's executables
# (not its sandboxes), the files the listed tools' links lead to, setpriv.
{
    find "$top/sim/bin" -type f
    find "$build" -path "$build/sandboxes" -prune -o -type f -perm -u+x -print
    printf '%s\n' "$tools"/*
    command -v setpriv
} | xargs -d '\n' readlink -f -- | sort -u > "$work/known"
# The links of the build tree, which the changes are followed through.
find "$build" -path "$build/sandboxes" -prune -o -type l -printf '%p\t%l\n' > "$work/links"

echo "exec-audit: running ctest under strace in $build"
calls=execve,execveat,fork,vfork,clone,clone3,chdir,fchdir
calls=$calls,open,openat,openat2,creat,truncate,ftruncate,write,pwrite64,writev,pwritev,pwritev2
calls=$calls,copy_file_range,sendfile,ioctl,rename,renameat,renameat2,link,linkat,symlink,symlinkat
calls=$calls,unlink,unlinkat,rmdir,mkdir,mkdirat,mknod,mknodat,chmod,fchmod,fchmodat,chown,fchown,lchown
calls=$calls,fchownat,utime,utimes,utimensat,futimesat,setxattr,lsetxattr,fsetxattr,removexattr
calls=$calls,lremovexattr,fremovexattr,mount,umount2
(cd "$build" && strace -f -qq -y -s 0 --seccomp-bpf -e signal=none -e trace="$calls" -o "$work/trace" \
    ctest "${@:--j4}" > "$work/ctest.log" 2>&1)
ctest_rc=$?
[ -s "$work/trace" ] || { echo "exec-audit: strace traced nothing"; cat "$work/ctest.log"; exit 2; }
tail -3 "$work/ctest.log" | sed 's/^/  /'

# Pass 1 learns who started whom and what each process executed; pass 2
# follows the calls in order. Out of it come the execs file, a line for each
# program a test ran: "known" (a known program, or a copy of or link to one),
# "run" (a file not made during the run, looked up below), "made" (written
# during the run) or "lost" (a relative path run where the trace cannot tell
# the working folder); and the changes file, a line for each change outside
# the places allowed. Paths are written with \, tab and line end escaped.
awk -v build="$build" -v knownfile="$work/known" -v links="$work/links" -v execs="$work/execs" \
    -v changes="$work/changes" '
function unescape(s,    out, i, n, c, v, k) {
    if (index(s, "\\") == 0) return s
    out = ""; n = length(s)
    for (i = 1; i <= n; i++) {
        c = substr(s, i, 1)
        if (c != "\\") { out = out c; continue }
        c = substr(s, ++i, 1)
        if (c == "n") out = out "\n"
        else if (c == "t") out = out "\t"
        else if (c == "r") out = out "\r"
        else if (c == "v") out = out "\v"
        else if (c == "f") out = out "\f"
        else if (c == "x") { v = index("0123456789abcdef", tolower(substr(s, i + 1, 1))) * 16 - 16
                             v += index("0123456789abcdef", tolower(substr(s, i + 2, 1))) - 1
                             i += 2; out = out sprintf("%c", v) }
        else if (c ~ /[0-7]/) {
            v = c + 0
            for (k = 0; k < 2 && substr(s, i + 1, 1) ~ /[0-7]/; k++) { i++; v = v * 8 + substr(s, i, 1) }
            out = out sprintf("%c", v)
        } else out = out c
    }
    return out
}
function shown(s) { gsub(/\\/, "\\\\", s); gsub(/\n/, "\\n", s); gsub(/\t/, "\\t", s); return s }
# The call of a line: CALL, its arguments ARG[1..NA] as printed, RES the result.
function split_call(t,    cur, c, depth) {
    NA = 0; cur = ""; depth = 0
    c = index(t, "("); CALL = substr(t, 1, c - 1); t = substr(t, c + 1)
    while (t != "") {
        if (match(t, /^[^"<,(){}\[\]]+/)) { cur = cur substr(t, 1, RLENGTH); t = substr(t, RLENGTH + 1); continue }
        c = substr(t, 1, 1)
        if (c == "\"" && match(t, /^"([^"\\]|\\.)*"/) || c == "<" && match(t, /^<[^>]*>/)) {
            cur = cur substr(t, 1, RLENGTH); t = substr(t, RLENGTH + 1); continue
        }
        if (c == "(" || c == "{" || c == "[") depth++
        else if (c == ")" || c == "}" || c == "]") {
            if (depth == 0) { ARG[++NA] = cur; RES = substr(t, 2); sub(/^ *= */, "", RES); return }
            depth--
        } else if (c == "," && depth == 0) {
            ARG[++NA] = cur; cur = ""; t = substr(t, 2); sub(/^ /, "", t); continue
        }
        cur = cur c; t = substr(t, 2)
    }
    ARG[++NA] = cur; RES = ""
}
function ok() { return RES ~ /^[0-9]/ }
# The path a decorated descriptor (3</p>, AT_FDCWD</p>) leads to, or "".
function deco(a,    p) {
    if (!match(a, /<[^>]*>/)) return ""
    p = unescape(substr(a, RSTART + 1, RLENGTH - 2)); sub(/ \(deleted\)$/, "", p)
    return p
}
function str(a) { if (a !~ /^"/) return ""; return unescape(substr(a, 2, length(a) - 2)) }
# An absolute path made of a folder and a path relative to it ("" when the
# folder is not known).
function join(dir, p) {
    if (substr(p, 1, 1) == "/") return p
    if (dir == "") return ""
    return (p == "") ? dir : dir "/" p
}
# The path named by a path argument, relative to the working folder.
function cwdpath(p) { return join(cwd[pid], p) }
# The path named by a dirfd and path argument of an *at call.
function atpath(d, p) { return join(deco(d), p) }
# The path resolved as the kernel would: . and .. and the links known (made
# during the run, or of the build tree) followed, the last one only when last.
function resolve(p, last,    n, part, i, k, out, t, hops, rest) {
    if (p == "") return ""
    hops = 0
    while (1) {
        n = split(p, part, "/"); out = ""; rest = ""
        for (i = 1; i <= n; i++) {
            if (part[i] == "" || part[i] == ".") continue
            if (part[i] == "..") { sub(/\/[^\/]*$/, "", out); continue }
            t = out "/" part[i]
            if ((t in slink) && (i < n || last) && hops < 40) {
                rest = ""
                for (k = i + 1; k <= n; k++) rest = rest "/" part[k]
                hops++
                t = slink[t]
                p = (substr(t, 1, 1) == "/" ? t : out "/" t) rest
                break
            }
            out = t
        }
        if (i > n) return (out == "") ? "/" : out
    }
}
# Whether a mode (0755) lets anyone execute.
function runnable(m) { return m ~ /^0?[0-7]*$/ && substr(m, length(m) - 2) ~ /[1357]/ }
function under(p, folder) { return p == folder || index(p, folder "/") == 1 }
function parentof(p) { sub(/\/[^\/]*$/, "", p); return p == "" ? "/" : p }
function temporary(folder) { return folder == "/tmp" || folder == "/var/tmp" || folder == "/dev/shm" }
function allowed(p,    f) {
    if (substr(p, 1, 1) != "/") return 0
    if (under(p, build) || (p in tmpfiles)) return 1
    if (p ~ /^\/dev\/(null|zero|full|tty|ptmx|random|urandom)$/ || p ~ /^\/dev\/pts\//) return 1
    for (f = p; f != "/"; f = parentof(f)) if (f in tmpdirs) return 1
    return 0
}
function change(what, p) {
    if (role(pid) == "outside") return
    if (p == "") { p = "(" what " with a relative path, working folder unknown)"; what = "?" }
    else if (allowed(p)) return
    printf "%s %s\n", what, shown(p) > changes
}
# Who a process is: the ctest process, a test (or what a test started), a
# harness script, or outside ctest (the wrapper it was started through, and
# the process that becomes ctest before it does).
function role(p,    r) {
    if (p == ctest) return (FNR < ctestline) ? "outside" : "ctest"
    if (p in roles) return roles[p]
    if (!(p in parent) || parent[p] == ctest && birth[p] < ctestline) r = "outside"
    else if (thread[p]) r = role(parent[p])
    else if (role(parent[p]) == "ctest") r = (index(firstexec[p], build "/") == 1 || !(p in firstexec)) ? "test" : "harness"
    else r = role(parent[p])
    roles[p] = r
    return r
}
# The content of a made file is what it was copied from (C:path), a program
# written during the run (W), or empty (E).
function copied(d, s) {
    if (s in prov) s = prov[s]; else s = "C:" s
    if (!(d in prov) || prov[d] == "E" || prov[d] == s) prov[d] = s; else prov[d] = "W"
    prog[d] = 1
}
function moved(s, d,    k, t) {
    delete prov[d]; delete slink[d]
    if (s in prov) { prov[d] = prov[s]; delete prov[s] } else prov[d] = "C:" s
    if (s in slink) { slink[d] = slink[s]; delete slink[s] }
    prog[d] = 1
    for (k in prog) if (index(k, s "/") == 1) {
        t = d substr(k, length(s) + 1); prog[t] = 1
        if (k in prov) { prov[t] = prov[k]; delete prov[k] }
        if (k in slink) { slink[t] = slink[k]; delete slink[k] }
    }
}
function removed(p) { delete prov[p]; delete slink[p]; delete prog[p]; delete tmpfiles[p]; delete tmpdirs[p] }
# A program a test executed: judged now as far as the trace knows it.
function executed(p,    q, hops, what) {
    q = resolve(p, 1); p = resolve(p, 0)
    if (role(pid) != "test") return
    for (hops = 0; hops < 20 && (q in prov); hops++) {
        what = prov[q]
        if (what !~ /^C:/) { printf "made\t%s\t%s\n", shown(p), shown(q) > execs; return }
        q = resolve(substr(what, 3), 1)
    }
    printf "%s\t%s\t%s\n", (q in known) ? "known" : "run", shown(p), shown(q) > execs
}
BEGIN {
    while ((getline line < knownfile) > 0) known[line] = 1
    while ((getline line < links) > 0) { i = index(line, "\t"); slink[substr(line, 1, i - 1)] = substr(line, i + 1) }
}
# Both passes see each call whole: an unfinished call is kept until it resumes.
{
    pid = $1
    t = $0
    sub(/^[0-9]+ +/, "", t)
    if (t ~ /^(\+\+\+|---)/) next
    if (t ~ / <unfinished \.\.\.>$/) { held[pid] = substr(t, 1, length(t) - 17); next }
    if (t ~ /^<\.\.\. [a-z0-9_]+ resumed>/) { sub(/^<\.\.\. [a-z0-9_]+ resumed>/, "", t); t = held[pid] t; delete held[pid] }
    if (t !~ /^[a-z0-9_]+\(/) next
}
FNR == NR {
    if (t ~ /^(clone|clone3|fork|vfork)\(/) {
        split_call(t)
        if (ok() && RES + 0 > 0) { parent[RES + 0] = pid; thread[RES + 0] = (t ~ /CLONE_THREAD/); birth[RES + 0] = FNR }
    } else if (t ~ /^execve(at)?\(/ && t ~ /\) *= 0$/) {
        split_call(t)
        p = (CALL == "execve") ? str(ARG[1]) : atpath(ARG[1], str(ARG[2]))
        if (!(pid in firstexec)) firstexec[pid] = p
        if (ctest == "" && p ~ /(^|\/)ctest$/) { ctest = pid; ctestline = FNR }
    }
    next
}
FNR == 1 && ctest == "" { print "exec-audit: no ctest in the trace"; exit 3 }
{
    if (!(pid in seen)) {
        seen[pid] = 1
        if (pid in parent) { cwd[pid] = cwd[parent[pid]]; cwdok[pid] = cwdok[parent[pid]] }
        else { cwd[pid] = build; cwdok[pid] = 1 }
    }
    # The working folder as every *at call of the process shows it.
    if (match(t, /AT_FDCWD<[^>]*>/)) {
        cwd[pid] = unescape(substr(t, RSTART + 9, RLENGTH - 10)); cwdok[pid] = 1
        if (pid in later) { executed(join(cwd[pid], later[pid])); delete later[pid] }
    }
    split_call(t)
    if (!ok()) next
    if (CALL == "execve" || CALL == "execveat") {
        if (pid in later) { printf "lost\t%s\t\n", shown(later[pid]) > execs; delete later[pid] }
        p = (CALL == "execve") ? str(ARG[1]) : (ARG[5] ~ /AT_EMPTY_PATH/ && str(ARG[2]) == "" ? deco(ARG[1]) : atpath(ARG[1], str(ARG[2])))
        if (substr(p, 1, 1) == "/") executed(p)
        else if (cwdok[pid]) executed(join(cwd[pid], p))
        else if (role(pid) == "test") later[pid] = p   # the next *at call of the new program shows its folder
    } else if (CALL == "chdir") {
        cwdok[pid] = 0
        if (pid in later) { printf "lost\t%s\t\n", shown(later[pid]) > execs; delete later[pid] }
    } else if (CALL == "fchdir") {
        cwd[pid] = deco(ARG[1]); cwdok[pid] = (cwd[pid] != "")
    } else if (CALL ~ /^(open|openat|openat2|creat)$/) {
        flags = (CALL == "open") ? ARG[2] : (CALL == "creat") ? "O_CREAT|O_WRONLY|O_TRUNC" : ARG[3]
        if (flags !~ /O_WRONLY|O_RDWR|O_CREAT|O_TRUNC/ || flags ~ /O_TMPFILE/) next
        p = deco(RES)
        if (substr(p, 1, 1) != "/") next
        if (flags ~ /O_EXCL/ && flags ~ /O_CREAT/ && temporary(parentof(p)) && role(pid) != "outside") tmpfiles[p] = 1
        change("open", p)
        if (flags ~ /O_TRUNC/) prov[p] = "E"
        mode = (CALL == "open") ? ARG[3] : (CALL == "creat") ? ARG[2] : ARG[4]
        if (CALL == "openat2") { mode = ARG[3]; sub(/.*mode=/, "", mode) }
        if (flags ~ /O_CREAT/ && runnable(mode)) prog[p] = 1
    } else if (CALL ~ /^(write|pwrite64|writev|pwritev|pwritev2)$/) {
        p = deco(ARG[1])
        if (substr(p, 1, 1) == "/" && p !~ /^\/(dev|proc)\//) prov[p] = "W"
    } else if (CALL == "copy_file_range") {
        if (RES + 0 > 0) copied(deco(ARG[3]), deco(ARG[1]))
    } else if (CALL == "sendfile") {
        if (RES + 0 > 0) copied(deco(ARG[1]), deco(ARG[2]))
    } else if (CALL == "ioctl") {
        if (ARG[2] ~ /FICLONE/) copied(deco(ARG[1]), deco(ARG[3]))
    } else if (CALL ~ /^(truncate|ftruncate)$/) {
        p = (CALL == "truncate") ? resolve(cwdpath(str(ARG[1])), 1) : deco(ARG[1])
        change(CALL, p)
        prov[p] = (ARG[2] + 0 == 0) ? "E" : "W"
    } else if (CALL ~ /^rename/) {
        s = (CALL == "rename") ? cwdpath(str(ARG[1])) : atpath(ARG[1], str(ARG[2]))
        d = (CALL == "rename") ? cwdpath(str(ARG[2])) : atpath(ARG[3], str(ARG[4]))
        s = resolve(s, 0); d = resolve(d, 0)
        change("rename", s); change("rename", d)
        if (s != "" && d != "") moved(s, d)
    } else if (CALL ~ /^link/) {
        s = (CALL == "link") ? cwdpath(str(ARG[1])) : atpath(ARG[1], str(ARG[2]))
        d = (CALL == "link") ? cwdpath(str(ARG[2])) : atpath(ARG[3], str(ARG[4]))
        s = resolve(s, CALL == "linkat" && ARG[5] ~ /AT_SYMLINK_FOLLOW/); d = resolve(d, 0)
        change("link-to", s); change("link", d)
        if (d != "") { removed(d); copied(d, s) }
    } else if (CALL ~ /^symlink/) {
        d = resolve((CALL == "symlink") ? cwdpath(str(ARG[2])) : atpath(ARG[2], str(ARG[3])), 0)
        change("symlink", d)
        if (d != "") { removed(d); slink[d] = str(ARG[1]); prog[d] = 1 }
    } else if (CALL ~ /^(unlink|unlinkat|rmdir)$/) {
        p = resolve((CALL == "unlinkat") ? atpath(ARG[1], str(ARG[2])) : cwdpath(str(ARG[1])), 0)
        change(CALL, p)
        removed(p)
    } else if (CALL ~ /^(mkdir|mkdirat)$/) {
        p = resolve((CALL == "mkdir") ? cwdpath(str(ARG[1])) : atpath(ARG[1], str(ARG[2])), 0)
        if (p != "" && temporary(parentof(p)) && role(pid) != "outside") tmpdirs[p] = 1
        change(CALL, p)
    } else if (CALL ~ /^(mknod|mknodat)$/) {
        p = resolve((CALL == "mknod") ? cwdpath(str(ARG[1])) : atpath(ARG[1], str(ARG[2])), 0)
        change(CALL, p)
        prov[p] = "W"
    } else if (CALL ~ /^(chmod|chown|lchown|utime|utimes|setxattr|lsetxattr|removexattr|lremovexattr)$/) {
        p = resolve(cwdpath(str(ARG[1])), CALL !~ /^l/)
        change(CALL, p)
        if (CALL == "chmod" && runnable(ARG[2])) prog[p] = 1
    } else if (CALL ~ /^(fchmod|fchown|fsetxattr|fremovexattr)$/) {
        p = deco(ARG[1])
        change(CALL, p)
        if (CALL == "fchmod") prog[p] = 1
    } else if (CALL ~ /^(fchmodat|fchownat|futimesat|utimensat)$/) {
        p = (ARG[2] == "NULL") ? deco(ARG[1]) : resolve(atpath(ARG[1], str(ARG[2])), ARG[NA] !~ /AT_SYMLINK_NOFOLLOW/)
        change(CALL, p)
        if (CALL == "fchmodat") prog[p] = 1
    } else if (CALL ~ /^(mount|umount2)$/) {
        # Whatever it mounts on: a mount changes the machine.
        if (role(pid) != "outside") printf "%s %s\n", CALL, shown((CALL == "mount") ? str(ARG[2]) : str(ARG[1])) > changes
    }
}
END {
    for (p in later) printf "lost\t%s\t\n", shown(later[p]) > execs
}' "$work/trace" "$work/trace"
[ $? -eq 0 ] || { echo "exec-audit: the trace could not be read"; exit 2; }
touch "$work/execs" "$work/changes"

# A file not made during the run must be a known program once the links of
# the machine (/bin/sh) are followed: each such file is looked at once.
awk -F '\t' '$1 == "made" { print $2 " (a program written during the run: " $3 ")" }
              $1 == "lost" { print $2 " (relative, run where the trace cannot tell)" }' "$work/execs" > "$work/outside"
awk -F '\t' '$1 == "run"' "$work/execs" | cut -f 3 | sort -u | while IFS= read -r file; do
    real=$(readlink -f -- "$(printf '%b' "$file")") || real=""
    grep -qxF -- "$real" "$work/known" || printf '%s\t%s\n' "$file" "${real:-missing}"
done > "$work/unknown"
awk -F '\t' 'FNR == NR { unknown[$1] = $2; next }
              $1 == "run" && ($3 in unknown) { print $2 " (not a known program: " unknown[$3] ")" }' \
    "$work/unknown" "$work/execs" >> "$work/outside"
total=$(wc -l < "$work/execs")

echo "exec-audit: $total programs executed under test; by where they ran from:"
cut -f 2 "$work/execs" | sed -e "s#^[^/].*#relative, working folder unknown#" -e "s#^$top/sim/bin/.*#sim/bin (fakes)#" \
    -e "s#^$build/sim/host/tools/.*#listed file tools (links)#" -e "s#^$build/sandboxes/.*#sandboxes#" \
    -e "s#^$build/.*#build tree (programs under test)#" -e "s#^/tmp/.*#temporary folders#" \
    | sort | uniq -c | sort -rn | sed 's/^/  /'
status=0
if [ -s "$work/outside" ]; then
    echo "exec-audit: executed and not a known program:"
    sort "$work/outside" | uniq -c | sort -rn | sed 's/^/  /'
    status=1
fi
if [ -s "$work/changes" ]; then
    echo "exec-audit: changed outside the build folder and the tests' temporary folders:"
    sort "$work/changes" | uniq -c | sort -rn | sed 's/^/  /'
    status=1
fi
[ $status -eq 0 ] && echo "exec-audit: nothing executed but known programs, nothing changed outside"
[ $ctest_rc -eq 0 ] || { echo "exec-audit: ctest failed (rc $ctest_rc)"; exit 1; }
exit $status
