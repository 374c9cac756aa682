// The host's fixed paths used by the flash-store client, and the policy that
// keeps the HAL daemon away from the flash partitions while a client exists.
#include "HostPaths.h"
#include "kavl.h"

#include <unistd.h>

const char* const ESXRel = hostpath::VMWARE_RELEASE;
const char* const RedHatRel = hostpath::REDHAT_RELEASE;
const char* const NewWMXRel = hostpath::NEW_WMX_VERSION;
const char* const SuseRel = hostpath::SUSE_RELEASE;
const char* const ZRTRel = hostpath::ZRT_VERSION;
const char* const WMXRel = hostpath::WMX_VERSION;
const char* const RHatPartDir = hostpath::MOUNT_ROOT;
const char* const StatSecTrvDev = hostpath::SECTRV_DEV_PREFIX;
const char* const RHatFdiDir = hostpath::HAL_FDI_DIR;
const char* const HalDaemonScript = hostpath::HAL_INIT_SCRIPT;
// Neither file name has a folder, so the cp in CopyFile looks for it in the directory the command
// runs in.
const char* const FdiFileRhel4 = "10-ignore-secupd-rhel4.fdi";
const char* const FdiFile = "10-ignore-secupd.fdi";

namespace {

const char* const RedHat4PolicyDir = "95userpolicy/";
const char* const ThirdPartyPolicyDir = "policy/20thirdparty/";
// CopyFile adds the slash this form lacks; udevhalUninstall builds its path from the form with the
// slash.
const char* const ThirdPartyInstallDir = "policy/20thirdparty";

// thirdPartyAndLinks installs just as thirdParty does; the difference shows on uninstall, which
// also removes the device links.
enum class Policy { none, rhel4, thirdParty, thirdPartyAndLinks };

// An unlisted system gets Policy::none: udevhalInstall then returns false, while udevhalUninstall
// has nothing to remove and returns true.
Policy policyOf(int osType)
{
    switch (osType) {
    case REDHAT4:
        return Policy::rhel4;
    case REDHAT5:
    case ESX4:
    case REDHAT6:
        return Policy::thirdPartyAndLinks;
    case SUSE10:
    case XENSERVER:
    case SUSE11:
        return Policy::thirdParty;
    default:
        return Policy::none;
    }
}

// Only a shell that cannot be started counts as failure.
bool shellRan(const std::string& command)
{
    return host().runCommand(command) != -1;
}

}  // namespace

// Asks the init script for its status and searches the reply; a script that is missing or not
// executable counts as not running.
bool secureTarvo::IsHalDaemonRunning()
{
    KAVL_DBG("Inside secureTarvo::IsHalDaemonRunning");
    if (::access(host().path(HalDaemonScript).c_str(), X_OK) != 0)
        return false;
    std::string output;
    if (!host().readCommand(std::string(HalDaemonScript) + " status", 1024, output))
        return false;
    std::size_t nul = output.find('\0');
    if (nul != std::string::npos)
        output.resize(nul);
    bool running = !output.empty() && output.find("running") != std::string::npos;
    if (running)
        KAVL_DBG("haldaemon is running");
    return running;
}

// True means that the shell was started, not that the daemon came up: the script's exit status is
// not looked at and its output is discarded.
bool secureTarvo::StartHalDaemon()
{
    if (!shellRan(std::string(HalDaemonScript) + " start > /dev/null 2>&1")) {
        KAVL_DBG("failed to start the haldaemon");
        return false;
    }
    KAVL_DBG("started haldaemon");
    return true;
}

bool secureTarvo::StopHalDaemon()
{
    if (!shellRan(std::string(HalDaemonScript) + " stop > /dev/null 2>&1")) {
        KAVL_DBG("failed to stop the haldaemon");
        return false;
    }
    KAVL_DBG("stopped haldaemon");
    return true;
}

// source must end in a blank, because it is joined to the target without a separator. In the chmod
// command the same blank ends the line and does no harm.
bool secureTarvo::CopyFile(const std::string& source, const std::string& targetDir)
{
    // The copy target ends in a slash: a missing policy folder makes the copy
    // fail instead of becoming a file of that name.
    std::string copyTarget = targetDir;
    if (copyTarget.empty() || copyTarget.back() != '/')
        copyTarget += '/';
    std::string copy = "cp -rf " + source + copyTarget + " > /dev/null 2>&1";
    bool ran = shellRan(copy);
    KAVL_DBG(copy);
    if (!ran) {
        KAVL_DBG("CopyFile fdi file failed");
        return false;
    }
    // A targetDir that ends in a slash, as for rhel4, gives a double slash here, which the system
    // reads as one.
    std::string permissions = "chmod 755 " + targetDir + "/" + source;
    ran = shellRan(permissions);
    KAVL_DBG(permissions);
    if (!ran) {
        KAVL_DBG("Change file permission to 755");
        return false;
    }
    return true;
}

// The daemon is restarted after the copy, so that it comes up with the policy file in place.
// Without a policy or a started copy, the daemon is left alone and the result is false.
bool secureTarvo::udevhalInstall()
{
    bool result = false;
    bool copied = false;
    switch (policyOf(m_osType)) {
    case Policy::rhel4:
        copied = CopyFile(std::string(FdiFileRhel4) + " ", std::string(RHatFdiDir) + RedHat4PolicyDir);
        break;
    case Policy::thirdParty:
    case Policy::thirdPartyAndLinks:
        copied = CopyFile(std::string(FdiFile) + " ", std::string(RHatFdiDir) + ThirdPartyInstallDir);
        break;
    case Policy::none:
        break;
    }
    if (copied && StopHalDaemon())
        result = StartHalDaemon();
    KAVL_DBG(result ? "Udev and Hal successfully Installed" : "Udev and Hal Installation failed");
    return result;
}

bool secureTarvo::udevhalUninstall()
{
    Policy policy = policyOf(m_osType);
    if (policy != Policy::none) {
        std::string file = policy == Policy::rhel4 ? std::string(RHatFdiDir) + RedHat4PolicyDir + FdiFileRhel4
                                                   : std::string(RHatFdiDir) + ThirdPartyPolicyDir + FdiFile;
        if (!shellRan("rm -rf " + file + " > /dev/null 2>&1")) {
            KAVL_DBG("removing fdi file failed");
            return false;
        }
        // A failed stop does not end the removal. The daemon is started again just when
        // m_halWasRunning is set.
        StopHalDaemon();
        if (m_halWasRunning)
            StartHalDaemon();
        if (policy == Policy::thirdPartyAndLinks) {
            KAVL_DBG("removing link ");
            // The star stands outside quotes so that the shell expands it to the names that begin
            // with the prefix; with -f, finding none is no error.
            if (!shellRan("rm -f " + std::string(StatSecTrvDev) + "* > /dev/null 2>&1")) {
                KAVL_DBG("removing link failed");
                return false;
            }
        }
    }
    KAVL_DBG("Udev and Hal successfully Uninstalled");
    return true;
}
