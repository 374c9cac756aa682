#!/usr/bin/env bash
# Installs what is missing (on Debian, as root), tries the wall that every
# test runs behind (tests/wall.sh: tools/sandbox-run.sh, bubblewrap), builds
# the four CI variants and runs every test in each behind it: native with -Werror, the release build (-O2,
# -Werror, every target, benchmarks included), native under ASan+UBSan, and
# 32-bit (i386), the engine's target platform. Then runs ./demo.sh once (it
# must write nothing to standard error), builds the fuzz targets with clang
# as libFuzzer binaries and runs each for a bounded number of inputs
# (ZEB_FUZZ_RUNS, 200000 by default) from its seeds. ZEB_JOBS sets
# the number of parallel build and test jobs and of fuzz targets run side by
# side (default: the processor count). A skipped test fails the run.
set -u
cd "$(dirname "$0")"
top=$(pwd)
jobs=${ZEB_JOBS:-$(nproc 2>/dev/null || echo 4)}

tools/install-packages.sh --i386 || exit 1

failed=()
summary=""

# Every build, test binary, fuzz target and demo run goes behind the wall:
# the machine read-only but for the build folder it runs in. The builds go
# there too, so that root never runs what a test could have written into its
# build folder (a Makefile, a compiler wrapper of CMake's). Without user
# namespaces it cannot be raised: then nothing runs as root, and another
# user's run goes on without it.
walled() { "$top/tools/sandbox-run.sh" "$@"; }
if ! why=$("$top/tools/sandbox-run.sh" --check 2>&1); then
    echo "test.sh: the test wall cannot be raised (${why#sandbox-run: }); enable user namespaces (sysctl -w user.max_user_namespaces=10000, and kernel.unprivileged_userns_clone=1 where the kernel has it)"
    if [ "$(id -u)" -eq 0 ]; then
        echo "test.sh: no test runs as root without the wall"
        exit 1
    fi
    walled() { shift; "$@"; }
    summary+="wall: not raised, tests ran as $(id -un) without it"$'\n'
else
    echo "=== wall ==="
    if ! "$top/tests/wall.sh"; then
        echo "test.sh: the wall failed its checks; no test runs behind it"
        echo "FAILED: wall"
        exit 1
    fi
    summary+="wall: every check passed"$'\n'
fi
run_variant() {
    local name=$1; shift
    local dir="$top/build/$name"
    echo "=== build $name ==="
    mkdir -p "$dir"
    if ! walled "$dir" cmake -S "$top" -B "$dir" "$@" > "$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; failed+=("$name (configure)"); return
    fi
    if ! walled "$dir" cmake --build "$dir" -j "$jobs" > "$dir.build.log" 2>&1; then
        grep -E 'error|Error' "$dir.build.log" | head -40; failed+=("$name (build)"); return
    fi
    echo "=== test $name ==="
    local out
    out=$(cd "$dir" && walled "$dir" ctest -j "$jobs" --output-on-failure 2>&1)
    local rc=$?
    echo "$out" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' 
    local skipped
    skipped=$(echo "$out" | grep -cE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Skipped|\(Skipped\)$')
    summary+="$name: $(echo "$out" | grep -E 'tests passed' | tail -1), $skipped skipped"$'\n'
    [ $rc -eq 0 ] || failed+=("$name (tests)")
    [ "$skipped" -eq 0 ] || failed+=("$name ($skipped skipped)")
}

mkdir -p build
run_variant native -DCMAKE_BUILD_TYPE=Debug
# The optimiser finds warnings that a Debug build never shows.
run_variant release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG"
run_variant sanitize -DCMAKE_BUILD_TYPE=Debug -DZEB_SANITIZE=ON
run_variant i386 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386.cmake"

# The demo shows only what it means to show: any line on standard error fails.
run_demo() {
    local out="$top/build/demo.out" err="$top/build/demo.err"
    echo "=== demo ==="
    ZEB_JOBS="$jobs" "$top/demo.sh" > "$out" 2> "$err"
    local rc=$?
    if [ $rc -ne 0 ]; then
        echo "demo.sh ended with $rc (output in $out)"; failed+=("demo (exit code $rc)")
    fi
    if [ -s "$err" ]; then
        echo "demo.sh wrote to standard error:"; cat "$err"; failed+=("demo (standard error)")
    fi
    summary+="demo: $(wc -l < "$out") lines shown, $(wc -l < "$err") on standard error"$'\n'
}
run_demo

run_fuzz() {
    local dir="$top/build/fuzz"
    local runs=${ZEB_FUZZ_RUNS:-200000}
    # A fixed seed: every run of this script fuzzes the same inputs, so a
    # finding shows on every machine (ZEB_FUZZ_SEED=0 lets libFuzzer choose).
    local seed=${ZEB_FUZZ_SEED:-1}
    echo "=== build fuzz ==="
    mkdir -p "$dir"
    if ! walled "$dir" cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
            -DZEB_FUZZ=ON -DZEB_SANITIZE=ON -DZEB_WERROR=OFF > "$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; failed+=("fuzz (configure)"); return
    fi
    if ! walled "$dir" cmake --build "$dir" -j "$jobs" --target fuzz_targets > "$dir.build.log" 2>&1; then
        grep -E 'error|Error' "$dir.build.log" | head -40; failed+=("fuzz (build)"); return
    fi
    if ! walled "$dir" sh "$top/tests/no-realhost.sh" "$dir"; then failed+=("fuzz (RealHost linked)"); fi
    echo "=== fuzz ($runs runs each, $jobs at a time) ==="
    # The targets run side by side behind the wall (tests/fuzz-run.sh), which
    # also shows their results in order: root reads nothing they wrote.
    local targets=() bad=() results line target
    for source in "$top"/fuzz/*Fuzz.cpp; do
        targets+=("$(basename "$source" .cpp)")
    done
    results=$(walled "$dir" "$top/tests/fuzz-run.sh" "$dir" "$runs" "$seed" "$jobs" "${targets[@]}")
    echo "$results"
    # A target whose line is not "Done", or that has none, failed.
    for target in "${targets[@]}"; do
        line=$(grep -m1 "^$target: " <<< "$results")
        case "$line" in "$target: Done "*) ;; *) bad+=("$target") ;; esac
    done
    summary+="fuzz: ${#targets[@]} targets, $runs runs each, ${#bad[@]} failed"$'\n'
    [ ${#bad[@]} -eq 0 ] || failed+=("fuzz (${bad[*]})")
}
run_fuzz

echo "=== summary ==="
printf '%s' "$summary"
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all builds passed"
