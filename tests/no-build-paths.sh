#!/bin/sh
# The release binary holds no path of the machine that built it: neither the
# source tree nor the build folder. The trace lines still name their source
# files, relative to the tree.
# Usage: no-build-paths.sh BINARY SOURCE_DIR BUILD_DIR
binary=$1
source_dir=$2
build_dir=$3
command -v strings > /dev/null 2>&1 || { echo "strings is missing (binutils)"; exit 2; }
text=$(strings -a "$binary") || { echo "cannot read $binary"; exit 2; }
found=$(printf '%s\n' "$text" | grep -F -e "$source_dir" -e "$build_dir")
if [ -n "$found" ]; then
    echo "paths of the build machine in $binary:"
    printf '%s\n' "$found"
    exit 1
fi
if ! printf '%s\n' "$text" | grep -q '^common/source/SecureTarvo\.cpp$'; then
    echo "the trace's source path common/source/SecureTarvo.cpp is missing from $binary"
    exit 1
fi
echo "no path of the build machine in $binary"
