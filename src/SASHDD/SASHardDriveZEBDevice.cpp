// The disk object and its identity: product id and firmware revision from a
// standard INQUIRY, the component id and the segmented-download capability
// from the vendor VPD page 0xDC (SAS) or from the model table or the ATA log
// 0x99 (SATA).
#include "SASHardDriveZEBDevice.h"

#include "DebugLog.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>
#include <ostream>

namespace {

// Stands for a disk that yields no usable id. setDeviceID also tests for it to see whether an id
// may still be supplied from outside.
const char* const kPlaceholderID = "00000";

// SATA disks whose component id is known by their model.
struct SataModel {
    const char* productId;
    const char* componentId;
};
// The product id must match in full. A disk found here is not asked for its ATA log, so its
// segmented-download flag keeps the default of false.
const SataModel kSataModels[] = {
    {"ST31000340NS", "15316"},
    {"ST3750330NS", "15315"},
    {"ST3500320NS", "15314"},
    {"ST3250310NS", "15319"},
};

const U16 kInquiryLength = 56;
const std::size_t kInquiryProductId = 16;   // 16 bytes
const std::size_t kInquiryRevision = 32;    // 4 bytes
const int kPageListLength = 256;
const U16 kPageListAllocation = 0xFF;
const std::size_t kPageListFirst = 4;       // the page codes follow the page head
const U16 kVendorPageLength = 288;
const int kAtaLogLength = 512;

const U8 kSupportedPages = 0x00;
const U8 kVendorPage = 0xDC;
const std::size_t kVendorPageFlags = 286;   // bit 2: segmented download
const std::size_t kVendorPageId = 84;       // 8 bytes of component id
const U8 kAtaLog = 0x99;
const std::size_t kAtaLogFlags = 11;        // bit 2: segmented download
const std::size_t kAtaLogId = 4;            // 6 bytes of component id
const U8 kSegmentedBit = 0x04;

}  // namespace

SASHardDriveZEBDevice::SASHardDriveZEBDevice(unsigned int ctrlId, unsigned short deviceId, int diskType,
                                             ZEBStoreLibTalker* talker)
    : ZEBHardDriveDevice(ctrlId, deviceId, talker),
      m_ZEBStoreLibTalker(nullptr),
      m_DiskType(0),
      m_segmentedDownloadSupported(false),
      m_PR_stopped(nullptr),
      m_PR_disabled(nullptr)
{
    m_DebugLog->line("SASHardDriveZEBDevice created");
    m_DebugLog->line() << "SASHardDriveZEBDevice(): New device for ctrlID:" << logNum(ctrlId)
                       << "  deviceID:" << logNum(deviceId);
    m_ZEBStoreLibTalker = talker;
    m_DiskType = diskType;
    setNameAndVersion();
    m_segmentedDownloadSupported = false;
    m_PR_stopped = nullptr;
    m_PR_disabled = nullptr;
    if (diskType == MR_PD_INTF_SAS) {
        m_DebugLog->unterminated("SASHardDriveZEBDevice(): Calling setSASDriveID()");
        setSASDriveID();
    } else {
        m_DebugLog->unterminated("SASHardDriveZEBDevice(): Calling setSATADriveID()");
        setSATADriveID();
    }
}

SASHardDriveZEBDevice::SASHardDriveZEBDevice(ZEBStoreLibTalker* talker)
    : m_ZEBStoreLibTalker(talker),
      m_DiskType(0),
      m_segmentedDownloadSupported(false),
      m_PR_stopped(new std::vector<CTRL_STRUCT*>()),
      m_PR_disabled(new std::vector<CTRL_STRUCT*>())
{
}

void SASHardDriveZEBDevice::freeList(std::vector<CTRL_STRUCT*>*& list, const char* name)
{
    if (list == nullptr)
        return;
    m_DebugLog->line() << "~SASHardDriveZEBDevice: deleting " << name;
    for (CTRL_STRUCT* entry : *list)
        delete entry;
    list->clear();
    delete list;
    list = nullptr;
    m_DebugLog->line() << "~SASHardDriveZEBDevice: deleted " << name;
}

SASHardDriveZEBDevice::~SASHardDriveZEBDevice()
{
    freeList(m_PR_stopped, "m_PR_stopped");
    freeList(m_PR_disabled, "m_PR_disabled");
}

// An id read from the disk takes precedence: with 00000 stored, "15316" is accepted, and a later
// call with another id changes nothing. An empty argument is ignored.
void SASHardDriveZEBDevice::setDeviceID(const std::string& deviceID)
{
    if (!deviceID.empty() && m_VselID == kPlaceholderID)
        m_VselID = deviceID;
}

void SASHardDriveZEBDevice::setNameAndVersion()
{
    U8 data[kInquiryLength] = {};
    int rc = m_storeLibTalker->SCSIPassThrough(m_CtrlId, m_DeviceId, cdbInquiry(kInquiryLength), data, sizeof data,
                                               SL_DIR_READ);
    if (rc == 0) {
        const ByteView answer(data, sizeof data);
        m_ProductID = answer.text(kInquiryProductId, 16).value;
        m_FirmwareVersion = answer.text(kInquiryRevision, 4).value;
        trim(m_ProductID);
        trim(m_FirmwareVersion);
    }
    m_DebugLog->line() << "ProductID = " << m_ProductID;
    m_DebugLog->line() << "Version = " << m_FirmwareVersion;
}

bool SASHardDriveZEBDevice::isPageSupported(int RequestedPage)
{
    U8 data[kPageListLength] = {};
    int rc = m_storeLibTalker->SCSIPassThrough(m_CtrlId, m_DeviceId, cdbInquiryVpd(kSupportedPages, kPageListAllocation),
                                               data, sizeof data, SL_DIR_READ);
    if (rc != 0)
        return false;
    // The list is walked to the end of the buffer, past the page length.
    // Every byte up to the requested page (or all of them) goes into one line.
    const ByteView list(data, kPageListLength - 1);
    bool found = false;
    {
        LogEntry out = m_DebugLog->line();
        out << "SASHardDriveZEBDevice:isPageSupported:Data=";
        for (std::size_t i = kPageListFirst; i < list.size() && !found; ++i) {
            const U8 page = list.u8(i).value;
            out << logHex(page) << ":";
            found = page == RequestedPage;
        }
    }
    if (found)
        m_DebugLog->unterminated("Found it");
    return found;
}

namespace {

// The id bytes in order, without NUL and blank bytes.
std::string idFromBytes(const ByteView& bytes)
{
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const U8 byte = bytes.u8(i).value;
        if (byte != 0x00 && byte != 0x20)
            id += static_cast<char>(byte);
    }
    return id;
}

}  // namespace

void SASHardDriveZEBDevice::setSASDriveID()
{
    if (!isPageSupported(kVendorPage)) {
        m_VselID = kPlaceholderID;
        return;
    }
    U8 data[kVendorPageLength] = {};
    int rc = m_storeLibTalker->SCSIPassThrough(m_CtrlId, m_DeviceId, cdbInquiryVpd(kVendorPage, kVendorPageLength),
                                               data, sizeof data, SL_DIR_READ);
    if (rc != 0) {
        m_DebugLog->unterminated("SAEHardDriveDevice: ERROR: call to doSCSIPassThrough Failed");
    } else {
        const ByteView page(data, sizeof data);
        if ((page.u8(kVendorPageFlags).value & kSegmentedBit) != 0) {
            m_segmentedDownloadSupported = true;
            m_DebugLog->unterminated("SASHardDriveZEBDevice::setSASDriveID: HDD supports segmented download.");
        }
        m_VselID += idFromBytes(page.sub(kVendorPageId, 8));
        if (!m_VselID.empty())
            m_DebugLog->line() << "The deviceId = " << m_VselID;
    }
    if (hasBlankDeviceID()) {
        m_DebugLog->line("SASHardDriveZEBDevice::setSASDriveID: Not a supported SAS HDD. Using 00000");
        m_VselID = kPlaceholderID;
    }
    m_DebugLog->line() << "SAS-Device ID= " << m_VselID;
}

void SASHardDriveZEBDevice::setSATADriveID()
{
    bool known = false;
    for (const SataModel& model : kSataModels) {
        if (m_ProductID == model.productId) {
            m_VselID = model.componentId;
            m_DebugLog->line() << "SASHardDriveDevice: oVERWROTE VSEL ID: " << m_VselID;
            known = true;
            break;
        }
    }

    // READ LOG EXT of log 0x99, page 0, one 512-byte block, PIO data-in,
    // unless the model named the component id.
    int rc = -1;
    U8 data[kAtaLogLength] = {};
    if (!known) {
        const ATA_PASSTHROUGH_CDB cdb = ataReadLogExt(kAtaLog, 0, 1);
        rc = m_storeLibTalker->SCSIPassThrough(m_CtrlId, m_DeviceId, cdbAtaPassThrough(cdb), data, sizeof data,
                                               SL_DIR_READ);
    }
    if (rc == 0) {
        const ByteView log(data, sizeof data);
        if ((log.u8(kAtaLogFlags).value & kSegmentedBit) != 0) {
            m_segmentedDownloadSupported = true;
            m_DebugLog->unterminated("SASHardDriveZEBDevice::setSATADriveID: HDD supports segmented download.");
        }
        const ByteView id = log.sub(kAtaLogId, 6);
        for (std::size_t i = 0; i < id.size(); ++i) {
            const U8 byte = id.u8(i).value;
            if (byte == 0x00 || byte == 0x20)
                continue;
            m_VselID += static_cast<char>(byte);
            m_DebugLog->line() << "SASHardDriveZEBDevice::setSATADriveID: id character "
                               << std::string(1, static_cast<char>(byte));
        }
    }
    if (!m_VselID.empty())
        m_DebugLog->line() << "The deviceId = " << m_VselID;
    if (hasBlankDeviceID()) {
        m_DebugLog->line("SASHardDriveZEBDevice::setSATADriveID: Not a supported SATA HDD. Using 00000");
        m_VselID = kPlaceholderID;
    }
}
