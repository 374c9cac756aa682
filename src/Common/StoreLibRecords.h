// The records, command codes and result words of the storage libraries'
// command interface, shared by the engine and the simulated libraries.
//
// This is a wire format with closed libraries: every offset and size below is
// binding and checked at compile time. All multi-byte fields are little-endian.
// The command block carries a data pointer, so it is 36 bytes in the 32-bit
// build and 40 in the 64-bit build; every other record is the same in both.
// Fields that nothing reads are kept as opaque byte ranges so that each record
// stays whole. Every record is zero-filled before use.
#ifndef STORELIBRECORDS_H
#define STORELIBRECORDS_H

#include "ZEBTypes.h"

#include <cstddef>
#include <cstring>

// ---------------------------------------------------------------------------
// Command block

struct SL_PD_REF {
    U16 deviceId;  // device id from the physical-device list
    U16 seqNum;
    U8 rsvd[4];
};

struct SL_LD_REF {
    U16 seqNum;
    U8 targetId;   // target id of the logical drive
    U8 rsvd[5];
};

struct SL_LIB_CMD_PARAM_T {
    U8 cmdType;
    U8 cmd;
    U8 reserved0[2];
    U32 ctrlId;        // bits 24-31 select the library; the adapter clears bits 28-31
    union {            // the 8-byte reference
        SL_PD_REF pdRef;
        SL_LD_REF ldRef;
    };
    union {            // the 8-byte parameter
        U8 cmdParam_1b[8];
        U16 cmdParam_2b[4];
        U32 cmdParam_4b[2];
        U64 cmdParam_8b;
        void* pCmdParam;
    };
    U32 reserved1;
    U32 dataSize;      // size of the data record in bytes
    void* pData;       // the data record, or null
};

// A zero-filled block for one command with its data record (none: null, 0);
// the sender sets the reference and parameter the command names.
inline SL_LIB_CMD_PARAM_T slCommandBlock(U8 cmdType, U8 cmd, U32 ctrlId, void* pData, U32 dataSize)
{
    SL_LIB_CMD_PARAM_T lcp;
    std::memset(&lcp, 0, sizeof lcp);
    lcp.cmdType = cmdType;
    lcp.cmd = cmd;
    lcp.ctrlId = ctrlId;
    lcp.dataSize = dataSize;
    lcp.pData = pData;
    return lcp;
}

// Each library's entry point.
typedef U32 (*PFN_PROCESS_LIB_COMMAND)(SL_LIB_CMD_PARAM_T* pLcp);

// ---------------------------------------------------------------------------
// Controller list: data of (0,0) and (0,3)

constexpr unsigned SL_MAX_CONTROLLERS = 16;

struct SL_CTRL_LIST_T {
    U16 count;                          // at most 16
    U8 flags;
    U8 reserved;
    U32 ctrlId[SL_MAX_CONTROLLERS];     // bits 0-23 the id proper, 24-31 libType
};

// ---------------------------------------------------------------------------
// SCSI pass-through packet: data of (6,0). A 64-byte head followed directly by
// the data bytes. The struct is the head only: a packet of n data bytes is
// 64 + n bytes (65 + n when the adapter builds it, with one spare zero byte).

constexpr unsigned SL_SCSI_MAX_CDB = 16;
constexpr unsigned SL_SCSI_SENSE_SIZE = 32;

struct SL_SCSI_PASSTHRU_T {
    U16 targetId;
    U8 cmd;                                   // always 1
    U8 lun;                                   // always 0
    U8 dir;                                   // SL_DIR_*
    U8 reserved[3];
    U16 timeout;                              // seconds
    U8 scsiStatus;                            // out
    U8 cdbLength;                             // at most 16
    U8 cdb[SL_SCSI_MAX_CDB];
    U8 pRequestSenseData[SL_SCSI_SENSE_SIZE]; // out
    U32 dataSize;                             // number of data bytes after the head
};

constexpr std::size_t SL_SCSI_PASSTHRU_HEAD_SIZE = 64;

constexpr std::size_t slPassThruPacketSize(std::size_t dataBytes)
{
    return SL_SCSI_PASSTHRU_HEAD_SIZE + dataBytes;
}

inline U8* slPassThruData(SL_SCSI_PASSTHRU_T* packet)
{
    return reinterpret_cast<U8*>(packet) + SL_SCSI_PASSTHRU_HEAD_SIZE;
}

inline const U8* slPassThruData(const SL_SCSI_PASSTHRU_T* packet)
{
    return reinterpret_cast<const U8*>(packet) + SL_SCSI_PASSTHRU_HEAD_SIZE;
}

// Data directions of the pass-through.
constexpr U8 SL_DIR_NONE = 0;
constexpr U8 SL_DIR_WRITE = 1;   // to the device
constexpr U8 SL_DIR_READ = 2;    // from the device
constexpr U8 SL_DIR_BOTH = 3;

// ---------------------------------------------------------------------------
// Physical-device list: data of (1,4)

constexpr unsigned MR_MAX_PD = 256;

struct MR_PD_ADDRESS {
    U16 deviceId;
    U16 enclDeviceId;
    U8 enclIndex[2];               // 2-byte union, not read
    U8 scsiDevType;                // SCSI peripheral device type byte
    U8 connectedPortBitmap;
    U64 sasAddr[2];
};

struct MR_PD_LIST {
    U32 size;
    U32 count;                     // at most 256
    MR_PD_ADDRESS addr[MR_MAX_PD];
};

// ---------------------------------------------------------------------------
// Physical-device information: data of (2,0)

constexpr unsigned MR_PD_INQUIRY_SIZE = 96;

struct MR_PD_REF {
    U16 deviceId;
    U16 seqNum;
};

struct MR_PD_INFO {
    MR_PD_REF ref;
    U8 inquiryData[MR_PD_INQUIRY_SIZE];   // standard INQUIRY data
    U8 reserved1[67];
    U8 deviceSpeed;
    U8 reserved2[20];
    U16 state;                            // bits 12-15: intf
    U8 stateReserved[2];
    U8 reserved3[176];
    U16 security;                         // bit 3: locked
    U8 reserved4[142];
};

// Interface nibble of MR_PD_INFO::state.
constexpr int MR_PD_INTF_SAS = 2;
constexpr int MR_PD_INTF_SATA = 3;
inline int mrPdInterface(const MR_PD_INFO& info) { return (info.state >> 12) & 0xF; }
constexpr U16 MR_PD_SECURITY_LOCKED = 0x0008;

// ---------------------------------------------------------------------------
// Controller information: data of (1,0)

constexpr unsigned MR_MAX_IMAGE_COMPONENTS = 8;

struct MR_FLASH_COMP_INFO {
    char name[8];        // searched for "APP"
    char version[32];
    char buildDate[16];
    char buildTime[16];
};

struct MR_CTRL_PCI_IDS {
    U16 vendorId;
    U16 devId;
    U16 subVendorId;
    U16 subDevId;
};

struct MR_CTRL_INFO {
    MR_CTRL_PCI_IDS pci;
    U8 reserved1[172];
    U32 imageComponentCount;                              // at most 8
    MR_FLASH_COMP_INFO imageComponent[MR_MAX_IMAGE_COMPONENTS];
    U8 reserved2[584];
    char productName[80];
    U8 reserved3[176];
    char packageVersion[96];
    U8 reserved4[352];
};

// ---------------------------------------------------------------------------
// PCI location: data of (1,11)

struct MR_DRV_PCI_INFORMATION {
    U32 busNumber;
    U8 deviceNumber;
    U8 functionNumber;
    U8 interruptVector;
    U8 reserved;
    U8 pciHeaderInfo[64];
    U8 capability[8];
    U8 reserved2[32];
};

// Driver version: data of (1,19)
struct MR_DRV_DRIVER_VERSION {
    U8 driverSignature[12];
    U8 osName[16];
    U8 osVersion[12];
    U8 driverName[20];
    U8 driverVersion[32];
    U8 driverReleaseDate[20];
};

// Controller properties: data of (1,1)
struct MR_CTRL_PROP {
    U16 seqNum;
    U16 predFailPollInterval;
    U16 intThrottleCount;
    U16 intThrottleTimeUs;
    U8 reserved[56];
};

// Patrol-read properties: data of (1,15) and (1,16)
struct MR_PR_PROPERTIES {
    U8 opMode;             // 2: disabled
    U8 maxPD;
    U8 options;
    U8 excludeLdCount;
    U16 excludedLD[64];
    U8 curPdMap[32];
    U8 lastPdMap[32];
    U32 nextExec;
    U32 execFreq;
    U32 clearFreq;
};

// Patrol-read status: data of (1,14)
struct MR_PR_STATUS {
    U32 numIteration;
    U8 state;              // 2: running
    U8 numPdDone;
    U8 reserved[10];
};

// Logical drives of a physical drive: data of (2,16)
constexpr unsigned SL_MAX_LD = 64;

struct SL_LD_OF_PD_T {
    U32 count;             // at most 64
    U8 targetId[SL_MAX_LD];
};

// Logical-drive list: data of (1,13)
struct MR_LD_REF {
    U8 targetId;
    U8 reserved;
    U16 seqNum;
};

constexpr U8 MR_LD_STATE_PARTIALLY_DEGRADED = 1;
constexpr U8 MR_LD_STATE_DEGRADED = 2;

struct MR_LD_LIST_ENTRY {
    MR_LD_REF ref;
    U8 state;
    U8 reserved[3];
    U64 size;
};

struct MR_LD_LIST {
    U32 ldCount;           // at most 64
    U32 reserved;
    MR_LD_LIST_ENTRY ldList[SL_MAX_LD];
};

// Logical-drive progress: data of (3,8); also inside MR_LD_INFO
constexpr U32 MR_LD_PROGRESS_CC = 0x1;
constexpr U32 MR_LD_PROGRESS_BGI = 0x2;
constexpr U32 MR_LD_PROGRESS_FGI = 0x4;
constexpr U32 MR_LD_PROGRESS_RECON = 0x8;

struct MR_LD_PROGRESS {
    U32 active;
    U32 cc;
    U32 bgi;
    U32 fgi;
    U32 recon;
    U32 reserved[4];
};

// Logical-drive information: data of (3,0)
struct MR_LD_INFO {
    U8 ldConfig[256];
    U64 size;
    MR_LD_PROGRESS progInfo;
    U16 clusterOwnerDeviceId;
    U8 reconstructActive;
    U8 snapshotRepository;
    U8 logicalVPDPage83[64];
    U32 allowedOps;
    U8 reserved2[12];
};

// Physical-drive progress: data of (2,7)
constexpr U32 MR_PD_PROGRESS_RBLD = 0x1;
constexpr U32 MR_PD_PROGRESS_PATROL = 0x2;
constexpr U32 MR_PD_PROGRESS_CLEAR = 0x4;
constexpr U32 MR_PD_PROGRESS_COPYBACK = 0x8;

struct MR_PD_PROGRESS {
    U32 active;
    U32 rbld;
    U32 patrol;
    U32 clear;
    U32 reserved[4];
};

// ---------------------------------------------------------------------------
// Commands: (cmdType, cmd)

constexpr U8 SL_CMD_TYPE_LIBRARY = 0;
constexpr U8 SL_CMD_TYPE_CTRL = 1;
constexpr U8 SL_CMD_TYPE_PD = 2;
constexpr U8 SL_CMD_TYPE_LD = 3;
constexpr U8 SL_CMD_TYPE_PASSTHRU = 6;

// cmdType 0
constexpr U8 SL_INIT_LIBRARY = 0;
constexpr U8 SL_GET_CTRL_LIST = 3;
constexpr U8 SL_EXIT_LIBRARY = 9;
// cmdType 1
constexpr U8 SL_GET_CTRL_INFO = 0;
constexpr U8 SL_GET_CTRL_PROPERTIES = 1;
constexpr U8 SL_FLASH_CTRL_IMAGE = 3;
constexpr U8 SL_GET_PD_LIST = 4;
constexpr U8 SL_GET_PCI_INFO = 11;
constexpr U8 SL_GET_LD_LIST = 13;
constexpr U8 SL_GET_PATROL_READ_STATUS_INFO = 14;
constexpr U8 SL_GET_PATROL_READ_PROPERTIES = 15;
constexpr U8 SL_SET_PATROL_READ_PROPERTIES = 16;
constexpr U8 SL_START_PATROL_READ_OPERATION = 17;
constexpr U8 SL_STOP_PATROL_READ_OPERATION = 18;
constexpr U8 SL_GET_DRIVER_VERSION = 19;
// cmdType 2
constexpr U8 SL_GET_PD_INFO = 0;
constexpr U8 SL_GET_PD_PROGRESS = 7;
constexpr U8 SL_GET_LD_OF_PD = 16;
// cmdType 3
constexpr U8 SL_GET_LD_INFO = 0;
constexpr U8 SL_GET_LD_PROGRESS = 8;
// cmdType 6
constexpr U8 SL_SCSI_PASSTHRU = 0;

// Flash types of SL_FLASH_CTRL_IMAGE (parameter byte 0).
constexpr U8 SL_FLASH_TYPE_FIRMWARE = 0;
constexpr U8 SL_FLASH_TYPE_BOOTROM = 1;
constexpr U8 SL_FLASH_TYPE_BSD = 3;
// No flash type: what every command but (1,3) passes to doProcessLibCommand.
constexpr U8 SL_FLASH_TYPE_NONE = 0xFF;

// Library selectors in bits 24-31 of a controller id.
constexpr U32 SL_LIB_SELECTOR_MASK = 0xFF000000;
constexpr U32 SL_LIB_SELECTOR_IR = 0x01000000;
constexpr U32 SL_LIB_SELECTOR_IR2 = 0x02000000;
constexpr U32 SL_CTRL_ID_MASK = 0x0FFFFFFF;   // what reaches a library

// A controller's own device id in the reference.
constexpr U16 SL_CTRL_DEVICE_ID = 0xFFFE;

// ---------------------------------------------------------------------------
// Result words that the engine tests

constexpr U32 SL_SUCCESS = 0;
constexpr U32 SL_ERR_LIB_NOT_LOADED = 0x8002;      // made by the adapter itself
constexpr U32 SL_ERR_BUSY = 0x8009;
constexpr U32 SL_ERR_INVALID_CTRL = 0x800A;
constexpr U32 SL_ERR_FLASH_FIRST = 0x800F;          // 0x800F-0x8014: flash failure
constexpr U32 SL_ERR_FLASH_LAST = 0x8014;
constexpr U32 SL_ERR_BUSY_2 = 0x8017;
constexpr U32 SL_ERR_PD_NOT_IN_LD = 0x8019;         // (2,16): part of no logical drive
constexpr U32 SL_ERR_NO_CONTROLLERS = 0x801A;       // (0,3): no controllers
constexpr U32 SL_ERR_IR_FLASH_FIRST = 0x8109;       // 0x8109, 0x810A, 0x810C-0x810E
constexpr U32 SL_ERR_IR_FLASH_DOWNGRADE_1 = 0x810B; // downgrade refused
constexpr U32 SL_ERR_IR_FLASH_DOWNGRADE_2 = 0x810F;
constexpr U32 SL_ERR_IR_FLASH_DOWNGRADE_3 = 0x8110;
constexpr U32 SL_ERR_IR_FLASH_LAST = 0x8110;
constexpr U32 SL_WRITE_BUFFER_RESULT_45 = 45;       // tested by the download paths
constexpr U32 SL_WRITE_BUFFER_RESULT_46 = 46;

// Value of the adapter's pass-through operations when no packet can be built.
constexpr int SL_PASSTHRU_NOT_SENT = 3;

// SCSI status bytes.
constexpr U8 SCSI_STATUS_GOOD = 0x00;
constexpr U8 SCSI_STATUS_CHECK_CONDITION = 0x02;
constexpr U8 SCSI_STATUS_BUSY = 0x08;

// ---------------------------------------------------------------------------
// Layout checks

#define SL_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

SL_CHECK_OFFSET(SL_PD_REF, deviceId, 0);
SL_CHECK_OFFSET(SL_PD_REF, seqNum, 2);
SL_CHECK_OFFSET(SL_PD_REF, rsvd, 4);
static_assert(sizeof(SL_PD_REF) == 8, "SL_PD_REF size");
SL_CHECK_OFFSET(SL_LD_REF, seqNum, 0);
SL_CHECK_OFFSET(SL_LD_REF, targetId, 2);
SL_CHECK_OFFSET(SL_LD_REF, rsvd, 3);
static_assert(sizeof(SL_LD_REF) == 8, "SL_LD_REF size");

SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, cmdType, 0);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, cmd, 1);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, reserved0, 2);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, ctrlId, 4);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, pdRef, 8);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, pdRef.deviceId, 8);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, pdRef.seqNum, 10);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, ldRef, 8);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, ldRef.targetId, 10);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, cmdParam_1b, 16);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, cmdParam_4b, 16);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, cmdParam_8b, 16);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, pCmdParam, 16);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, reserved1, 24);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, dataSize, 28);
SL_CHECK_OFFSET(SL_LIB_CMD_PARAM_T, pData, 32);
static_assert(sizeof(SL_LIB_CMD_PARAM_T) == 32 + sizeof(void*), "SL_LIB_CMD_PARAM_T size");
static_assert(sizeof(void*) != 4 || sizeof(SL_LIB_CMD_PARAM_T) == 36, "SL_LIB_CMD_PARAM_T is 36 bytes in the 32-bit build");
static_assert(sizeof(void*) != 8 || sizeof(SL_LIB_CMD_PARAM_T) == 40, "SL_LIB_CMD_PARAM_T is 40 bytes in the 64-bit build");

SL_CHECK_OFFSET(SL_CTRL_LIST_T, count, 0);
SL_CHECK_OFFSET(SL_CTRL_LIST_T, flags, 2);
SL_CHECK_OFFSET(SL_CTRL_LIST_T, reserved, 3);
SL_CHECK_OFFSET(SL_CTRL_LIST_T, ctrlId, 4);
static_assert(sizeof(SL_CTRL_LIST_T) == 68, "SL_CTRL_LIST_T size");

SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, targetId, 0);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, cmd, 2);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, lun, 3);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, dir, 4);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, reserved, 5);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, timeout, 8);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, scsiStatus, 10);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, cdbLength, 11);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, cdb, 12);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, pRequestSenseData, 28);
SL_CHECK_OFFSET(SL_SCSI_PASSTHRU_T, dataSize, 60);
static_assert(sizeof(SL_SCSI_PASSTHRU_T) == SL_SCSI_PASSTHRU_HEAD_SIZE, "SL_SCSI_PASSTHRU_T head size");

SL_CHECK_OFFSET(MR_PD_ADDRESS, deviceId, 0);
SL_CHECK_OFFSET(MR_PD_ADDRESS, enclDeviceId, 2);
SL_CHECK_OFFSET(MR_PD_ADDRESS, enclIndex, 4);
SL_CHECK_OFFSET(MR_PD_ADDRESS, scsiDevType, 6);
SL_CHECK_OFFSET(MR_PD_ADDRESS, connectedPortBitmap, 7);
SL_CHECK_OFFSET(MR_PD_ADDRESS, sasAddr, 8);
static_assert(sizeof(MR_PD_ADDRESS) == 24, "MR_PD_ADDRESS size");
SL_CHECK_OFFSET(MR_PD_LIST, size, 0);
SL_CHECK_OFFSET(MR_PD_LIST, count, 4);
SL_CHECK_OFFSET(MR_PD_LIST, addr, 8);
static_assert(sizeof(MR_PD_LIST) == 6152, "MR_PD_LIST size");

SL_CHECK_OFFSET(MR_PD_INFO, ref, 0);
SL_CHECK_OFFSET(MR_PD_INFO, inquiryData, 4);
SL_CHECK_OFFSET(MR_PD_INFO, deviceSpeed, 167);
SL_CHECK_OFFSET(MR_PD_INFO, state, 188);
SL_CHECK_OFFSET(MR_PD_INFO, security, 368);
static_assert(sizeof(MR_PD_INFO) == 512, "MR_PD_INFO size");

SL_CHECK_OFFSET(MR_FLASH_COMP_INFO, name, 0);
SL_CHECK_OFFSET(MR_FLASH_COMP_INFO, version, 8);
SL_CHECK_OFFSET(MR_FLASH_COMP_INFO, buildDate, 40);
SL_CHECK_OFFSET(MR_FLASH_COMP_INFO, buildTime, 56);
static_assert(sizeof(MR_FLASH_COMP_INFO) == 72, "MR_FLASH_COMP_INFO size");

SL_CHECK_OFFSET(MR_CTRL_INFO, pci.vendorId, 0);
SL_CHECK_OFFSET(MR_CTRL_INFO, pci.devId, 2);
SL_CHECK_OFFSET(MR_CTRL_INFO, pci.subVendorId, 4);
SL_CHECK_OFFSET(MR_CTRL_INFO, pci.subDevId, 6);
SL_CHECK_OFFSET(MR_CTRL_INFO, imageComponentCount, 180);
SL_CHECK_OFFSET(MR_CTRL_INFO, imageComponent, 184);
SL_CHECK_OFFSET(MR_CTRL_INFO, productName, 1344);
SL_CHECK_OFFSET(MR_CTRL_INFO, packageVersion, 1600);
static_assert(sizeof(MR_CTRL_INFO) == 2048, "MR_CTRL_INFO size");

SL_CHECK_OFFSET(MR_DRV_PCI_INFORMATION, busNumber, 0);
SL_CHECK_OFFSET(MR_DRV_PCI_INFORMATION, deviceNumber, 4);
SL_CHECK_OFFSET(MR_DRV_PCI_INFORMATION, functionNumber, 5);
SL_CHECK_OFFSET(MR_DRV_PCI_INFORMATION, interruptVector, 6);
SL_CHECK_OFFSET(MR_DRV_PCI_INFORMATION, reserved, 7);
SL_CHECK_OFFSET(MR_DRV_PCI_INFORMATION, pciHeaderInfo, 8);
SL_CHECK_OFFSET(MR_DRV_PCI_INFORMATION, capability, 72);
SL_CHECK_OFFSET(MR_DRV_PCI_INFORMATION, reserved2, 80);
static_assert(sizeof(MR_DRV_PCI_INFORMATION) == 112, "MR_DRV_PCI_INFORMATION size");

SL_CHECK_OFFSET(MR_DRV_DRIVER_VERSION, driverSignature, 0);
SL_CHECK_OFFSET(MR_DRV_DRIVER_VERSION, osName, 12);
SL_CHECK_OFFSET(MR_DRV_DRIVER_VERSION, osVersion, 28);
SL_CHECK_OFFSET(MR_DRV_DRIVER_VERSION, driverName, 40);
SL_CHECK_OFFSET(MR_DRV_DRIVER_VERSION, driverVersion, 60);
SL_CHECK_OFFSET(MR_DRV_DRIVER_VERSION, driverReleaseDate, 92);
static_assert(sizeof(MR_DRV_DRIVER_VERSION) == 112, "MR_DRV_DRIVER_VERSION size");

SL_CHECK_OFFSET(MR_CTRL_PROP, seqNum, 0);
SL_CHECK_OFFSET(MR_CTRL_PROP, predFailPollInterval, 2);
SL_CHECK_OFFSET(MR_CTRL_PROP, intThrottleCount, 4);
SL_CHECK_OFFSET(MR_CTRL_PROP, intThrottleTimeUs, 6);
static_assert(sizeof(MR_CTRL_PROP) == 64, "MR_CTRL_PROP size");

SL_CHECK_OFFSET(MR_PR_PROPERTIES, opMode, 0);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, maxPD, 1);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, options, 2);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, excludeLdCount, 3);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, excludedLD, 4);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, curPdMap, 132);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, lastPdMap, 164);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, nextExec, 196);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, execFreq, 200);
SL_CHECK_OFFSET(MR_PR_PROPERTIES, clearFreq, 204);
static_assert(sizeof(MR_PR_PROPERTIES) == 208, "MR_PR_PROPERTIES size");

SL_CHECK_OFFSET(MR_PR_STATUS, numIteration, 0);
SL_CHECK_OFFSET(MR_PR_STATUS, state, 4);
SL_CHECK_OFFSET(MR_PR_STATUS, numPdDone, 5);
SL_CHECK_OFFSET(MR_PR_STATUS, reserved, 6);
static_assert(sizeof(MR_PR_STATUS) == 16, "MR_PR_STATUS size");

SL_CHECK_OFFSET(SL_LD_OF_PD_T, count, 0);
SL_CHECK_OFFSET(SL_LD_OF_PD_T, targetId, 4);
static_assert(sizeof(SL_LD_OF_PD_T) == 68, "SL_LD_OF_PD_T size");

SL_CHECK_OFFSET(MR_LD_LIST_ENTRY, ref, 0);
SL_CHECK_OFFSET(MR_LD_LIST_ENTRY, ref.targetId, 0);
SL_CHECK_OFFSET(MR_LD_LIST_ENTRY, state, 4);
SL_CHECK_OFFSET(MR_LD_LIST_ENTRY, reserved, 5);
SL_CHECK_OFFSET(MR_LD_LIST_ENTRY, size, 8);
static_assert(sizeof(MR_LD_LIST_ENTRY) == 16, "MR_LD_LIST_ENTRY size");
SL_CHECK_OFFSET(MR_LD_LIST, ldCount, 0);
SL_CHECK_OFFSET(MR_LD_LIST, reserved, 4);
SL_CHECK_OFFSET(MR_LD_LIST, ldList, 8);
static_assert(sizeof(MR_LD_LIST) == 1032, "MR_LD_LIST size");

SL_CHECK_OFFSET(MR_LD_PROGRESS, active, 0);
SL_CHECK_OFFSET(MR_LD_PROGRESS, cc, 4);
SL_CHECK_OFFSET(MR_LD_PROGRESS, bgi, 8);
SL_CHECK_OFFSET(MR_LD_PROGRESS, fgi, 12);
SL_CHECK_OFFSET(MR_LD_PROGRESS, recon, 16);
SL_CHECK_OFFSET(MR_LD_PROGRESS, reserved, 20);
static_assert(sizeof(MR_LD_PROGRESS) == 36, "MR_LD_PROGRESS size");

SL_CHECK_OFFSET(MR_LD_INFO, ldConfig, 0);
SL_CHECK_OFFSET(MR_LD_INFO, size, 256);
SL_CHECK_OFFSET(MR_LD_INFO, progInfo, 264);
SL_CHECK_OFFSET(MR_LD_INFO, clusterOwnerDeviceId, 300);
SL_CHECK_OFFSET(MR_LD_INFO, reconstructActive, 302);
SL_CHECK_OFFSET(MR_LD_INFO, snapshotRepository, 303);
SL_CHECK_OFFSET(MR_LD_INFO, logicalVPDPage83, 304);
SL_CHECK_OFFSET(MR_LD_INFO, allowedOps, 368);
SL_CHECK_OFFSET(MR_LD_INFO, reserved2, 372);
static_assert(sizeof(MR_LD_INFO) == 384, "MR_LD_INFO size");

SL_CHECK_OFFSET(MR_PD_PROGRESS, active, 0);
SL_CHECK_OFFSET(MR_PD_PROGRESS, rbld, 4);
SL_CHECK_OFFSET(MR_PD_PROGRESS, patrol, 8);
SL_CHECK_OFFSET(MR_PD_PROGRESS, clear, 12);
SL_CHECK_OFFSET(MR_PD_PROGRESS, reserved, 16);
static_assert(sizeof(MR_PD_PROGRESS) == 32, "MR_PD_PROGRESS size");

#undef SL_CHECK_OFFSET

#endif
