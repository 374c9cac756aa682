#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build a bounded number of times, JOBS at a
# time, each from its seeds and the fixed libFuzzer seed SEED (each run is
# the same as alone), and then shows one line per target, in order:
# "<target>: Done N runs ..." or "<target>: FAILED (...)" followed by the
# findings. test.sh runs it behind the wall, with BUILD_DIR writable.
# Usage: tests/fuzz-run.sh BUILD_DIR RUNS SEED JOBS TARGET...
set -u
dir=${1:?usage: fuzz-run.sh BUILD_DIR RUNS SEED JOBS TARGET...}
runs=${2:?runs}
seed=${3:?seed}
jobs=${4:?jobs}
shift 4
targets=("$@")
rm -rf "$dir/artifacts"
mkdir -p "$dir/artifacts"

# One target: its seeds written, then its bounded run.
fuzz_one() {
    local target=$1
    local corpus="$dir/corpus/$target" seeds="$dir/seeds/$target" log="$dir/$target.log"
    rm -rf "$corpus" "$seeds"
    mkdir -p "$corpus"
    if ! "$dir/fuzz/${target}Seeds" --write-seeds "$seeds" > "$log" 2>&1 \
        || ! "$dir/fuzz/$target" -runs="$runs" -seed="$seed" -timeout=30 -artifact_prefix="$dir/artifacts/$target-" \
             "$corpus" "$seeds" >> "$log" 2>&1; then
        { echo "$target: FAILED (log $log)"
          grep -E 'ERROR|SUMMARY|runtime error|Test unit written' "$log" | head -20; } > "$dir/$target.result"
    else
        echo "$target: $(grep -E '^Done [0-9]+ runs' "$log" | tail -1)" > "$dir/$target.result"
    fi
}

running=0
for target in "${targets[@]}"; do
    rm -f "$dir/$target.result"
    fuzz_one "$target" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
    fi
done
wait
for target in "${targets[@]}"; do
    if [ -f "$dir/$target.result" ]; then
        cat "$dir/$target.result"
    else
        echo "$target: FAILED (no result)"
    fi
done
