// Host OS detection, and finding, mounting and unmounting the attached flash
// partitions on the host; the journal request list, the journal query and the
// dependency check with its two raw queries of the controller firmware.
#include "HostPaths.h"
#include "JvlExchange.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The debug line of each rule of the host OS table that applies.
const char* hostOsText(HostOsRow row)
{
    switch (row) {
    case HostOsRow::Esx3: return "getLinuxOSVer: ESX 3 Found";
    case HostOsRow::Esx4: return "getLinuxOSVer: ESX 4 Found";
    case HostOsRow::EsxOther: return "getLinuxOSVer: Unrecognized VMWare Found";
    case HostOsRow::RedHat4: return "getLinuxOSVer REDHAT 4 found";
    case HostOsRow::RedHat5: return "getLinuxOSVer REDHAT 5 found";
    case HostOsRow::RedHat6: return "getLinuxOSVer REDHAT 6 found";
    case HostOsRow::RedHatOther: return "getLinuxOSVer: Unrecognized Redhat Found";
    case HostOsRow::XenServer: return "getLinuxOSVer Xenserver found";
    case HostOsRow::VreNew: return "getLinuxOSVer: NEW VRE(WMX) Found";
    case HostOsRow::Suse9: return "getLinuxOSVer: SLES 9 Found";
    case HostOsRow::Suse10: return "getLinuxOSVer: SLES 10 Found";
    case HostOsRow::Suse11: return "getLinuxOSVer: SLES 11 Found";
    case HostOsRow::SuseOther: return "getLinuxOSVer: Unrecognized SLES Found";
    case HostOsRow::VreZrt: return "getLinuxOSVer: VRE(ZRT) Found";
    case HostOsRow::VreWmx: return "getLinuxOSVer: VRE(WMX) Found";
    }
    return "";
}

// Letters, digits, '_' and '-': one plain path component.
bool isPlainName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
            return false;
    }
    return true;
}

// A device found by its label counts only when it lies on a flash-store disk:
// another disk (a USB key) may carry a copy of the label.
bool isFlashStoreDevice(const std::string& device)
{
    std::string prefix = hostpath::DEV_ROOT;
    if (device.compare(0, prefix.size(), prefix) != 0)
        return false;
    std::string name = device.substr(prefix.size());
    if (!isPlainName(name))
        return false;
    std::string disk = name;
    while (!disk.empty() && std::isdigit(static_cast<unsigned char>(disk.back())))
        disk.pop_back();
    if (disk.empty())
        return false;
    std::string model = std::string(hostpath::SYS_BLOCK) + disk + "/device/model";
    return hostFileExists(model.c_str()) && hostFileFirstLineHas(model.c_str(), "JVDRIVE");
}

bool privateOwner(const struct stat& info)
{
    return !S_ISLNK(info.st_mode) && S_ISDIR(info.st_mode) && info.st_uid == host().effectiveUserId();
}

}  // namespace

bool secureTarvo::getLinuxOSVer()
{
    if (m_osType != -1) {
        KAVL_DBG("getLinuxOSVer OS Version previously set");
        return true;
    }
    if (host().setUserId(0) != 0) {
        KAVL_DBG("getLinuxOSVer:user is not root");
        return false;
    }
    bool decided = false;
    const std::int32_t code = detectHostOs([&decided](HostOsRow row) {
        decided = row != HostOsRow::EsxOther;
        KAVL_DBG(hostOsText(row));
    });
    if (code != HOSTOS_UNKNOWN) {
        m_osType = code;
        return true;
    }
    // A Red Hat or SUSE release that names no known version has said so
    // already; only a host that no file told anything of is unsupported.
    if (!decided) {
        storeErrorInfo(KAVL_UNSUPPORTEDOS);
        KAVL_DBG("getLinuxOSVer: Unsupported OS");
    }
    return false;
}

// A failed command gives the same empty string as one without output, so callers need only one
// test for nothing found.
std::string executeCmd(const std::string& command)
{
    KAVL_DBG(command);
    std::string output;
    if (!host().readCommand(command, 512, output)) {
        KAVL_DBG("executeCmd : popen failed");
        output.clear();
    }
    std::size_t nul = output.find('\0');
    if (nul != std::string::npos)
        output.resize(nul);
    KAVL_DBG(output);
    return output;
}

bool IsDeviceAvailable(const std::string& label, const std::string& device)
{
    // Asked with -t: a bare LABEL= word would be taken for a device name and
    // blkid would answer for the device whatever its label.
    std::string output = executeCmd(" blkid -c /dev/null -t LABEL=\"" + label + "\" " + device);
    if (output.empty())
        return false;
    KAVL_DBG(output);
    return true;
}

// Polls up to 60 rounds with 5 seconds after each, about five minutes, and returns an empty string
// if nothing turns up. Each round tries the label first. If that fails, it takes the last JVDRIVE
// disk from the models and asks blkid whether that device carries the label. partition matters
// only there: it adds the 1 that turns sdb into sdb1.
std::string getDevicePath(const std::string& label, bool partition)
{
    if (label.empty()) {
        KAVL_DBG("getDevicePath: Volume name is empty ");
        return "";
    }
    // With -c /dev/null blkid reads the devices rather than its cache, which could name a disk
    // that is gone.
    std::string labelSearch = "blkid -c /dev/null -t LABEL=\"" + label + "\"";
    KAVL_DBG(labelSearch);
    std::string modelSearch = std::string("grep -r JVDRIVE ") + hostpath::SCSI_DISK_MODELS + " | tail -1";
    for (int round = 0; round < 60; ++round) {
        std::string found = executeCmd(labelSearch);
        if (!found.empty()) {
            std::string device = found.substr(0, found.find(':'));
            if (!device.empty()) {
                if (isFlashStoreDevice(device)) {
                    KAVL_DBG(device);
                    return device;
                }
                KAVL_DBG(device + " is not on a JVDRIVE disk");
            }
        }
        std::string model = executeCmd(modelSearch);
        // The length test comes first because the name starts at position 11: with the next slash
        // at 14, substr(11, 3) gives a name such as sdb.
        std::size_t slash = model.size() > 11 ? model.find('/', 11) : std::string::npos;
        if (!model.empty() && slash != std::string::npos) {
            std::string name = model.substr(11, slash - 11);
            // The name goes into a shell command next, so anything but a plain name is dropped.
            if (isPlainName(name)) {
                std::string candidate = hostpath::DEV_ROOT + name + (partition ? "1" : "");
                KAVL_DBG(candidate);
                if (IsDeviceAvailable(label, candidate))
                    return candidate;
            }
        }
        KAVL_DBG("Trying to find device ");
        cm_sleep(5);
    }
    return "";
}

void secureTarvo::flushCaches(bool both)
{
    // sync goes first because the kernel drops clean pages only; unwritten ones would stay cached.
    host().runCommand("sync");
    host().runCommand(std::string("echo 0 >> ") + hostpath::DROP_CACHES);
    if (both)
        host().runCommand(std::string("echo 1 >> ") + hostpath::DROP_CACHES);
}

// Mounts the partition with this label on RHatPartDir plus label and returns whether that worked.
// If the link or the mount fails, the directory is removed again, and after a failed mount the
// link as well.
bool secureTarvo::mountPartition(const std::string& label, bool partition, bool readWrite, const char* mountedText)
{
    std::string link = StatSecTrvDev + label;
    std::string dir = RHatPartDir + label;
    std::string device = getDevicePath(label, partition);
    if (device.empty()) {
        KAVL_DBG("Correct Volume Label not found.  Partition Not Mounted");
        return false;
    }
    // /tmp is world-writable: the mount directory must not be someone
    // else's, a link, or writable by others.
    struct stat info {};
    std::string hostDir = host().path(dir);
    if (::lstat(hostDir.c_str(), &info) == 0 && (!privateOwner(info) || (info.st_mode & (S_IWGRP | S_IWOTH)))) {
        KAVL_DBG("Mount directory " + dir + " is not a private directory");
        KAVL_DBG("mkdir failed");
        return false;
    }
    // mkdir -p also succeeds on a directory, or a link to one, that was there already. Its exit
    // status says nothing about the owner, so lstat looks again.
    if (host().runCommand("mkdir -p " + dir) != 0 || ::lstat(hostDir.c_str(), &info) != 0 || !privateOwner(info)) {
        KAVL_DBG("mkdir failed");
        return false;
    }
    if (host().runCommand("ln -sf " + device + " " + link) != 0) {
        KAVL_DBG("Link creation failed");
        // rmdir: never delete what may lie below the directory.
        host().runCommand("rmdir " + dir);
        return false;
    }
    if (m_osType != ESX)
        flushCaches(true);
    // nosuid, nodev and noexec keep set-user-id bits, device nodes and programs on the partition
    // from taking effect on the host.
    std::string mount = std::string("mount -t vfat -oshortname=mixed,") + (readWrite ? "rw" : "ro")
                        + ",nosuid,nodev,noexec " + link + " " + dir;
    KAVL_DBG("Mounting partition " + link + " on " + dir);
    KAVL_DBG(mount);
    bool mounted = false;
    // Sleeps before each try, so even a mount that works at once takes a second, and one that
    // keeps failing takes at least a minute.
    for (int attempt = 0; attempt < 60 && !mounted; ++attempt) {
        cm_sleep(1);
        mounted = host().runCommand(mount) == 0;
        if (!mounted)
            KAVL_DBG("Mount Failed. Re-trying");
    }
    if (mounted) {
        KAVL_DBG(mountedText);
        // Keeps the link, not the directory; unmountPartition empties it.
        m_curPartition = link;
        return true;
    }
    KAVL_DBG("mount failed");
    if (m_osType != ESX)
        flushCaches(false);
    host().runCommand("rmdir " + dir);
    host().runCommand("rm -f " + link);
    return false;
}

// Static partitions are mounted read-only; the first flag asks for partition 1 of the disk (sdb1,
// not sdb) when the label search finds nothing.
bool secureTarvo::mountStatPartition(std::string label)
{
    return mountPartition(label, true, false, "Partition Mounted");
}

// The dynamic partition is mounted read-write, and the search by model looks for it on the whole
// disk, without a partition number.
bool secureTarvo::mountDynPartition()
{
    return mountPartition(dynDriveName, false, true, "Dynamic Partition Mounted");
}

bool secureTarvo::unmountPartition(const std::string& label, const char* entryText, const char* doneText)
{
    KAVL_DBG(entryText);
    // The flush decision below needs m_osType; if detection fails, nothing is unmounted.
    if (!getLinuxOSVer())
        return false;
    std::string dir = RHatPartDir + label;
    host().runCommand("umount " + dir + " > /dev/null 2>&1");
    KAVL_DBG(doneText);
    // rmdir, not rm -rf: after a failed (busy) umount the directory still
    // holds the mounted partition's files.
    host().runCommand("rmdir " + dir + " > /dev/null 2>&1");
    if (m_osType != ESX)
        flushCaches(false);
    m_curPartition.clear();
    return true;
}

bool secureTarvo::unmountStatPartition(std::string label)
{
    return unmountPartition(label, "-- umountStatPartition Entry", "static partition umounted.");
}

bool secureTarvo::unmountDynPartition()
{
    return unmountPartition(dynDriveName, "-- umountDynPartition Entry", "dynamic partition umounted.");
}

std::vector<cfgEntry> JvlRequest;
const char* const updInvFileName = "input.xml";
const char* const curInvFileName = "output.xml";

namespace {

// Version thresholds of the dependency-check service, by server kind.
constexpr uint8_t MonolithicMajor = 1, MonolithicMinor = 30;
constexpr uint8_t ModularMajor = 2, ModularMinor = 20;

// The minor number counts only when the majors are equal: against 2.20, 3.0 passes and 2.10 does
// not.
bool atLeast(uint8_t major, uint8_t minor, uint8_t wantMajor, uint8_t wantMinor)
{
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
}

}  // namespace

// A query or check that failed after its checks: the drop box detached when
// it may still be attached, then deleted.
void secureTarvo::cleanUpJvlQuery(uint16_t mask, uint8_t code)
{
    if (code == KAVL_NODYNPRESENT || code == KAVL_NOFILEFOUND || code == KAVL_READWRITEERR) {
        if (!DetachPartition(0, mask, 0))
            KAVL_DBG("DetachPartition Failed.");
    }
    if (!DeleteDropBox())
        KAVL_DBG("DeleteDropBox Failed.");
}

bool secureTarvo::QueryJVL(std::stringstream& out, exmlMode mode)
{
    uint16_t mask = tarvoPartInfo[dynPartSlot].mask;
    auto cleanUp = [&](uint8_t code) { cleanUpJvlQuery(mask, code); };
    return kavlGuard(*this, KAVL_OPERATION().first("QueryJVL failed"), false, [&] {
        if (!IsSessionActive()) {
            KAVL_DBG("QueryJVL called with NO active session");
            throw KAVL_NOTARVOSESS;
        }
        if (mode != jvl_query_current_records && mode != jvl_query_history_records && mode != jvl_query_event_records) {
            KAVL_DBG("Invalid update JVL request.");
            throw KAVL_INVJVLREQ;
        }
        std::string request = fillJvlRequest(mode, "Update.xml", "Output.xml", "");

        JvlExchange how;
        how.name = "QueryJVL";
        how.size = 1048576;
        how.sizeSmallLine = "PartitionSize obtained is < ONE MEG";
        how.digestBeforeAttach = true;
        how.logDigestBeforeAttach = true;
        how.queryLines = true;
        how.readAnswer = [this, &out](uint16_t answerMask) {
            out << readJvlAnswer(answerMask, "Output.xml file does NOT exist");
            KAVL_DBG("Contents of Output.xml" + out.str());
            detachJvlAnswer(answerMask);
        };
        how.deleteOkLine = "Delete Drop Box succeeded.";
        how.deleteFailLine = "Delete Drop Box Failed.";
        if (!runJvlExchange(how, request, mask))
            return false;
        KAVL_DBG("QueryJVL succeeded");
        return true;
    }, cleanUp);
}

// Returns 1 for monolithic, 0 for modular and -1 if the request failed. isDepCheckSupported tests
// for non-zero, so a failed request counts as monolithic and gets the 1.30 threshold.
int secureTarvo::isMonolithic()
{
    VorIPMICmdIoctlReq block;
    std::memset(&block, 0, sizeof block);
    if (!directIPMIRequest(block, TARVO_NETFUN_LUN, SYSTEMKIND_CMD, SYSTEMKIND_REQLEN, SYSTEMKIND_RSPLEN))
        return -1;
    if (block.data[2] != 0) {
        KAVL_DBG("Monolithic Ostrel System");
        return 1;
    }
    KAVL_DBG("Modular Ostrel System");
    return 0;
}

// Returns 1 if the version is high enough, 0 if the firmware answers with a non-zero code or is
// too old, and -1 if the version request failed. doDepCheck skips the check on 0 only; after -1 it
// still goes on.
int secureTarvo::isDepCheckSupported()
{
    VorIPMICmdIoctlReq block;
    std::memset(&block, 0, sizeof block);
    // data[2] has two uses: it goes out as a request byte and comes back as the return code tested
    // below.
    block.data[2] = 0x01;
    if (!directIPMIRequest(block, TARVO_NETFUN_LUN, BMCFWVERSION_CMD, BMCFWVERSION_REQLEN, BMCFWVERSION_RSPLEN))
        return -1;
    if (block.data[2] != 0)
        return 0;
    KAVL_DBG("Return Code 0");
    uint8_t major = block.data[3];
    uint8_t minor = block.data[4];
    // The firmware version is compared as a whole: 2.10 is above 1.30.
    bool supported = isMonolithic() != 0 ? atLeast(major, minor, MonolithicMajor, MonolithicMinor)
                                         : atLeast(major, minor, ModularMajor, ModularMinor);
    return supported ? 1 : 0;
}

int secureTarvo::doDepCheck(std::stringstream& answer, exmlMode mode)
{
    // Firmware without the service counts as a passed check.
    if (isDepCheckSupported() == 0) {
        KAVL_DBG("Dependency Checking is NOT supported by the Ostrel FW.  Reporting success");
        return 1;
    }
    KAVL_DBG("Dependency Checking is supported by the Ostrel FW");
    uint16_t mask = tarvoPartInfo[dynPartSlot].mask;
    auto cleanUp = [&](uint8_t code) { cleanUpJvlQuery(mask, code); };
    return kavlGuard(*this, KAVL_OPERATION().first("doDepCheck failed"), 0, [&] {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (mode != jvl_query_dependency) {
            KAVL_DBG("doDepCheck called with incorrect queryType");
            throw KAVL_INVALID_QUERY;
        }
        if (!IsSessionActive()) {
            KAVL_DBG("doDepCheck called with NO active session");
            throw KAVL_NOTARVOSESS;
        }
        std::string request = fillJvlRequest(mode, updFileName, curInvFileName, "");

        std::string reply;
        JvlExchange how;
        how.name = "doDepCheck";
        how.size = 1048576;
        how.sizeSmallLine = "PartitionSize obtained is < ONE MEG";
        how.digestBeforeAttach = true;
        how.syncAfterEachFile = false;
        how.copyData = [](const std::string& mountDir) {
            if (doCopy(mountDir, "package.xml", "package.xml", filecopy) < 0) {
                KAVL_DBG("doCopy failed");
                throw KAVL_INTERROR;
            }
        };
        how.readAnswer = [this, &reply](uint16_t answerMask) {
            reply = readJvlAnswer(answerMask, "output.xml file does NOT exist");
            KAVL_DBG("Contents of output.xml" + reply);
            detachJvlAnswer(answerMask);
        };
        how.deleteFailLine = "Delete Drop Box Failed.";
        if (!runJvlExchange(how, request, mask))
            return 0;
        KAVL_DBG("doDepCheck succeeded");

        // The verdict is the controller's: a plain substring search.
        if (reply.find("<status>0</status>") != std::string::npos) {
            KAVL_DBG("Dependency Check successful");
            return 1;
        }
        KAVL_DBG("Dependency Check failed");
        std::size_t declarationEnd = reply.find("?>");
        std::string body = declarationEnd == std::string::npos ? reply : reply.substr(declarationEnd + 2);
        KAVL_DBG(body);
        answer << body;
        return 0;
    }, cleanUp);
}
