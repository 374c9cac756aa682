#!/usr/bin/env bash
# Builds the release binary and shows what it does today.
set -e
cd "$(dirname "$0")"
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DZEB_TESTS=OFF > /dev/null
cmake --build build/demo -j "$(nproc)" --target saszebie > /dev/null
bin=build/demo/saszebie
show() {
    echo "\$ saszebie $*"
    set +e; "$bin" "$@"; rc=$?; set -e
    echo "[exit code $rc]"
    echo
}
show -v
show -h
