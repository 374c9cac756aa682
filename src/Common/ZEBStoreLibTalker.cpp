#include "ZEBStoreLibTalker.h"

#include "DebugLog.h"
#include "Host.h"
#include "HostOS.h"
#include "ScsiPassThru.h"

#include <climits>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <ostream>
#include <string>
#include <unistd.h>

namespace {

// The script, the marker and its removal use paths relative to the current directory, which must
// therefore stay the same from loading to exit.
const char* const c_InstallScript = "./doRPM.sh > /dev/null 2>&1";
const char* const c_InstallMarker = "./rpm_rc";
const char* const c_RemovePackage = "rpm -e kolvadm-storelib-sysfs.i386 > /dev/null 2>&1";
const char* const c_RemoveMarker = "rm rpm_rc > /dev/null 2>&1";

const U16 c_PassThruTimeout = 30;
const U16 c_DiagPageSize = 128;

}  // namespace

// One row per library. The row number is the same index that entryPointOf and handleOf take, so
// the three must stay in step.
struct ZEBStoreLibTalker::LibraryInfo {
    const char* traceName;      // "ProcessLibCommand 1: <name>"
    // Only written to the log; the file opened is one of the next two.
    const char* versionedName;
    const char* fileName;
    const char* esxFileName;
    const char* entryPoint;
    const char* exitTrace;
    const char* exitErrorTrace;
    const char* freeTrace;
};

// The index is not checked and must be 0, 1 or 2.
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


ZEBStoreLibTalker::ZEBStoreLibTalker()
    : pProcessLibCommand(nullptr),
      pProcessLibCommandSL(nullptr),
      pProcessLibCommandSLIR(nullptr),
      pProcessLibCommandSLIR_Gen2(nullptr),
      m_DebugLog(DebugLog::getInstance()),
      m_NeedRemoveUtilsRpm(false),
      m_LinuxOSVer(HOSTOS_UNKNOWN)
{
    getLinuxOSVer();
}

// Runs the whole shutdown even when no library was loaded; then only the package or marker step
// has an effect.
ZEBStoreLibTalker::~ZEBStoreLibTalker()
{
    ExitLibrary();
}

// Returns a reference because callers also store and clear the entry through it. An index other
// than 1 or 2 means the first library.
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
    m_DebugLog->line("Starting ProcessLibCommand 1");
    U32 selector = pLcp->ctrlId & SL_LIB_SELECTOR_MASK;
    int index = 0;
    if (selector == SL_LIB_SELECTOR_IR)
        index = 1;
    else if (selector == SL_LIB_SELECTOR_IR2)
        index = 2;
    m_DebugLog->line(libraryInfo(index).traceName);
    pProcessLibCommand = entryPointOf(index);

    // Bits 24-27, and so the selectors themselves, do reach the library.
    pLcp->ctrlId &= SL_CTRL_ID_MASK;

    m_DebugLog->line("ProcessLibCommand 1: Is a StoreLib loaded?");
    if (pProcessLibCommand == nullptr) {
        U32 rc = loadLibrary(index);
        if (rc != SL_SUCCESS)
            return rc;
    }
    m_DebugLog->line("ProcessLibCommand 1: Calling StoreLib");
    U32 rc = pProcessLibCommand(pLcp);
    m_DebugLog->line("ProcessLibCommand 1: After Calling StoreLib");
    return rc;
}

U32 ZEBStoreLibTalker::loadLibrary(int index)
{
    const LibraryInfo& info = libraryInfo(index);
    m_DebugLog->line("ProcessLibCommand 1: Loading a StoreLib");
    m_DebugLog->line(std::string("ProcessLibCommand 1: loading library:") + info.versionedName);

    // The script runs again at every loading for as long as no run of it has
    // installed the package.
    if (!m_NeedRemoveUtilsRpm) {
        m_DebugLog->line("ZEBStoreLibTalker::ProcessLibCommand 1: m_NeedRemoveUtilsRpm is false");
        m_NeedRemoveUtilsRpm = installStorelibLibUtils();
        if (!m_NeedRemoveUtilsRpm)
            m_DebugLog->line("ZEBStoreLibTalker::ProcessLibCommand 1: m_NeedRemoveUtilsRpm is false");
    }

    m_DebugLog->line(std::string("ProcessLibCommand 1: loading library:") + info.fileName);
    std::string file = info.fileName;
    if (m_LinuxOSVer == ESX4) {
        m_DebugLog->line(std::string("ProcessLibCommand 1: loading ESX library:") + info.fileName);
        file = info.esxFileName;
    }

    LibraryHandle& handle = handleOf(index);
    void* opened = host().loadLibrary(file, RTLD_NOW);
    if (opened == nullptr) {
        if (index == 1)
            m_DebugLog->line("ProcessLibCommand 1: Init failed");
        else if (index == 2)
            m_DebugLog->line("ProcessLibCommand 1: Init ir gen 2 failed");
        return SL_ERR_LIB_NOT_LOADED;
    }
    handle.reset(opened);

    void* symbol = host().findSymbol(opened, info.entryPoint);
    if (symbol == nullptr) {
        m_DebugLog->line("ProcessLibCommand 1: Init Library failed 2");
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
        m_DebugLog->line() << "ProcessLibCommand 1: Init Library failed XX rc=" << logHex(rc);
        return rc;
    }
    return SL_SUCCESS;
}

U32 ZEBStoreLibTalker::InitializeLibrary(SL_CTRL_LIST_T* pCtrlList)
{
    std::memset(pCtrlList, 0, sizeof(SL_CTRL_LIST_T));
    SL_LIB_CMD_PARAM_T lcp =
        slCommandBlock(SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, 0, pCtrlList, sizeof(SL_CTRL_LIST_T));
    return pProcessLibCommand(&lcp);
}

U32 ZEBStoreLibTalker::ProcessLibCommand(U8 cmdType, U8 cmd, U32 ctrlId, void* deviceRef, void* pData,
                                         U32 dataSize, U8 u8FlashType)
{
    SL_LIB_CMD_PARAM_T lcp = slCommandBlock(cmdType, cmd, ctrlId, pData, dataSize);
    if (cmdType == SL_CMD_TYPE_CTRL && cmd == SL_FLASH_CTRL_IMAGE)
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

    m_DebugLog->line("ProcessLibCommand 2 calling ProcessLibCommand 1");
    U32 rc = ProcessLibCommand(&lcp);
    m_DebugLog->line("ProcessLibCommand 2 Exit");
    return rc;
}

U32 ZEBStoreLibTalker::doProcessLibCommand(U32 cmdType, U32 cmd, U32 ctrlId, U16 deviceId, void* pData,
                                           U32 dataSize, U8 flashType)
{
    if (flashType == SL_FLASH_TYPE_NONE)
        flashType = 0;
    SL_PD_REF ref;
    std::memset(&ref, 0, sizeof ref);
    ref.deviceId = deviceId;
    m_DebugLog->line("doProcessLibCommand: Calling ProcessLibCommand");
    U32 rc = ProcessLibCommand(static_cast<U8>(cmdType), static_cast<U8>(cmd), ctrlId, &ref, pData, dataSize,
                               flashType);
    m_DebugLog->line("doProcessLibCommand: After Calling ProcessLibCommand");
    return rc;
}

// Fills the packet's head and sends it as (6,0). False when the packet is
// empty: then nothing was sent.
bool ZEBStoreLibTalker::sendPassThrough(U32 ctrlId, U16 deviceId, const ScsiCdb& cdb, PassThruPacket& packet,
                                        U8 direction, U32& libraryWord)
{
    if (!packet.setCommand(deviceId, cdb, direction, c_PassThruTimeout))
        return false;
    SL_PD_REF ref;
    std::memset(&ref, 0, sizeof ref);
    ref.deviceId = deviceId;
    m_DebugLog->line("SCSIPassThrough 1: calling ProcessLibCommand");
    libraryWord = ProcessLibCommand(SL_CMD_TYPE_PASSTHRU, SL_SCSI_PASSTHRU, ctrlId, &ref, packet.head(),
                                    static_cast<U32>(packet.size()), 0);
    m_DebugLog->line("SCSIPassThrough 1: After calling ProcessLibCommand");
    return true;
}

// The result of a sent command: the library word when it is not 0, else the
// SCSI status byte, with the sense bytes traced when the status is not GOOD.
int ZEBStoreLibTalker::passThroughResult(U32 word, const PassThruPacket& packet)
{
    if (word != SL_SUCCESS) {
        m_DebugLog->line("SCSIPassThrough 1: ERROR:ERROR calling ProcessLibCommand");
        m_DebugLog->line() << "SCSIPassThrough 1: retval=" << logHex(word);
        return static_cast<int>(word);
    }
    m_DebugLog->line("SCSIPassThrough 1: GOOD calling ProcessLibCommand");
    const U8 status = packet.scsiStatus();
    if (status == SCSI_STATUS_GOOD)
        return 0;

    m_DebugLog->line() << "SCSIPassThrough 1: GOOD RC: but non-zero SCSIStatus=" << logNum(status);
    LogEntry senseOut = m_DebugLog->line();
    senseOut << "SCSIPassThrough 1: SenseData=";
    packet.sense().logHexPairs(senseOut);
    return status;
}

// The forms that take a caller's buffer: its bytes go into a packet of their
// own for a transfer towards the device, and the data area comes back into it
// whatever the direction (the library may have written into it). A length
// the packet size cannot express sends nothing.
namespace {

bool copyable(const void* retbuf, int retbuflen)
{
    return retbuflen >= 0 && retbuflen <= INT_MAX - 65 && (retbuflen == 0 || retbuf != nullptr);
}

void copyIn(PassThruPacket& packet, const void* retbuf, U8 direction)
{
    if (packet && (direction == SL_DIR_WRITE || direction == SL_DIR_BOTH) && packet.dataLength() > 0)
        std::memcpy(packet.data(), retbuf, packet.dataLength());
}

void copyOut(PassThruPacket& packet, void* retbuf)
{
    if (packet.dataLength() > 0)
        std::memcpy(retbuf, packet.data(), packet.dataLength());
}

}  // namespace

int ZEBStoreLibTalker::SCSIPassThrough(U32 ctrlId, U16 deviceId, void* cdb, U8 cdblen, void* retbuf,
                                       int retbuflen, U8 direction)
{
    ScsiCdb block;
    if (!cdbFromBytes(cdb, cdblen, block))
        return SL_PASSTHRU_NOT_SENT;
    return SCSIPassThrough(ctrlId, deviceId, block, retbuf, retbuflen, direction);
}

int ZEBStoreLibTalker::SCSIPassThrough(U32 ctrlId, U16 deviceId, const ScsiCdb& cdb, void* retbuf, int retbuflen,
                                       U8 direction)
{
    if (!copyable(retbuf, retbuflen))
        return SL_PASSTHRU_NOT_SENT;
    PassThruPacket packet(static_cast<std::size_t>(retbuflen));
    copyIn(packet, retbuf, direction);
    U32 word = 0;
    if (!sendPassThrough(ctrlId, deviceId, cdb, packet, direction, word))
        return SL_PASSTHRU_NOT_SENT;
    copyOut(packet, retbuf);
    return passThroughResult(word, packet);
}

int ZEBStoreLibTalker::SCSIPassThrough(U32 ctrlId, U16 deviceId, const ScsiCdb& cdb, PassThruPacket& packet,
                                       U8 direction)
{
    U32 word = 0;
    if (!sendPassThrough(ctrlId, deviceId, cdb, packet, direction, word))
        return SL_PASSTHRU_NOT_SENT;
    return passThroughResult(word, packet);
}

int ZEBStoreLibTalker::SCSIPassThrough(U32 ctrlId, U16 deviceId, const void* cdb, U8 cdblen,
                                       PassThruPacket& packet, U8 direction)
{
    ScsiCdb block;
    if (!cdbFromBytes(cdb, cdblen, block))
        return SL_PASSTHRU_NOT_SENT;
    return SCSIPassThrough(ctrlId, deviceId, block, packet, direction);
}

int ZEBStoreLibTalker::SCSIPassThrough(U32 ctrlId, U16 deviceId, void* cdb, U8 cdblen, void* retbuf,
                                       int retbuflen, U8* senseBuffer, U8 direction)
{
    m_DebugLog->line() << "SCSIPassThrough 2:  ctrlid:" << logNum(ctrlId) << " deviceID: " << logNum(deviceId);
    ScsiCdb block;
    if (!cdbFromBytes(cdb, cdblen, block) || !copyable(retbuf, retbuflen))
        return SL_PASSTHRU_NOT_SENT;
    PassThruPacket packet(static_cast<std::size_t>(retbuflen));
    copyIn(packet, retbuf, direction);
    U32 word = 0;
    if (!sendPassThrough(ctrlId, deviceId, block, packet, direction, word))
        return SL_PASSTHRU_NOT_SENT;
    copyOut(packet, retbuf);
    if (senseBuffer != nullptr)
        std::memcpy(senseBuffer, packet.head()->pRequestSenseData, SL_SCSI_SENSE_SIZE);
    if (word != SL_SUCCESS)
        return SL_PASSTHRU_NOT_SENT;
    return packet.scsiStatus();
}

U32 ZEBStoreLibTalker::doProcessLibCommand(U32 ctrlId, U16 deviceId, PassThruPacket& packet)
{
    if (!packet)
        return SL_PASSTHRU_NOT_SENT;
    return doProcessLibCommand(SL_CMD_TYPE_PASSTHRU, SL_SCSI_PASSTHRU, ctrlId, deviceId, packet.head(),
                               static_cast<U32>(packet.size()), SL_FLASH_TYPE_NONE);
}

int ZEBStoreLibTalker::ReceiveDiagnosticResult(U32 ctrlId, U16 deviceId, U8 pageCode,
                                               std::unique_ptr<U8[]>& buffer, U16& length)
{
    m_DebugLog->line("Starting ReceiveDiagnostic");
    const ScsiCdb cdb = cdbReceiveDiagnostic(pageCode, c_DiagPageSize);
    m_DebugLog->line() << "RECEIVE_DIAGNOSTIC new size=" << logNum(c_DiagPageSize);

    std::unique_ptr<U8[]> page(new (std::nothrow) U8[c_DiagPageSize]());
    m_DebugLog->line("ZEBStoreLibTalker::ReceiveDiagnosticResult: Before SsiCommand");
    int rc = page ? SCSIPassThrough(ctrlId, deviceId, cdb, page.get(), c_DiagPageSize, SL_DIR_READ)
                  : SL_PASSTHRU_NOT_SENT;
    m_DebugLog->line("ZEBStoreLibTalker::ReceiveDiagnosticResult: After SsiCommand");

    if (rc == 0) {
        m_DebugLog->line("Good return code from ScsiCommand number 2");
        buffer = std::move(page);
        length = c_DiagPageSize;
    } else {
        m_DebugLog->line("BAD return code from ScsiCommand number 2");
        buffer.reset();
        length = 0;
    }
    return rc;
}

bool ZEBStoreLibTalker::installStorelibLibUtils()
{
    m_DebugLog->line("ZEBStoreLibTalker::installStorelibLibUtils:  begin");
    host().runCommand(c_InstallScript);
    m_DebugLog->line("ZEBStoreLibTalker::installStorelibLibUtils:  After doRPM");
    // The script leaves the marker behind exactly when the package was there before.
    if (::access(c_InstallMarker, F_OK) == 0) {
        m_DebugLog->line("ZEBStoreLibTalker::installStorelibLibUtils:  RPM already installed");
        m_DebugLog->line("ZEBStoreLibTalker::installStorelibLibUtils:  Returning false");
        return false;
    }
    m_DebugLog->line("ZEBStoreLibTalker::installStorelibLibUtils:  RPM NOT already installed");
    m_DebugLog->line("ZEBStoreLibTalker::installStorelibLibUtils:  Returning true");
    return true;
}

void ZEBStoreLibTalker::ExitLibrary()
{
    m_DebugLog->line("ExitLibrary: Exiting libraries");
    for (int index = 0; index < 3; ++index) {
        PFN_PROCESS_LIB_COMMAND& entry = entryPointOf(index);
        if (entry == nullptr)
            continue;
        const LibraryInfo& info = libraryInfo(index);
        m_DebugLog->line(info.exitTrace);
        SL_LIB_CMD_PARAM_T lcp = slCommandBlock(SL_CMD_TYPE_LIBRARY, SL_EXIT_LIBRARY, 0, nullptr, 0);
        if (entry(&lcp) != SL_SUCCESS)
            m_DebugLog->line(info.exitErrorTrace);
    }

    m_DebugLog->line("ExitLibrary: Freeing dlls");
    for (int index = 0; index < 3; ++index) {
        // Nothing may call into a library once it is unloaded.
        entryPointOf(index) = nullptr;
        LibraryHandle& handle = handleOf(index);
        if (!handle)
            continue;
        m_DebugLog->line(libraryInfo(index).freeTrace);
        handle.reset();
    }
    pProcessLibCommand = nullptr;

    if (m_NeedRemoveUtilsRpm) {
        m_DebugLog->line("removing utils RPM");
        host().runCommand(c_RemovePackage);
    } else {
        m_DebugLog->line("no need to remove utils RPM");
        host().runCommand(c_RemoveMarker);
    }
}

int ZEBStoreLibTalker::getLinuxOSVer()
{
    if (m_LinuxOSVer != HOSTOS_UNKNOWN)
        return 1;
    if (host().setUserId(0) != 0)
        return 0;
    m_LinuxOSVer = detectHostOs();
    return m_LinuxOSVer != HOSTOS_UNKNOWN ? 1 : 0;
}
