// The one gateway to the storage vendor libraries: loads each library
// generation from the working directory on its first command, routes every
// command block by the selector in its controller id, builds blocks and SCSI
// pass-through packets for the devices, and exits and unloads the libraries
// when it is destroyed.
#ifndef ZEBSTORELIBTALKER_H
#define ZEBSTORELIBTALKER_H

#include "OwnedHandles.h"
#include "StoreLibRecords.h"
#include "ZEBTypes.h"

#include <memory>

class DebugLog;
class PassThruPacket;
struct ScsiCdb;

class ZEBStoreLibTalker {
public:
    ZEBStoreLibTalker();
    ~ZEBStoreLibTalker();

    ZEBStoreLibTalker(const ZEBStoreLibTalker&) = delete;
    ZEBStoreLibTalker& operator=(const ZEBStoreLibTalker&) = delete;

    // Sends a filled block to the library its controller id selects; bits
    // 28-31 of pLcp->ctrlId are cleared in place. 0x8002 when the library
    // cannot be loaded, else the library's word (or its initialisation's).
    U32 ProcessLibCommand(SL_LIB_CMD_PARAM_T* pLcp);
    // Builds the block: deviceRef (8 bytes) replaces the whole reference when
    // given; the flash type reaches the block only for (1,3).
    U32 ProcessLibCommand(U8 cmdType, U8 cmd, U32 ctrlId, void* deviceRef, void* pData, U32 dataSize,
                          U8 u8FlashType);
    // The same with a device id as reference; flash type 0xFF means 0.
    U32 doProcessLibCommand(U32 cmdType, U32 cmd, U32 ctrlId, U16 deviceId, void* pData, U32 dataSize,
                            U8 flashType);

    // A SCSI command to a device, with a time-out of 30 seconds. The result is
    // 3 when no packet can be built (nothing is sent), else the library word
    // when it is not 0, else the SCSI status byte (0 when good). retbuflen
    // bytes are copied back into retbuf whatever the direction.
    int SCSIPassThrough(U32 ctrlId, U16 deviceId, void* cdb, U8 cdblen, void* retbuf, int retbuflen,
                        U8 direction);
    // The same, also handing back the 32 sense bytes; 3 when the library call
    // fails or no packet can be built, else the SCSI status byte.
    int SCSIPassThrough(U32 ctrlId, U16 deviceId, void* cdb, U8 cdblen, void* retbuf, int retbuflen,
                        U8* senseBuffer, U8 direction);

    // The first form with a built command block.
    int SCSIPassThrough(U32 ctrlId, U16 deviceId, const ScsiCdb& cdb, void* retbuf, int retbuflen, U8 direction);
    // The first form for a packet its caller built: the data that goes to the
    // device is already in the packet's data area, and what comes back stays
    // there. The same head, traces and result; 3 when the packet is empty.
    int SCSIPassThrough(U32 ctrlId, U16 deviceId, const ScsiCdb& cdb, PassThruPacket& packet, U8 direction);
    int SCSIPassThrough(U32 ctrlId, U16 deviceId, const void* cdb, U8 cdblen, PassThruPacket& packet,
                        U8 direction);
    // A packet whose head its family filled, sent as (6,0) with the
    // doProcessLibCommand form (flash type none): the library's word; 3 when
    // the packet is empty.
    U32 doProcessLibCommand(U32 ctrlId, U16 deviceId, PassThruPacket& packet);

    // RECEIVE DIAGNOSTIC RESULTS of one page, 128 bytes. On 0 the caller owns
    // the buffer and length is 128; otherwise buffer is empty and length 0.
    int ReceiveDiagnosticResult(U32 ctrlId, U16 deviceId, U8 pageCode, std::unique_ptr<U8[]>& buffer,
                                U16& length);

    // (0,0) with a cleared list, straight to the entry point just chosen.
    U32 InitializeLibrary(SL_CTRL_LIST_T* pCtrlList);
    // (0,9) to every loaded library, unloads them, and removes the utilities
    // package when this run installed it (else removes the marker file).
    void ExitLibrary();
    // Runs the utilities install script; true when this run installed the package.
    bool installStorelibLibUtils();
    // Detects the host operating system; 1 when a code is known, else 0.
    int getLinuxOSVer();

    // The detected host OS code, -1 while unknown.
    int getLinuxOSCode() const { return m_LinuxOSVer; }

private:
    struct LibraryInfo;
    static const LibraryInfo& libraryInfo(int index);
    PFN_PROCESS_LIB_COMMAND& entryPointOf(int index);
    LibraryHandle& handleOf(int index);
    U32 loadLibrary(int index);
    bool sendPassThrough(U32 ctrlId, U16 deviceId, const ScsiCdb& cdb, PassThruPacket& packet, U8 direction,
                         U32& libraryWord);
    int passThroughResult(U32 libraryWord, const PassThruPacket& packet);

    PFN_PROCESS_LIB_COMMAND pProcessLibCommand;
    PFN_PROCESS_LIB_COMMAND pProcessLibCommandSL;
    PFN_PROCESS_LIB_COMMAND pProcessLibCommandSLIR;
    PFN_PROCESS_LIB_COMMAND pProcessLibCommandSLIR_Gen2;
    DebugLog* m_DebugLog;
    LibraryHandle m_handleSL;
    LibraryHandle m_handleSLIR;
    LibraryHandle m_handleSLIR2;
    bool m_NeedRemoveUtilsRpm;
    int m_LinuxOSVer;
};

#endif
