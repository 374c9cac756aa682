#include "ZEBStoreLibTalker.h"

#include "DebugLog.h"
#include "Host.h"
#include "HostPaths.h"
#include "PassThruPacket.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <new>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

// Host OS codes.
const int c_REDHAT4 = 0;
const int c_REDHAT5 = 1;
const int c_SUSE9 = 2;
const int c_SUSE10 = 3;
const int c_XENSERVER = 4;
const int c_VRE = 5;
const int c_ESX = 6;
const int c_SUSE11 = 7;
const int c_ESX4 = 8;
const int c_VRE_NEW = 9;
const int c_REDHAT6 = 10;

// Release and version files (fixed host paths).
const char* const c_ESXRel = hostpath::VMWARE_RELEASE;
const char* const c_RedHatRel = hostpath::REDHAT_RELEASE;
const char* const c_SuseRel = hostpath::SUSE_RELEASE;
const char* const c_ZRTRel = hostpath::ZRT_VERSION;
const char* const c_WMXRel = hostpath::WMX_VERSION;
const char* const c_NewWMXRel = hostpath::NEW_WMX_VERSION;

const char* const c_InstallScript = "./doRPM.sh > /dev/null 2>&1";
const char* const c_InstallMarker = "./rpm_rc";
const char* const c_RemovePackage = "rpm -e kolvadm-storelib-sysfs.i386 > /dev/null 2>&1";
const char* const c_RemoveMarker = "rm rpm_rc > /dev/null 2>&1";

const U16 c_PassThruTimeout = 30;
const int c_DiagPageSize = 128;

bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// The first line of a release file, at most 1023 characters; false when the
// file cannot be opened.
bool readFirstLine(const char* fixedPath, std::string& line)
{
    std::ifstream in(host().path(fixedPath));
    if (!in.is_open())
        return false;
    line.clear();
    std::getline(in, line);
    if (line.size() > 1023)
        line.resize(1023);
    return true;
}

// 1 when some line of the file contains the key, 0 when none does, -1 when the
// file cannot be opened.
int anyLineContains(const char* fixedPath, const char* key)
{
    std::ifstream in(host().path(fixedPath));
    if (!in.is_open())
        return -1;
    std::string line;
    while (std::getline(in, line)) {
        if (contains(line, key))
            return 1;
    }
    return 0;
}

}  // namespace

struct ZEBStoreLibTalker::LibraryInfo {
    const char* traceName;      // "ProcessLibCommand 1: <name>"
    const char* versionedName;
    const char* fileName;
    const char* esxFileName;
    const char* entryPoint;
    const char* exitTrace;
    const char* exitErrorTrace;
    const char* freeTrace;
};

const ZEBStoreLibTalker::LibraryInfo& ZEBStoreLibTalker::libraryInfo(int index)
{
    static const LibraryInfo table[3] = {
        {"ProcessLibCommand 1: StoreLib", "libstorelib.so.3", "./libstorelib.so", "ESX/libstorelib.so",
         "ProcessLibCommand", "ExitLibrary: Exiting storelib", "ExitLibrary: Error when exiting storelib lib",
         "ExitLibrary: Freeing storelib dll"},
        {"ProcessLibCommand 1: StoreLibIR", "libstorelibir.so.4", "./libstorelibir.so", "ESX/libstorelibir.so",
         "ProcessLibCommandIR", "ExitLibrary: Exiting storelibir", "ExitLibrary: Error when exiting storelibir lib",
         "ExitLibrary: Freeing storelibir dll"},
        {"ProcessLibCommand 1: StoreLibIR Gen 2", "libstorelibir-2.so.1", "./libstorelibir-2.so",
         "ESX/libstorelibir-2.so", "ProcessLibCommandIR2", "ExitLibrary: Exiting storelibir gen 2",
         "ExitLibrary: Error when exiting storelibir gen 2 lib", "ExitLibrary: Freeing storelibir-2 dll"},
    };
    return table[index];
}

namespace {

void trace(DebugLog* log, const std::string& text)
{
    if (log->enabled())
        log->Log(text + "\n");
}

// The line of a fixed text, out of line: the callers keep only the test of
// the log, which matters on the path every command of a download takes.
void writeTrace(DebugLog* log, const char* text)
{
    log->Log() << text << std::endl;
}

inline void trace(DebugLog* log, const char* text)
{
    if (log->enabled())
        writeTrace(log, text);
}

// One line with a number in hexadecimal; the log stays hexadecimal after it.
void traceHex(DebugLog* log, const char* text, U32 value)
{
    log->Log() << text << logHex(value) << std::endl;
}

}  // namespace

ZEBStoreLibTalker::ZEBStoreLibTalker()
    : pProcessLibCommand(nullptr),
      pProcessLibCommandSL(nullptr),
      pProcessLibCommandSLIR(nullptr),
      pProcessLibCommandSLIR_Gen2(nullptr),
      m_DebugLog(DebugLog::getInstance()),
      m_NeedRemoveUtilsRpm(false),
      m_LinuxOSVer(-1)
{
    getLinuxOSVer();
}

ZEBStoreLibTalker::~ZEBStoreLibTalker()
{
    ExitLibrary();
}

PFN_PROCESS_LIB_COMMAND& ZEBStoreLibTalker::entryPointOf(int index)
{
    if (index == 1)
        return pProcessLibCommandSLIR;
    if (index == 2)
        return pProcessLibCommandSLIR_Gen2;
    return pProcessLibCommandSL;
}

LibraryHandle& ZEBStoreLibTalker::handleOf(int index)
{
    if (index == 1)
        return m_handleSLIR;
    if (index == 2)
        return m_handleSLIR2;
    return m_handleSL;
}

U32 ZEBStoreLibTalker::ProcessLibCommand(SL_LIB_CMD_PARAM_T* pLcp)
{
    trace(m_DebugLog, "Starting ProcessLibCommand 1");
    U32 selector = pLcp->ctrlId & SL_LIB_SELECTOR_MASK;
    int index = 0;
    if (selector == SL_LIB_SELECTOR_IR)
        index = 1;
    else if (selector == SL_LIB_SELECTOR_IR2)
        index = 2;
    trace(m_DebugLog, libraryInfo(index).traceName);
    pProcessLibCommand = entryPointOf(index);

    // Bits 24-27, and so the selectors themselves, do reach the library.
    pLcp->ctrlId &= SL_CTRL_ID_MASK;

    trace(m_DebugLog, "ProcessLibCommand 1: Is a StoreLib loaded?");
    if (pProcessLibCommand == nullptr) {
        U32 rc = loadLibrary(index);
        if (rc != SL_SUCCESS)
            return rc;
    }
    trace(m_DebugLog, "ProcessLibCommand 1: Calling StoreLib");
    U32 rc = pProcessLibCommand(pLcp);
    trace(m_DebugLog, "ProcessLibCommand 1: After Calling StoreLib");
    return rc;
}

U32 ZEBStoreLibTalker::loadLibrary(int index)
{
    const LibraryInfo& info = libraryInfo(index);
    trace(m_DebugLog, "ProcessLibCommand 1: Loading a StoreLib");
    trace(m_DebugLog, std::string("ProcessLibCommand 1: loading library:") + info.versionedName);

    // The script runs again at every loading for as long as no run of it has
    // installed the package.
    if (!m_NeedRemoveUtilsRpm) {
        trace(m_DebugLog, "ZEBStoreLibTalker::ProcessLibCommand 1: m_NeedRemoveUtilsRpm is false");
        m_NeedRemoveUtilsRpm = installStorelibLibUtils();
        if (!m_NeedRemoveUtilsRpm)
            trace(m_DebugLog, "ZEBStoreLibTalker::ProcessLibCommand 1: m_NeedRemoveUtilsRpm is false");
    }

    trace(m_DebugLog, std::string("ProcessLibCommand 1: loading library:") + info.fileName);
    std::string file = info.fileName;
    if (m_LinuxOSVer == c_ESX4) {
        trace(m_DebugLog, std::string("ProcessLibCommand 1: loading ESX library:") + info.fileName);
        file = info.esxFileName;
    }

    LibraryHandle& handle = handleOf(index);
    void* opened = host().loadLibrary(file, RTLD_NOW);
    if (opened == nullptr) {
        if (index == 1)
            trace(m_DebugLog, "ProcessLibCommand 1: Init failed");
        else if (index == 2)
            trace(m_DebugLog, "ProcessLibCommand 1: Init ir gen 2 failed");
        return SL_ERR_LIB_NOT_LOADED;
    }
    handle.reset(opened);

    void* symbol = host().findSymbol(opened, info.entryPoint);
    if (symbol == nullptr) {
        trace(m_DebugLog, "ProcessLibCommand 1: Init Library failed 2");
        // Close it again, so that the next attempt opens it afresh.
        handle.reset();
        return SL_ERR_LIB_NOT_LOADED;
    }
    PFN_PROCESS_LIB_COMMAND entry = reinterpret_cast<PFN_PROCESS_LIB_COMMAND>(symbol);
    entryPointOf(index) = entry;
    pProcessLibCommand = entry;

    // A library whose initialisation fails stays loaded; later commands for it
    // go straight to it.
    SL_CTRL_LIST_T ctrlList;
    U32 rc = InitializeLibrary(&ctrlList);
    if (rc != SL_SUCCESS) {
        traceHex(m_DebugLog, "ProcessLibCommand 1: Init Library failed XX rc=", rc);
        return rc;
    }
    return SL_SUCCESS;
}

U32 ZEBStoreLibTalker::InitializeLibrary(SL_CTRL_LIST_T* pCtrlList)
{
    std::memset(pCtrlList, 0, sizeof(SL_CTRL_LIST_T));
    SL_LIB_CMD_PARAM_T lcp;
    std::memset(&lcp, 0, sizeof lcp);
    lcp.cmdType = SL_CMD_TYPE_LIBRARY;
    lcp.cmd = SL_INIT_LIBRARY;
    lcp.ctrlId = 0;
    lcp.dataSize = sizeof(SL_CTRL_LIST_T);
    lcp.pData = pCtrlList;
    return pProcessLibCommand(&lcp);
}

U32 ZEBStoreLibTalker::ProcessLibCommand(U8 cmdType, U8 cmd, U32 ctrlId, void* deviceRef, void* pData,
                                         U32 dataSize, U8 u8FlashType)
{
    SL_LIB_CMD_PARAM_T lcp;
    std::memset(&lcp, 0, sizeof lcp);
    lcp.cmdType = cmdType;
    lcp.cmd = cmd;
    lcp.ctrlId = ctrlId;
    lcp.dataSize = dataSize;
    lcp.pData = pData;

    if (cmdType == 1 && cmd == 3)
        lcp.cmdParam_1b[0] = u8FlashType;
    if (cmdType == 1 && cmd == 22)
        lcp.cmdParam_4b[0] = 20;
    // The sequence number of an MR_PD_INFO read before; only taken when the
    // data really holds it.
    if (cmdType == 2 && (cmd == 8 || cmd == 9) && pData != nullptr && dataSize >= 4) {
        const U8* bytes = static_cast<const U8*>(pData);
        lcp.pdRef.seqNum = static_cast<U16>(bytes[2] | (bytes[3] << 8));
    }
    if (deviceRef != nullptr)
        std::memcpy(&lcp.pdRef, deviceRef, sizeof lcp.pdRef);

    trace(m_DebugLog, "ProcessLibCommand 2 calling ProcessLibCommand 1");
    U32 rc = ProcessLibCommand(&lcp);
    trace(m_DebugLog, "ProcessLibCommand 2 Exit");
    return rc;
}

U32 ZEBStoreLibTalker::doProcessLibCommand(U32 cmdType, U32 cmd, U32 ctrlId, U16 deviceId, void* pData,
                                           U32 dataSize, U8 flashType)
{
    if (flashType == 0xFF)
        flashType = 0;
    SL_PD_REF ref;
    std::memset(&ref, 0, sizeof ref);
    ref.deviceId = deviceId;
    trace(m_DebugLog, "doProcessLibCommand: Calling ProcessLibCommand");
    U32 rc = ProcessLibCommand(static_cast<U8>(cmdType), static_cast<U8>(cmd), ctrlId, &ref, pData, dataSize,
                               flashType);
    trace(m_DebugLog, "doProcessLibCommand: After Calling ProcessLibCommand");
    return rc;
}

// Fills the packet's head and sends it as (6,0). False when the command
// cannot be sent (an empty packet, a CDB the head cannot hold): then nothing
// was sent.
bool ZEBStoreLibTalker::sendPassThrough(U32 ctrlId, U16 deviceId, const void* cdb, U8 cdblen,
                                        PassThruPacket& packet, U8 direction, U32& libraryWord)
{
    if (!packet || cdblen > SL_SCSI_MAX_CDB || (cdblen > 0 && cdb == nullptr))
        return false;
    SL_SCSI_PASSTHRU_T* head = packet.head();
    head->targetId = deviceId;
    head->cmd = 1;
    head->lun = 0;
    head->dir = direction;
    head->timeout = c_PassThruTimeout;
    head->cdbLength = cdblen;
    if (cdblen > 0)
        std::memcpy(head->cdb, cdb, cdblen);
    head->dataSize = static_cast<U32>(packet.dataLength());

    SL_PD_REF ref;
    std::memset(&ref, 0, sizeof ref);
    ref.deviceId = deviceId;
    trace(m_DebugLog, "SCSIPassThrough 1: calling ProcessLibCommand");
    libraryWord = ProcessLibCommand(SL_CMD_TYPE_PASSTHRU, SL_SCSI_PASSTHRU, ctrlId, &ref, head,
                                    static_cast<U32>(packet.size()), 0);
    trace(m_DebugLog, "SCSIPassThrough 1: After calling ProcessLibCommand");
    return true;
}

// The result of a sent command: the library word when it is not 0, else the
// SCSI status byte, with the sense bytes traced when the status is not GOOD.
int ZEBStoreLibTalker::passThroughResult(U32 word, U8 status, const U8* sense)
{
    if (word != SL_SUCCESS) {
        trace(m_DebugLog, "SCSIPassThrough 1: ERROR:ERROR calling ProcessLibCommand");
        traceHex(m_DebugLog, "SCSIPassThrough 1: retval=", word);
        return static_cast<int>(word);
    }
    trace(m_DebugLog, "SCSIPassThrough 1: GOOD calling ProcessLibCommand");
    if (status == SCSI_STATUS_GOOD)
        return 0;

    m_DebugLog->Log() << "SCSIPassThrough 1: GOOD RC: but non-zero SCSIStatus=" << logNum(status) << std::endl;
    LogStream senseOut = m_DebugLog->Log();
    senseOut << "SCSIPassThrough 1: SenseData=";
    // Two hexadecimal digits a byte, one nibble at a time.
    for (unsigned i = 0; i < SL_SCSI_SENSE_SIZE; ++i)
        senseOut << logHex(sense[i] >> 4) << logHex(sense[i] & 0x0F) << ":";
    senseOut << std::endl;
    return status;
}

// The two forms that take a caller's buffer: its bytes go into a packet of
// their own for a transfer towards the device, and the data area comes back
// into it whatever the direction (the library may have written into it).
// False when nothing was sent: a length the packet size cannot express, no
// memory for the packet, or a CDB the head cannot hold.
bool ZEBStoreLibTalker::sendCopying(U32 ctrlId, U16 deviceId, const void* cdb, U8 cdblen, void* retbuf,
                                    int retbuflen, U8 direction, U32& libraryWord, U8& scsiStatus,
                                    U8* senseBytes)
{
    if (retbuflen < 0 || retbuflen > INT_MAX - 65 || (retbuflen > 0 && retbuf == nullptr))
        return false;
    const std::size_t length = static_cast<std::size_t>(retbuflen);
    PassThruPacket packet(length);
    if (packet && (direction == SL_DIR_WRITE || direction == SL_DIR_BOTH) && length > 0)
        std::memcpy(packet.data(), retbuf, length);
    if (!sendPassThrough(ctrlId, deviceId, cdb, cdblen, packet, direction, libraryWord))
        return false;
    if (length > 0)
        std::memcpy(retbuf, packet.data(), length);
    scsiStatus = packet.head()->scsiStatus;
    std::memcpy(senseBytes, packet.head()->pRequestSenseData, SL_SCSI_SENSE_SIZE);
    return true;
}

int ZEBStoreLibTalker::SCSIPassThrough(U32 ctrlId, U16 deviceId, void* cdb, U8 cdblen, void* retbuf,
                                       int retbuflen, U8 direction)
{
    U32 word = 0;
    U8 status = 0;
    U8 sense[SL_SCSI_SENSE_SIZE];
    if (!sendCopying(ctrlId, deviceId, cdb, cdblen, retbuf, retbuflen, direction, word, status, sense))
        return SL_PASSTHRU_NOT_SENT;
    return passThroughResult(word, status, sense);
}

int ZEBStoreLibTalker::SCSIPassThrough(U32 ctrlId, U16 deviceId, const void* cdb, U8 cdblen,
                                       PassThruPacket& packet, U8 direction)
{
    U32 word = 0;
    if (!sendPassThrough(ctrlId, deviceId, cdb, cdblen, packet, direction, word))
        return SL_PASSTHRU_NOT_SENT;
    return passThroughResult(word, packet.head()->scsiStatus, packet.head()->pRequestSenseData);
}

int ZEBStoreLibTalker::SCSIPassThrough(U32 ctrlId, U16 deviceId, void* cdb, U8 cdblen, void* retbuf,
                                       int retbuflen, U8* senseBuffer, U8 direction)
{
    m_DebugLog->Log() << "SCSIPassThrough 2:  ctrlid:" << logNum(ctrlId) << " deviceID: " << logNum(deviceId) << std::endl;
    U32 word = 0;
    U8 status = 0;
    U8 sense[SL_SCSI_SENSE_SIZE];
    if (!sendCopying(ctrlId, deviceId, cdb, cdblen, retbuf, retbuflen, direction, word, status, sense))
        return SL_PASSTHRU_NOT_SENT;
    if (senseBuffer != nullptr)
        std::memcpy(senseBuffer, sense, SL_SCSI_SENSE_SIZE);
    if (word != SL_SUCCESS)
        return SL_PASSTHRU_NOT_SENT;
    return status;
}

int ZEBStoreLibTalker::ReceiveDiagnosticResult(U32 ctrlId, U16 deviceId, U8 pageCode,
                                               std::unique_ptr<U8[]>& buffer, U16& length)
{
    trace(m_DebugLog, "Starting ReceiveDiagnostic");
    U8 cdb[6] = {0x1C, 0x01, pageCode, 0x00, 0x80, 0x00};
    m_DebugLog->Log() << "RECEIVE_DIAGNOSTIC new size=" << logNum(c_DiagPageSize) << std::endl;

    std::unique_ptr<U8[]> page(new (std::nothrow) U8[c_DiagPageSize]());
    trace(m_DebugLog, "ZEBStoreLibTalker::ReceiveDiagnosticResult: Before SsiCommand");
    int rc = page ? SCSIPassThrough(ctrlId, deviceId, cdb, sizeof cdb, page.get(), c_DiagPageSize, SL_DIR_READ)
                  : SL_PASSTHRU_NOT_SENT;
    trace(m_DebugLog, "ZEBStoreLibTalker::ReceiveDiagnosticResult: After SsiCommand");

    if (rc == 0) {
        trace(m_DebugLog, "Good return code from ScsiCommand number 2");
        buffer = std::move(page);
        length = c_DiagPageSize;
    } else {
        trace(m_DebugLog, "BAD return code from ScsiCommand number 2");
        buffer.reset();
        length = 0;
    }
    return rc;
}

bool ZEBStoreLibTalker::installStorelibLibUtils()
{
    trace(m_DebugLog, "ZEBStoreLibTalker::installStorelibLibUtils:  begin");
    host().runCommand(c_InstallScript);
    trace(m_DebugLog, "ZEBStoreLibTalker::installStorelibLibUtils:  After doRPM");
    // The script leaves the marker behind exactly when the package was there before.
    if (::access(c_InstallMarker, F_OK) == 0) {
        trace(m_DebugLog, "ZEBStoreLibTalker::installStorelibLibUtils:  RPM already installed");
        trace(m_DebugLog, "ZEBStoreLibTalker::installStorelibLibUtils:  Returning false");
        return false;
    }
    trace(m_DebugLog, "ZEBStoreLibTalker::installStorelibLibUtils:  RPM NOT already installed");
    trace(m_DebugLog, "ZEBStoreLibTalker::installStorelibLibUtils:  Returning true");
    return true;
}

void ZEBStoreLibTalker::ExitLibrary()
{
    trace(m_DebugLog, "ExitLibrary: Exiting libraries");
    for (int index = 0; index < 3; ++index) {
        PFN_PROCESS_LIB_COMMAND& entry = entryPointOf(index);
        if (entry == nullptr)
            continue;
        const LibraryInfo& info = libraryInfo(index);
        trace(m_DebugLog, info.exitTrace);
        SL_LIB_CMD_PARAM_T lcp;
        std::memset(&lcp, 0, sizeof lcp);
        lcp.cmdType = SL_CMD_TYPE_LIBRARY;
        lcp.cmd = SL_EXIT_LIBRARY;
        if (entry(&lcp) != SL_SUCCESS)
            trace(m_DebugLog, info.exitErrorTrace);
    }

    trace(m_DebugLog, "ExitLibrary: Freeing dlls");
    for (int index = 0; index < 3; ++index) {
        // Nothing may call into a library once it is unloaded.
        entryPointOf(index) = nullptr;
        LibraryHandle& handle = handleOf(index);
        if (!handle)
            continue;
        trace(m_DebugLog, libraryInfo(index).freeTrace);
        handle.reset();
    }
    pProcessLibCommand = nullptr;

    if (m_NeedRemoveUtilsRpm) {
        trace(m_DebugLog, "removing utils RPM");
        host().runCommand(c_RemovePackage);
    } else {
        trace(m_DebugLog, "no need to remove utils RPM");
        host().runCommand(c_RemoveMarker);
    }
}

int ZEBStoreLibTalker::getLinuxOSVer()
{
    if (m_LinuxOSVer != -1)
        return 1;
    if (host().setUserId(0) != 0)
        return 0;

    std::string line;
    if (readFirstLine(c_ESXRel, line)) {
        if (contains(line, "VMware ESX Server 3")) {
            m_LinuxOSVer = c_ESX;
            return 1;
        }
        if (contains(line, "VMware ESX 4")) {
            m_LinuxOSVer = c_ESX4;
            return 1;
        }
    }

    if (readFirstLine(c_RedHatRel, line)) {
        if (contains(line, "Red Hat")) {
            if (contains(line, "release 4"))
                m_LinuxOSVer = c_REDHAT4;
            else if (contains(line, "release 5"))
                m_LinuxOSVer = c_REDHAT5;
            else if (contains(line, "release 6"))
                m_LinuxOSVer = c_REDHAT6;
            else
                return 0;
            return 1;
        }
        if (contains(line, "XenServer")) {
            m_LinuxOSVer = c_XENSERVER;
            return 1;
        }
        if (anyLineContains(c_NewWMXRel, "ZRT_MAJOR_VERSION") == 1) {
            m_LinuxOSVer = c_VRE_NEW;
            return 1;
        }
    }

    if (readFirstLine(c_SuseRel, line)) {
        if (contains(line, "9"))
            m_LinuxOSVer = c_SUSE9;
        else if (contains(line, "10"))
            m_LinuxOSVer = c_SUSE10;
        else if (contains(line, "SUSE Linux Enterprise Server 11"))
            m_LinuxOSVer = c_SUSE11;
        else
            return 0;
        return 1;
    }

    if (anyLineContains(c_ZRTRel, "ZRT_MAJOR_VERSION") == 1) {
        m_LinuxOSVer = c_VRE;
        return 1;
    }
    if (anyLineContains(c_WMXRel, "WMX_MAJOR_VERSION") == 1) {
        m_LinuxOSVer = c_VRE;
        return 1;
    }
    return 0;
}
