// The request records of the Linux MPT control drivers (mptctl for the
// first-generation SAS adapters, mpt2ctl for the second) as a 32-bit process
// hands them to ioctl: little-endian, packed as the drivers lay them out. The
// simulated driver of the tests uses this header too, so both sides agree on
// every offset.
#ifndef MPTIOCTLRECORDS_H
#define MPTIOCTLRECORDS_H

#include "ZEBTypes.h"

#include <cstddef>

// Ports a driver numbers 0 to 31.
constexpr int MPT_MAX_PORTS = 32;

// One found port, made by findPort and released (device closed) by its owner.
struct MPT_PORT {
    int portNumber;
    char portName[16];
    char driverName[32];
    int fileHandle;
    int ioctlValue;
};

// ---- first generation (mptctl) ----

struct mpt_ioctl_header {
    U32 iocnum;
    U32 port;   // never set: the port travels in iocnum
    S32 maxDataSize;
};

struct mpt_ioctl_eventquery {
    mpt_ioctl_header hdr;
    U16 eventEntries;
    U16 reserved;
    U32 eventTypes;
};

struct mpt_ioctl_pci_info2 {
    U32 pciLocation;   // bits 0-4 device, 5-7 function, 8-31 bus
    S32 segmentID;
};

struct mpt_ioctl_iocinfo {
    mpt_ioctl_header hdr;
    S32 adapterType;
    S32 port;
    S32 pciId;
    S32 hwRev;
    S32 subSystemDevice;
    S32 subSystemVendor;
    S32 numDevices;
    S32 FWVersion;
    S32 BIOSVersion;
    char driverVersion[32];
    char busChangeEvent;
    char hostId;
    char rsvd[2];
    mpt_ioctl_pci_info2 pciInfo;
};

// The older answer: the same up to rsvd, without the PCI location.
struct mpt_ioctl_iocinfo_rev1 {
    mpt_ioctl_header hdr;
    S32 adapterType;
    S32 port;
    S32 pciId;
    S32 hwRev;
    S32 subSystemDevice;
    S32 subSystemVendor;
    S32 numDevices;
    S32 FWVersion;
    S32 BIOSVersion;
    char driverVersion[32];
    char busChangeEvent;
    char hostId;
    char rsvd[2];
};

struct mpt_ioctl_diag_reset {
    mpt_ioctl_header hdr;
};

// ---- second generation (mpt2ctl) ----

struct mpt2_ioctl_header {
    U32 ioc_number;
    U32 port_number;   // never set
    U32 max_data_size;
};

struct mpt2_ioctl_pci_info {
    U32 pciLocation;
    S32 segment_id;
};

struct mpt2_ioctl_iocinfo {
    mpt2_ioctl_header hdr;
    S32 adapter_type;
    S32 port_number;
    S32 pci_id;
    S32 hw_rev;
    S32 subsystem_device;
    S32 subsystem_vendor;
    S32 rsvd0;
    S32 firmware_version;
    S32 bios_version;
    char driver_version[32];
    char rsvd1;
    char scsi_id;
    U16 rsvd2;
    mpt2_ioctl_pci_info pci_information;
};

struct mpt2_ioctl_diag_reset {
    mpt2_ioctl_header hdr;
};

// ---- request numbers: read-write, the record size in bits 16-29 ----

constexpr unsigned long MPTEVENTQUERY = 0xC0146D15UL;
constexpr unsigned long MPTIOCINFO = 0xC05C6D11UL;
constexpr unsigned long MPTIOCINFO1 = 0xC0546D11UL;
constexpr unsigned long MPTHARDRESET = 0xC00C6D18UL;
constexpr unsigned long MPT2IOCINFO = 0xC05C4C11UL;
constexpr unsigned long MPT2HARDRESET = 0xC00C4C18UL;

// The record size a request number carries.
constexpr std::size_t mptRequestSize(unsigned long request)
{
    return static_cast<std::size_t>((request >> 16) & 0x3FFF);
}

// The driver's type letter (bits 8-15): 'm' for mptctl, 'L' for mpt2ctl.
constexpr unsigned mptRequestType(unsigned long request)
{
    return static_cast<unsigned>((request >> 8) & 0xFF);
}

// PCI location word fields, read as unsigned numbers.
constexpr U32 mptLocationDevice(U32 word) { return word & 0x1F; }
constexpr U32 mptLocationFunction(U32 word) { return (word >> 5) & 0x7; }
constexpr U32 mptLocationBus(U32 word) { return word >> 8; }
constexpr U32 mptLocationWord(U32 bus, U32 device, U32 function)
{
    return (bus << 8) | ((function & 0x7) << 5) | (device & 0x1F);
}

#define MPT_CHECK_OFFSET(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

MPT_CHECK_OFFSET(MPT_PORT, portName, 4);
MPT_CHECK_OFFSET(MPT_PORT, driverName, 20);
MPT_CHECK_OFFSET(MPT_PORT, fileHandle, 52);
MPT_CHECK_OFFSET(MPT_PORT, ioctlValue, 56);

static_assert(sizeof(mpt_ioctl_header) == 12, "mpt_ioctl_header size");
MPT_CHECK_OFFSET(mpt_ioctl_header, port, 4);
MPT_CHECK_OFFSET(mpt_ioctl_header, maxDataSize, 8);
static_assert(sizeof(mpt_ioctl_eventquery) == 20, "mpt_ioctl_eventquery size");
MPT_CHECK_OFFSET(mpt_ioctl_eventquery, eventEntries, 12);
MPT_CHECK_OFFSET(mpt_ioctl_eventquery, reserved, 14);
MPT_CHECK_OFFSET(mpt_ioctl_eventquery, eventTypes, 16);
static_assert(sizeof(mpt_ioctl_iocinfo) == 92, "mpt_ioctl_iocinfo size");
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, adapterType, 12);
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, port, 16);
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, subSystemDevice, 28);
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, BIOSVersion, 44);
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, driverVersion, 48);
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, busChangeEvent, 80);
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, hostId, 81);
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, rsvd, 82);
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo, pciInfo, 84);
static_assert(offsetof(mpt_ioctl_iocinfo, pciInfo) + offsetof(mpt_ioctl_pci_info2, segmentID) == 88,
              "mpt_ioctl_iocinfo.pciInfo.segmentID offset");
static_assert(sizeof(mpt_ioctl_iocinfo_rev1) == 84, "mpt_ioctl_iocinfo_rev1 size");
MPT_CHECK_OFFSET(mpt_ioctl_iocinfo_rev1, rsvd, 82);
static_assert(sizeof(mpt_ioctl_diag_reset) == 12, "mpt_ioctl_diag_reset size");

static_assert(sizeof(mpt2_ioctl_header) == 12, "mpt2_ioctl_header size");
MPT_CHECK_OFFSET(mpt2_ioctl_header, port_number, 4);
MPT_CHECK_OFFSET(mpt2_ioctl_header, max_data_size, 8);
static_assert(sizeof(mpt2_ioctl_iocinfo) == 92, "mpt2_ioctl_iocinfo size");
MPT_CHECK_OFFSET(mpt2_ioctl_iocinfo, adapter_type, 12);
MPT_CHECK_OFFSET(mpt2_ioctl_iocinfo, subsystem_device, 28);
MPT_CHECK_OFFSET(mpt2_ioctl_iocinfo, bios_version, 44);
MPT_CHECK_OFFSET(mpt2_ioctl_iocinfo, driver_version, 48);
MPT_CHECK_OFFSET(mpt2_ioctl_iocinfo, rsvd1, 80);
MPT_CHECK_OFFSET(mpt2_ioctl_iocinfo, scsi_id, 81);
MPT_CHECK_OFFSET(mpt2_ioctl_iocinfo, rsvd2, 82);
MPT_CHECK_OFFSET(mpt2_ioctl_iocinfo, pci_information, 84);
static_assert(sizeof(mpt2_ioctl_diag_reset) == 12, "mpt2_ioctl_diag_reset size");

static_assert(mptRequestSize(MPTEVENTQUERY) == sizeof(mpt_ioctl_eventquery), "event query number");
static_assert(mptRequestSize(MPTIOCINFO) == sizeof(mpt_ioctl_iocinfo), "adapter information number");
static_assert(mptRequestSize(MPTIOCINFO1) == sizeof(mpt_ioctl_iocinfo_rev1), "older adapter information number");
static_assert(mptRequestSize(MPTHARDRESET) == sizeof(mpt_ioctl_diag_reset), "hard reset number");
static_assert(mptRequestSize(MPT2IOCINFO) == sizeof(mpt2_ioctl_iocinfo), "second-generation information number");
static_assert(mptRequestSize(MPT2HARDRESET) == sizeof(mpt2_ioctl_diag_reset), "second-generation reset number");
static_assert(mptRequestType(MPTIOCINFO) == 'm' && mptRequestType(MPT2IOCINFO) == 'L', "driver type letters");

#undef MPT_CHECK_OFFSET

#endif
