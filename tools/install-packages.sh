#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# With --i386 also those of the 32-bit build (and the i386 architecture).
set -u
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
command -v dpkg >/dev/null 2>&1 || exit 0
wanted=(cmake make g++ pkg-config libxml2-dev libxml2-utils libgtest-dev libgmock-dev)
# The fuzz build: clang and its runtime libraries (libFuzzer, the sanitizers).
wanted+=(clang libclang-rt-dev)
# The wall every test, fuzz run and demo run goes behind (tools/sandbox-run.sh).
wanted+=(bubblewrap)
if [ "${1:-}" = "--i386" ]; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        dpkg --add-architecture i386 || exit 1
    fi
    wanted+=(g++-multilib libxml2-dev:i386 libgtest-dev:i386 libgmock-dev:i386)
fi
missing=()
for p in "${wanted[@]}"; do
    have_pkg "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
apt-get update -q || exit 1
DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}" || exit 1
