// The hardware-access library: finding, installing, binding and unloading it,
// the request function, the older sender and the controller cold reset.
#include "kavl.h"

#include "HostPaths.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The request block shared by the session calls. The answer overwrites the request in place, so
// callers must read what they need before the next request goes out.
VorIPMICmdIoctlReq IPMIReqBuf;
VorIPMICmdIoctlReq PollReqBuf;
// The library handle and the entry point inside it belong together: InstallIPMI sets them and
// FreeIPMILibrary clears both, as the pointer is useless once the library is unloaded.
void* kvipmiLib = nullptr;
KVIPMCommandFn pfnCommand = nullptr;
// Set to 1 when InstallIPMI finds the library without running the installer; UnInstallIPMI then
// leaves the installation in place.
uint8_t VELXAlreadyInstalled = 0;
char currentpath[512];
uint8_t u8ChangePath = 0;

const char* const KvipmLibraryName = "libkvipm.so.5";
const char* const Kvipm32LibraryName = "libkvipm32.so";
const char* const KvipmEntryPoint = "KVIPMCommand";
const char* const VelxInstaller = "zebwexelinstall.sh";

namespace {

// Fails when the path and its terminator need more than 256 bytes; the install and uninstall
// callers then return 3.
bool workingDirectory(std::string& cwd)
{
    char buffer[256];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return false;
    cwd = buffer;
    return true;
}

// The installer by its absolute path; the folder goes to the shell as one
// quoted word whatever it holds.
std::string installerCommand(const std::string& cwd, const char* action)
{
    return shellQuote(cwd) + "/./" + VelxInstaller + " " + action;
}

void* openLibrary(const std::string& file)
{
    // RTLD_NOW resolves the library's functions at load time, so one with missing symbols fails
    // here and not in the middle of a request.
    return host().loadLibrary(file, RTLD_NOW);
}

const char* completionText(uint8_t code)
{
    // Indexed by completion code, so the order must match the TARVO_ values, and a new text needs
    // the bound below raised with it.
    static const char* const texts[] = {
        "OSTREL returned SUCCESS\n",
        "OSTREL returned FAILURE\n",
        "OSTREL returned PENDING\n",
        "OSTREL returned INVALID\n",
        "OSTREL returned OVERFLOW\n",
        "OSTREL returned TARVO_DISABLED\n",
        "OSTREL returned TARVO_BMAP_IMAGE_INVALID\n",
        "OSTREL returned TARVO_SESSION_IN_PROGRESS\n",
        "OSTREL returned TARVO_PARTITIONS_ATTACHED\n",
    };
    return code <= TARVO_PARTITIONS_ATTACHED ? texts[code] : nullptr;
}

// Carries the block to the library; false when there is no entry point or the
// library did not carry out the call. Nothing goes out with lengths beyond the
// data area.
bool sendBlock(VorIPMICmdIoctlReq* block)
{
    // pfnCommand stays null until InstallIPMI has bound it, so requests before that end here.
    if (pfnCommand == nullptr || block->reqLen > IPMI_DATASIZE || block->rspLen > IPMI_DATASIZE) {
        KAVL_DBG("KVIPMCommand ERROR\n");
        return false;
    }
    // The entry point returns 0 for failure. The same block serves as input and output.
    if (pfnCommand(block, block) == 0) {
        KAVL_DBG("KVIPMCommand ERROR\n");
        return false;
    }
    return true;
}

void fillCommon(VorIPMICmdIoctlReq* block, unsigned short reqLen, unsigned short rspLen)
{
    block->reqType = IPMI_REQTYPE;
    block->rsSlaveAddr = TARVO_BMC_ADD;
    block->rsLun = 0;
    block->reqLen = reqLen;
    block->rspLen = rspLen;
}

}  // namespace

// Tries two library names through the loader's search and then the full path; only when all three
// fail does it run the installer. Returns 0 when the entry point is bound, 1 when installing,
// loading or binding failed, and 3 when the working directory or the script cannot be found.
int InstallIPMI()
{
    char fallback[256];
    std::snprintf(fallback, sizeof fallback, "%s/%s", hostpath::KVIPM_LIB_DIR, KvipmLibraryName);
    const std::string folder = hostpath::KVIPM_LIB_DIR;

    kvipmiLib = openLibrary(KvipmLibraryName);
    if (kvipmiLib)
        KAVL_DBG("libkvipm found on system");
    else
        KAVL_DBG("libkvipm NOT found on system");
    if (!kvipmiLib) {
        kvipmiLib = openLibrary(Kvipm32LibraryName);
        if (kvipmiLib)
            KAVL_DBG("libkvipm32 found on system");
        else
            KAVL_DBG("libkvipm32 NOT found on system");
    }
    if (!kvipmiLib) {
        kvipmiLib = openLibrary(host().path(fallback));
        if (kvipmiLib)
            KAVL_DBG("libkvipm found at " + folder);
        else
            KAVL_DBG("libkvipm NOT found at " + folder);
    }

    if (kvipmiLib) {
        KAVL_DBG("VELX Library found");
        VELXAlreadyInstalled = 1;
    } else {
        KAVL_DBG("libkvipm NOT found on system");
        std::string cwd;
        if (!workingDirectory(cwd)) {
            KAVL_DBG("Error! Unable to determine cwd to run zebwexelinstall.sh");
            return 3;
        }
        struct stat info {};
        if (::stat((cwd + "/" + VelxInstaller).c_str(), &info) != 0) {
            KAVL_DBG("Error! Unable to find zebwexelinstall.sh script");
            return 3;
        }
        KAVL_DBG("VELX not found, installing...");
        if (host().runCommand(installerCommand(cwd, "install")) != 0) {
            KAVL_DBG("Error! Unable to execute zebwexelinstall.sh install");
            return 1;
        }
        KAVL_DBG("zebwexelinstall.sh install successful");
        KAVL_DBG("Loading VELX library");
        // Loaded by full path, so a fresh installation need not be on the loader's search path.
        // VELXAlreadyInstalled stays 0, which lets UnInstallIPMI remove it later.
        kvipmiLib = openLibrary(host().path(fallback));
        if (!kvipmiLib) {
            KAVL_DBG("VELX NOT found at " + folder);
            return 1;
        }
        KAVL_DBG("VELX library found at " + folder);
    }

    pfnCommand = reinterpret_cast<KVIPMCommandFn>(host().findSymbol(kvipmiLib, KvipmEntryPoint));
    if (pfnCommand == nullptr) {
        KAVL_DBG("Error! Unable to bind pfnCommand");
        return 1;
    }
    return 0;
}

// Both pointers are cleared whatever the unload returns, so a second call gives -1 and sendBlock
// refuses further requests.
int FreeIPMILibrary()
{
    if (kvipmiLib == nullptr)
        return -1;
    int result = host().unloadLibrary(kvipmiLib);
    kvipmiLib = nullptr;
    pfnCommand = nullptr;
    return result;
}

// The library is unloaded before the uninstaller runs. A failed unload is only logged.
int UnInstallIPMI()
{
    if (FreeIPMILibrary() != 0)
        KAVL_DBG("Error unloading VELX Library");
    else
        KAVL_DBG("VELX library unloaded successfully");
    if (VELXAlreadyInstalled)
        return 0;
    std::string cwd;
    if (!workingDirectory(cwd)) {
        KAVL_DBG("Error! Unable to determine cwd to run wexelinstall");
        return 3;
    }
    int status = host().runCommand(installerCommand(cwd, "uninstall"));
    // The command's result is a wait status: exit code 2 arrives as 0x0200 and is returned as 2. A
    // -1 or a death by signal is passed on undecoded.
    if (status != -1 && WIFEXITED(status))
        return WEXITSTATUS(status);
    return status;
}

// Saves the working directory in currentpath before moving into ./velx; u8ChangePath becomes 1
// only once the move has worked.
int ChangeDrive()
{
    if (::getcwd(currentpath, sizeof currentpath) == nullptr)
        return 1;
    std::string target = std::string(currentpath) + "/" + "./velx";
    if (::chdir(target.c_str()) != 0) {
        if (::chdir(currentpath) != 0)
            return 1;
        return 1;
    }
    u8ChangePath = 1;
    return 0;
}

int InstallFiles(char* command)
{
    if (command == nullptr)
        return 1;
    return host().runCommand(command) == 0 ? 0 : 1;
}

// Sends one command and sorts the outcome: 0 is success, and other known completion codes are
// returned as they are. IPMIRequest also looks at data[2] afterwards and polls when it finds
// TARVO_PENDING there.
unsigned char OEMIPMIRequest(eOEMIPMIRequestType command, unsigned char subCommand, VorIPMICmdIoctlReq* block,
                             unsigned short reqLen, unsigned short rspLen)
{
    // The first three data bytes are overwritten here, so callers may place their arguments only
    // from data[3] on.
    block->data[0] = TARVO_NETFUN_LUN;
    block->data[1] = command;
    block->data[2] = subCommand;
    fillCommon(block, reqLen, rspLen);
    if (!sendBlock(block))
        return 1;

    // The library's status is judged first, because data[2] is the controller's completion code
    // only when the call got through.
    switch (block->status) {
    case 3: case 6: case 8: case 10: case 14: case 17: case 21: case 22:
        return 2;
    case -1: case 1: case 2: case 4: case 5: case 7: case 9: case 11: case 12: case 13: case 15: case 18: case 19:
        return 1;
    default:
        break;  // 0, 16, 20 and anything outside -1 to 22: the controller answered
    }

    uint8_t code = block->data[2];
    if (const char* text = completionText(code)) {
        KAVL_DBG(text);
        return code;
    }
    if (code == TARVO_INPROCESS) {
        KAVL_DBG("OSTREL is processing\n");
        // The in-process code is rewritten to TARVO_PENDING, the one value IPMIRequest tests
        // before it starts polling.
        block->data[2] = TARVO_PENDING;
        cm_sleep(2);
        return 2;
    }
    // The create and hash sub-commands answer odd codes while they still work.
    if (subCommand == CREATEDYNPART || subCommand == UPDATEHASH) {
        block->data[2] = TARVO_PENDING;
        return 2;
    }
    return 1;
}

// Unlike OEMIPMIRequest, this leaves data[2] alone, so the caller must have put the sub-command
// there. With BenchFlag set nothing is sent, and the code read back is whatever the caller left in
// that byte.
unsigned char newIPMIRequest(VorIPMICmdIoctlReq* block, unsigned short reqLen, unsigned short rspLen)
{
    block->data[0] = TARVO_NETFUN_LUN;
    block->data[1] = TARVO_IPMI_OEM_CMD;
    fillCommon(block, reqLen, rspLen);
    if (!BenchFlag && !sendBlock(block))
        return 1;
    uint8_t code = block->data[2];
    // Codes above TARVO_OVERFLOW come back as 1. The limit also keeps the lookup within the texts,
    // so the log call gets no null pointer.
    if (code <= TARVO_OVERFLOW) {
        KAVL_DBG(completionText(code));
        return code;
    }
    return 1;
}

int rstOstrel()
{
    // A local block leaves the shared IPMIReqBuf untouched.
    VorIPMICmdIoctlReq block;
    std::memset(&block, 0, sizeof block);
    block.data[0] = IPMI_APP_NETFUN_LUN;
    block.data[1] = COLDRESET_CMD;
    fillCommon(&block, COLDRESET_REQLEN, COLDRESET_RSPLEN);
    return sendBlock(&block) ? 0 : 1;
}
