// The host's own texts, on any bytes: the operating system's release and
// version files as both detectors read them (the storage adapter's and the
// flash-store client's), the kernel release that "uname -r > tempfile" leaves
// for the disk family's host check, and the /proc/scsi/scsi lines from which
// the flash-store client picks the SCSI address of a detached partition on
// ESX. The two detectors must agree, the host check must give a status of
// its own and leave the working folder clean, and the address must reach the
// shell as four numbers and nothing else.
//
// Input: a byte choosing the text (0: release files, 1: kernel release,
// 2: /proc/scsi/scsi); for the release files a byte of which files exist and
// then their contents as length-prefixed parts, in the order ESX, Red Hat,
// SUSE, /VERSION, /VER_INFO, /zrt-version; for the kernel release a byte
// (odd: uname fails) and the text; for /proc/scsi/scsi the text.
#include "FuzzEngine.h"
#include "FuzzTarget.h"
#include "HostPaths.h"
#include "SASHDD/SASHardDriveZEBDevice.h"
#include "ZEBStoreLibTalker.h"
#include "kavl.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <unistd.h>

namespace {

const char* const kReleaseFiles[6] = {hostpath::VMWARE_RELEASE, hostpath::REDHAT_RELEASE, hostpath::SUSE_RELEASE,
                                      hostpath::ZRT_VERSION,    hostpath::WMX_VERSION,    hostpath::NEW_WMX_VERSION};

// What the files hold now, so that only a change is written. None exists
// at first.
struct ReleaseFiles {
    ReleaseFiles()
    {
        for (const char* file : kReleaseFiles)
            FuzzHost::instance().removeHostFile(file);
    }
    bool present[6] = {false, false, false, false, false, false};
    std::size_t digest[6] = {0, 0, 0, 0, 0, 0};   // of the text: nothing of a run is kept
};

ReleaseFiles& files()
{
    static ReleaseFiles* known = new ReleaseFiles;
    return *known;
}

void setReleaseFile(int index, bool present, const std::string& text)
{
    FuzzHost& host = FuzzHost::instance();
    ReleaseFiles& known = files();
    const std::size_t digest = std::hash<std::string>()(text);
    if (present == known.present[index] && (!present || digest == known.digest[index]))
        return;
    if (present)
        host.writeHostFile(kReleaseFiles[index], text);
    else
        host.removeHostFile(kReleaseFiles[index]);
    known.present[index] = present;
    known.digest[index] = digest;
}

void checkReleaseFiles(fuzzengine::InputReader& input)
{
    const U8 present = input.byte();
    for (int i = 0; i < 6; ++i) {
        const std::string text = input.part();
        setReleaseFile(i, (present >> i & 1) != 0, text);
    }
    ZEBStoreLibTalker talker;
    if (talker.getLinuxOSCode() < -1 || talker.getLinuxOSCode() > 10)
        std::abort();
    // Without the hardware-access library the client only detects the host.
    secureTarvo client;
    client.getLinuxOSVer();
    if (client.osType() != talker.getLinuxOSCode())
        std::abort();   // one table of rules serves both
}

// The kernel release the next uname writes, and whether it succeeds.
std::string g_release;
bool g_unameFails = false;
std::vector<std::string> g_removals;

int answerHostCheck(const std::string& command, std::string& output)
{
    if (command == "uname -r > tempfile") {
        FuzzHost::instance().writeWorkFile("tempfile", g_release);
        return g_unameFails ? 1 << 8 : 0;
    }
    if (command.compare(0, 16, "echo \"scsi remov") == 0)
        g_removals.push_back(command);
    return fuzzengine::answerEngineCommand(command, output);
}

void checkKernelRelease(fuzzengine::InputReader& input)
{
    g_unameFails = (input.byte() & 1) != 0;
    g_release = input.rest();
    SASHardDriveZEBDevice disks(fuzzengine::talker());
    const int status = disks.checkFamilySystemDep();
    if (status != 0 && status != 29 && status != 30)
        std::abort();
    if ((status == 30) != disks.isAbortError())
        std::abort();   // only an old service console kernel stops every update
    if (::access("tempfile", F_OK) == 0)
        std::abort();   // the host check leaves no file behind
    if (status == 30) {
        const std::string text = g_release.substr(0, 80).c_str();
        if (text.find("vmnix") == std::string::npos && text.find("ESX") == std::string::npos)
            std::abort();   // refused as a service console that is none
    }
    std::string().swap(g_release);
}

// A controller that does every flash-store request at once, with one
// partition, TRV022: enough for a session and the detach of every partition.
unsigned short healthyController(VorIPMICmdIoctlReq* request, VorIPMICmdIoctlReq*)
{
    request->status = 0;
    request->data[2] = TARVO_SUCCESS;
    if (request->data[1] == GETTARVOTYPE || request->data[1] == GETTARVOACCESSSTATE) {
        request->data[3] = 0;
    } else if (request->data[1] == TARVO_IPMI_OEM_CMD && request->data[2] == BEGINTARVOSESS) {
        request->data[3] = 0x34;
        request->data[4] = 0x12;
    }
    return 1;
}

std::string g_procScsi;

int answerEsx(const std::string& command, std::string& output)
{
    if (command.find(hostpath::PROC_SCSI) != std::string::npos && command.compare(0, 8, "/bin/cat") == 0) {
        output = g_procScsi;
        return 0;
    }
    if (command.find("vmware-usbarbitrator") != std::string::npos)
        return 1 << 8;   // the arbitrator does not run
    return answerHostCheck(command, output);
}

bool isNumber(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

void checkProcScsi(fuzzengine::InputReader& input)
{
    g_procScsi = input.rest();
    setReleaseFile(0, true, "VMware ESX Server 3 (Dali)\n");
    FuzzHost& host = FuzzHost::instance();
    static const bool registered = [&host] {
        host.addLibrary(KvipmLibraryName, {{KvipmEntryPoint, reinterpret_cast<void*>(&healthyController)}});
        return true;
    }();
    (void)registered;
    host.commands = answerEsx;
    VELXAlreadyInstalled = 0;
    {
        secureTarvo client;
        if (client.osType() != ESX)
            std::abort();
        // The set-up detaches every partition; on ESX that removes the SCSI
        // entries the detached disks leave behind.
        if (client.m_initOk)
            client.secureTarvoInit();
    }
    host.commands = answerHostCheck;
    const std::string prefix = "echo \"scsi remove-single-entry ";
    const std::string suffix = std::string("\" > ") + hostpath::PROC_SCSI;
    for (const std::string& command : g_removals) {
        if (command.compare(0, prefix.size(), prefix) != 0 || command.size() < prefix.size() + suffix.size()
            || command.compare(command.size() - suffix.size(), suffix.size(), suffix) != 0)
            std::abort();
        std::string fields = command.substr(prefix.size(), command.size() - prefix.size() - suffix.size());
        int count = 0;
        std::size_t at = 0;
        while (at <= fields.size()) {
            std::size_t blank = fields.find(' ', at);
            std::string field = fields.substr(at, blank == std::string::npos ? std::string::npos : blank - at);
            if (!isNumber(field))
                std::abort();   // only numbers reach the shell
            ++count;
            if (blank == std::string::npos)
                break;
            at = blank + 1;
        }
        if (count != 4)
            std::abort();
    }
    std::vector<std::string>().swap(g_removals);
    std::string().swap(g_procScsi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzengine::EngineRun run;
    static const bool prepared = [] {
        FuzzHost::instance().commands = answerHostCheck;
        return true;
    }();
    (void)prepared;
    fuzzengine::InputReader input(data, size);
    switch (input.byte() % 3) {
    case 0:
        checkReleaseFiles(input);
        break;
    case 1:
        checkKernelRelease(input);
        break;
    default:
        checkProcScsi(input);
        break;
    }
    return 0;
}

namespace {

std::string releaseSeed(U8 present, const std::vector<std::string>& texts)
{
    std::string seed{'\0', static_cast<char>(present)};
    for (std::size_t i = 0; i < 6; ++i)
        seed += fuzzengine::partOf(i < texts.size() ? texts[i] : "");
    return seed;
}

}  // namespace

std::vector<std::string> fuzzSeeds()
{
    std::vector<std::string> seeds;
    // Release files of each host.
    seeds.push_back(releaseSeed(0x01, {"VMware ESX Server 3 (Dali)\n"}));
    seeds.push_back(releaseSeed(0x01, {"VMware ESX 4.0 (Kandinsky)\n"}));
    seeds.push_back(releaseSeed(0x03, {"VMware Server\n", "Red Hat Enterprise Linux AS release 4 (Nahant Update 5)\n"}));
    seeds.push_back(releaseSeed(0x02, {"", "Red Hat Enterprise Linux Server release 6.0 (Santiago)\n"}));
    seeds.push_back(releaseSeed(0x22, {"", "XenServer release 5.6.0\n", "", "", "", "ZRT_MAJOR_VERSION=2\n"}));
    seeds.push_back(releaseSeed(0x22, {"", "Embedded\n", "", "", "", "ZRT_MINOR_VERSION=1\nZRT_MAJOR_VERSION=2\n"}));
    seeds.push_back(releaseSeed(0x04, {"", "", "SUSE Linux Enterprise Server 10 (i586)\nVERSION = 10\n"}));
    seeds.push_back(releaseSeed(0x04, {"", "", "SUSE Linux Enterprise Server 11 (i586)\n"}));
    seeds.push_back(releaseSeed(0x08, {"", "", "", "ZRT_MAJOR_VERSION=1\n"}));
    seeds.push_back(releaseSeed(0x10, {"", "", "", "", "WMX_MAJOR_VERSION=1\n"}));
    seeds.push_back(releaseSeed(0x02, {"", std::string(1500, 'R') + "Red Hat release 5\n"}));
    seeds.push_back(releaseSeed(0x00, {}));
    // Kernel releases: a Red Hat kernel, old and new service consoles.
    for (const char* release : {"2.6.18-92.el5\n", "2.6.18-53.ELvmnix\n", "2.6.18-92.1.10.ELvmnix\n",
                                "2.6.9-ESX-4\n", "ESX\n", ""}) {
        seeds.push_back(std::string("\x01\x00", 2) + release);
    }
    seeds.push_back(std::string("\x01\x01", 2) + "2.6.18-53.ELvmnix\n");
    // /proc/scsi/scsi: the line before the partition's, as sed picks it.
    seeds.push_back(std::string("\x02") + "Host: scsi2 Channel: 00 Id: 00 Lun: 00\n");
    seeds.push_back(std::string("\x02") + "Host: scsi123 Channel: 1 Id: 15 Lun: 7\n");
    seeds.push_back(std::string("\x02") + "Host: scsi2;reboot Channel: 00 Id: 00 Lun: 00\n");
    seeds.push_back(std::string("\x02") + "Attached devices:\n");
    seeds.emplace_back("");
    return seeds;
}
