#!/usr/bin/env bash
# Installs what is missing (on Debian, as root), builds the three CI variants
# and runs every test in each: native with -Werror, native under ASan+UBSan,
# and 32-bit (i386), the engine's target platform.
set -u
cd "$(dirname "$0")"
top=$(pwd)
jobs=$(nproc 2>/dev/null || echo 4)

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
run_variant sanitize -DCMAKE_BUILD_TYPE=Debug -DZEB_SANITIZE=ON
run_variant i386 -DCMAKE_BUILD_TYPE=Debug -DCMAKE_TOOLCHAIN_FILE="$top/cmake/i386.cmake"

echo "=== summary ==="
printf '%s' "$summary"
if [ ${#failed[@]} -gt 0 ]; then
    echo "FAILED: ${failed[*]}"
    exit 1
fi
echo "all builds passed"
