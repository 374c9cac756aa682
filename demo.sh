#!/usr/bin/env bash
# Builds the program and runs it against the bundled simulated server, on a
# simulated Red Hat Enterprise Linux 5 host laid out as a real one (HAL and
# its policy folders, the package unpacked in the working folder): an
# inventory, an update from the bundled image folder (handed over to the
# simulated management controller's flash store afterwards, with HAL's policy
# file in place meanwhile), a second inventory that shows the new firmware
# level, then enclosure and disk updates. The program writes each document on
# one line; the demo prints it indented. It writes nothing to standard error.
set -e
cd "$(dirname "$0")"
top=$(pwd)

# The server folder filled and every program run, with what it shows: behind
# the wall when the caller raised one (see the end), the server folder the one
# place it writes.
show() {
    work=$1
    cp build/demo/sim/storelib/*.so "$work/"
    cp sim/demo/server.scenario "$work/storelibsim.scenario"
    mkdir "$work/images"
    "$top/build/demo/sim/demo/make-demo-image" "$work/images/FW1.rom"
    # The host, as a Red Hat Enterprise Linux 5 server has it: HAL running, with
    # its device-information folders, and the flash store's access library
    # installed where the package puts it.
    fdi="$work/usr/share/hal/fdi"
    mkdir -p "$work/etc/init.d" "$work/var/run" "$work/proc/sys/vm" "$work/opt/corvane/zeb/lib" \
        "$fdi/information" "$fdi/policy/10osvendor" "$fdi/policy/20thirdparty" "$fdi/preprobe"
    echo "Red Hat Enterprise Linux Server release 5.4 (Tikanga)" > "$work/etc/redhat-release"
    cp sim/bin/haldaemon "$work/etc/init.d/haldaemon"
    echo running > "$work/var/run/haldaemon"
    cp build/demo/simlib/kvipm/libkvipm.so.5 "$work/opt/corvane/zeb/lib/"
    # The package, unpacked in the working folder beside the storage libraries:
    # its manifest, the HAL policy files and the support programs (the installer
    # would install the access library from the package's own copy if it were
    # missing: it copies nothing from outside the simulated host).
    cp sim/demo/package.xml sim/demo/*.fdi sim/bin/getSystemId sim/bin/doRPM.sh sim/bin/zebwexelinstall.sh "$work/"
    mkdir "$work/zebwexel"
    cp build/demo/simlib/kvipm/libkvipm.so.5 "$work/zebwexel/"
    echo "library=$work/zebwexel/libkvipm.so.5" > "$work/zebwexel.conf"
    mkdir "$work/enclosure-images"
    "$top/build/demo/sim/demo/make-demo-enclosure-image" "$work/enclosure-images/JX7220_210.bin"
    mkdir "$work/disk-images"
    "$top/build/demo/sim/demo/make-demo-disk-image" "$work/disk-images/TD300.fwh"

    # The simulators append to their logs; each run's own lines start after the
    # marks taken here.
    lines() { if [ -f "$1" ]; then wc -l < "$1"; else echo 0; fi; }
    log_mark=0
    host_mark=0
    hal_mark=0
    run() {
        echo "\$ saszebie $*"
        log_mark=$(lines "$work/storelibsim.log")
        host_mark=$(lines "$work/simhost.log")
        hal_mark=$(lines "$work/haldaemon.log")
        set +e
        (cd "$work" && SASZEBIE_SIM_ROOT="$work" SASZEBIE_SIM_BIN="$top/sim/bin" "$top/build/demo/sim/host/saszebie-sim" "$@" > out.xml)
        rc=$?
        set -e
        xmllint --format "$work/out.xml" | sed 's/^/    /'
        echo "[exit code $rc]"
        echo
    }

    # The call-log lines of the last run.
    last_run_log() {
        tail -n +$((log_mark + 1)) "$work/storelibsim.log"
    }

    # The last run's HAL and mount commands on the host, as the engine wrote them,
    # each start of HAL followed by the fdi files it found.
    last_run_hal() {
        tail -n +$((host_mark + 1)) "$work/simhost.log" \
            | sed -n -e 's/^system //p' -e 's/^popen //p' | sed 's/ -> -\{0,1\}[0-9]*$//' \
            | awk -v hal="$work/haldaemon.log" -v skip="$hal_mark" '
                BEGIN { for (i = 0; i < skip; i++) getline line < hal }
                /haldaemon|fdi|^mount / {
                    print "    " $0
                    if ($0 ~ /haldaemon start/ && (getline line < hal) > 0) print "        HAL " line
                }'
    }

    echo "== the program"
    (cd "$work" && "$top/build/demo/saszebie" -v) || true
    echo
    echo "== the simulated server (storelibsim.scenario)"
    grep -v '^#' sim/demo/server.scenario | sed 's/^/    /'
    echo
    echo "== inventory"
    run -i
    echo "== update from the image folder (images/FW1.rom, package 12.0.1-0091X)"
    run -u -s images
    echo "== the hand-over to the management controller's flash store"
    echo "The repository partition TRV022:"
    (cd "$work/kvipm-state/parts/TRV022" && find . -type f | sort | sed 's/^\.\//    /')
    echo "The journal:"
    sed 's/^/    /' "$work/kvipm-state/journal"
    flags=$(sed -n 's/^state_flags=//p' "$work/kvipm-state/controller")
    echo "State flags set: ${flags:-none}"
    echo "The HAL policy around it (the commands on the host; HAL restarted with the policy file in place while the partitions were mounted, and without it after):"
    last_run_hal
    left=$(ls -A "$fdi/policy/20thirdparty")
    echo "The HAL policy folder after the run: ${left:-empty}"
    echo
    echo "What the simulated controllers received:"
    last_run_log | grep 'cmd=1,3' | sed 's/^/    /'
    echo
    echo "== inventory after the update"
    run -i
    echo "== update of the enclosure's modules (enclosure-images/JX7220_210.bin, version 2.10)"
    run -u -s enclosure-images
    echo "What the simulated enclosure received (WRITE BUFFER and resets):"
    last_run_log | grep -E ' cdb=3b| note=reset' | sed 's/ ctrl=.* cdb=/ cdb=/; s/^/    /'
    echo "== inventory after the enclosure update"
    run -i
    echo "== disk update from the image folder (disk-images/TD300.fwh, revision LS09 for component id 12345)"
    run -u -s disk-images
    echo "What the simulated controllers and disks received for it (patrol read stopped and disabled, WRITE BUFFER, patrol read restored):"
    last_run_log | grep -E 'cmd=1,1[4-8] |cdb=3b' | sed 's/ in=0x[0-9a-f]* out=0x[0-9a-f]*//; s/^/    /'
    echo
    echo "== inventory after the disk update"
    run -i
}

if [ "${1:-}" = "--show" ]; then
    show "$2"
    exit 0
fi

tools/install-packages.sh
cmake -S . -B build/demo -DCMAKE_BUILD_TYPE=Release -DZEB_TESTS=ON > build-demo.log 2>&1 || { cat build-demo.log; exit 1; }
cmake --build build/demo -j "${ZEB_JOBS:-$(nproc)}" --target saszebie saszebie-sim sim_storelib kvipm make-demo-image make-demo-enclosure-image make-demo-disk-image >> build-demo.log 2>&1 \
    || { cat build-demo.log; exit 1; }
rm -f build-demo.log

work=$(mktemp -d "$top/build/demo/server.XXXXXX")
trap 'rm -rf "$work"' EXIT
# All that runs and reads the server folder goes behind the wall
# (tools/sandbox-run.sh) whenever it can be raised: the machine read-only, the
# server folder writable; root neither runs nor reads what the runs left there.
if tools/sandbox-run.sh --check > /dev/null 2>&1; then
    tools/sandbox-run.sh "$work" bash "$top/demo.sh" --show "$work"
else
    show "$work"
fi
