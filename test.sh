#!/usr/bin/env bash
# Installs what is missing (on Debian, as root), builds the four CI variants
# and runs every test in each: native with -Werror, the release build (-O2,
# -Werror, every target, benchmarks included), native under ASan+UBSan, and
# 32-bit (i386), the engine's target platform. Then runs ./demo.sh once (it
# must write nothing to standard error), builds the fuzz targets with clang
# as libFuzzer binaries and runs each for a bounded number of inputs
# (ZEB_FUZZ_RUNS, 200000 by default) from its seeds. ZEB_JOBS sets
# the number of parallel build and test jobs (default: the processor count).
set -u
cd "$(dirname "$0")"
top=$(pwd)
jobs=${ZEB_JOBS:-$(nproc 2>/dev/null || echo 4)}

tools/install-packages.sh --i386 || exit 1

failed=()
summary=""
run_variant() {
    local name=$1; shift
    local dir="$top/build/$name"
    echo "=== build $name ==="
    if ! cmake -S "$top" -B "$dir" "$@" > "$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; failed+=("$name (configure)"); return
    fi
    if ! cmake --build "$dir" -j "$jobs" > "$dir.build.log" 2>&1; then
        grep -E 'error|Error' "$dir.build.log" | head -40; failed+=("$name (build)"); return
    fi
    echo "=== test $name ==="
    local out
    out=$(cd "$dir" && ctest -j "$jobs" --output-on-failure 2>&1)
    local rc=$?
    echo "$out" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' 
    summary+="$name: $(echo "$out" | grep -E 'tests passed' | tail -1)"$'\n'
    [ $rc -eq 0 ] || failed+=("$name (tests)")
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
    if ! cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
            -DZEB_FUZZ=ON -DZEB_SANITIZE=ON -DZEB_WERROR=OFF > "$dir.configure.log" 2>&1; then
        cat "$dir.configure.log"; failed+=("fuzz (configure)"); return
    fi
    if ! cmake --build "$dir" -j "$jobs" --target fuzz_targets > "$dir.build.log" 2>&1; then
        grep -E 'error|Error' "$dir.build.log" | head -40; failed+=("fuzz (build)"); return
    fi
    if ! sh "$top/tests/no-realhost.sh" "$dir"; then failed+=("fuzz (RealHost linked)"); fi
    echo "=== fuzz ($runs runs each) ==="
    rm -rf "$dir/artifacts"
    local count=0 bad=()
    for source in "$top"/fuzz/*Fuzz.cpp; do
        local target
        target=$(basename "$source" .cpp)
        local corpus="$dir/corpus/$target" seeds="$dir/seeds/$target" log="$dir/$target.log"
        rm -rf "$corpus" "$seeds"
        mkdir -p "$corpus" "$dir/artifacts"
        if ! "$dir/fuzz/${target}Seeds" --write-seeds "$seeds" > "$log" 2>&1 \
            || ! "$dir/fuzz/$target" -runs="$runs" -seed="$seed" -timeout=30 -artifact_prefix="$dir/artifacts/$target-" \
                 "$corpus" "$seeds" >> "$log" 2>&1; then
            echo "$target: FAILED (log $log)"
            grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20
            bad+=("$target")
        else
            echo "$target: $(grep -E '^Done [0-9]+ runs' "$log" | tail -1)"
        fi
        count=$((count + 1))
    done
    summary+="fuzz: $count targets, $runs runs each, ${#bad[@]} failed"$'\n'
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
