#!/bin/sh
# Test fixture for the package script that ships beside the storage libraries:
# installs the utilities package unless it is installed already, and leaves
# ./rpm_rc behind exactly when it was. Tests copy it into their sandbox.
# The simulated host's sandbox: never /, nor the fake tools' own folder.
root=$SASZEBIE_SIM_ROOT
[ -d "$root" ] && [ "$(cd -P -- "$root" && pwd)" != / ] && [ ! -f "$root/lib/simtools.sh" ] \
    || { echo "${0##*/}: no simulated host (SASZEBIE_SIM_ROOT)" >&2; exit 2; }
echo "doRPM.sh ran" >> "$root/simtools.log"
if rpm -q kolvadm-storelib-sysfs > /dev/null 2>&1; then
    echo 0 > ./rpm_rc
else
    rpm -i kolvadm-storelib-sysfs.i386.rpm > /dev/null 2>&1
fi
exit 0
