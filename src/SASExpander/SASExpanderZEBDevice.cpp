#include "SASExpanderZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "ImageFiles.h"
#include "ScsiCommands.h"
#include "ScsiWriteBuffer.h"
#include "StoreLibRecords.h"

#include <cstring>

namespace {

const char* const IMAGE_VERSION = "Z.ZZ";
const U16 EXPANDER_TIMEOUT = 60;
const int EXPANDER_RETRIES = 3;
const unsigned EXPANDER_RETRY_WAIT = 1;
// Every 6 Gb board takes chunks of 16 KiB.
const long EXPANDER_6GB_CHUNK = 0x4000;

// One row per board type: the image file patterns, the component id, and the WRITE BUFFER buffer
// id that each of the two images goes to.
struct BoardType {
    const char* firmwarePattern;
    const char* pagesPattern;
    const char* componentId;
    unsigned char firmwareBuffer;
    unsigned char pagesBuffer;
    long chunkSize;
};

// The row order must follow the SAS_EXPANDER_* constants 0 to 3, since m_ExpanderType is used
// directly as the index. SAS_EXPANDER_UNKNOWN is 4, one past the end, so code has to rule it out
// before indexing.
const BoardType BOARDS[4] = {
    {"sasxfwz.fw", "mfgpages.bin", "21335", 2, 3, 1000000},
    {"vq30_*.fw", "vq30_*.bin", "22812", 0, 1, 0x4000},
    {"vq40_*.fw", "vq40_*.bin", "21952", 0, 1, 0x4000},
    {"vq20_*.fw", "vq20_*.bin", "21952", 0, 1, 0x4000},
};

bool has(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

}  // namespace

SASExpanderZEBDevice::SASExpanderZEBDevice(unsigned int ctrlId, unsigned short deviceId, ZEBStoreLibTalker* talker)
    : ZEBDevice(ctrlId, deviceId, talker), m_ExpanderType(SAS_EXPANDER_UNKNOWN), m_ImageFileCount(0)
{
    m_DebugLog->line("SASExpanderZEBDevice created");
    m_TarvoRoolbackSupported = true;
    m_PowerCycleRebootRequired = true;
    m_RebootRequired = true;
    setNameAndVersion();
    switch (m_ExpanderType) {
    case SAS_EXPANDER_3GB:
        LinePieces(m_DebugLog)
            .piece("SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is SAS_EXPANDER_3GB")
            .end();
        break;
    case SAS_EXPANDER_6GB_PIRRA:
        LinePieces(m_DebugLog)
            .piece("SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is SAS_EXPANDER_6GB Pirra")
            .end();
        break;
    case SAS_EXPANDER_6GB_ORVID:
    case SAS_EXPANDER_6GB_KELV:
        LinePieces(m_DebugLog)
            .piece("SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is SAS_EXPANDER_6GB")
            .end();
        break;
    default:
        LinePieces(m_DebugLog).piece("SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is Unknown").end();
        m_UpdateStatus = ZEBSTATUS_NOTSUPPORTED;
        return;
    }
    m_VselID = BOARDS[m_ExpanderType].componentId;
}

SASExpanderZEBDevice::SASExpanderZEBDevice()
    : ZEBDevice(), m_ExpanderType(SAS_EXPANDER_UNKNOWN), m_ImageFileCount(0)
{
    m_TarvoRoolbackSupported = true;
    m_PowerCycleRebootRequired = true;
    m_RebootRequired = true;
}

SASExpanderZEBDevice::~SASExpanderZEBDevice() = default;

void SASExpanderZEBDevice::setDeviceID(const std::string&)
{
}

bool SASExpanderZEBDevice::setNameAndVersion()
{
    MR_PD_INFO info;
    const U32 rc = readPdInfo(info);
    if (rc != 0) {
        m_UpdateStatus = ZEBSTATUS_NOTSUPPORTED;
        if (rc == 0x800A)
            m_DebugLog->line("SASExpanderZEBDevice::getEnclosureType: SL_GET_PD_INFO returns: Invalid Controller");
        else
            m_DebugLog->line("SASExpanderZEBDevice::getEnclosureType: Other error");
        return false;
    }

    // The product identification up to the first zero byte, never past the
    // inquiry data.
    const char* text = reinterpret_cast<const char*>(info.inquiryData) + 16;
    m_DeviceName.assign(text, strnlen(text, MR_PD_INQUIRY_SIZE - 16));
    m_FirmwareVersion.assign(reinterpret_cast<const char*>(info.inquiryData) + 32, 4);
    m_DebugLog->line() << "SASExpanderZEBDevice::DeviceName=" << m_DeviceName;
    m_DebugLog->line() << "SASExpanderZEBDevice::FWVersion=" << m_FirmwareVersion;
    m_DebugLog->line() << "SASExpanderZEBDevice::DeviceSpeed=" << logNum(info.deviceSpeed);

    const std::string& name = m_DeviceName;
    if (has(name, "SAS2") && has(name, "BP")) {
        m_DebugLog->line() << "SASExpanderZEBDevice::Found SAS2 expander for 6GB";
        if (has(name, "VQ40")) {
            m_ExpanderType = SAS_EXPANDER_6GB_ORVID;
            m_DebugLog->line() << "SASExpanderZEBDevice::Found SAS2 expander for 6GB Orvid";
        } else if (has(name, "VQ20")) {
            m_ExpanderType = SAS_EXPANDER_6GB_KELV;
            m_DebugLog->line() << "SASExpanderZEBDevice::Found SAS2 expander for 6GB Kelv";
        } else if (has(name, "VQ30")) {
            m_ExpanderType = SAS_EXPANDER_6GB_PIRRA;
            m_DebugLog->line() << "SASExpanderZEBDevice::Found SAS2 expander for 6GB Pirra";
        } else {
            m_DebugLog->line() << "DeviceEnumerator:: Not a supported system for SAS BP Expander";
            m_UpdateStatus = ZEBSTATUS_NOTSUPPORTED;
            return false;
        }
    } else if (has(name, "SAS") && has(name, "BP")) {
        m_DebugLog->line() << "SASExpanderZEBDevice::Found SAS expander 3GB";
        m_ExpanderType = SAS_EXPANDER_3GB;
    } else {
        m_DebugLog->line() << "DeviceEnumerator:: Not a SAS BP Expander";
        m_UpdateStatus = ZEBSTATUS_NOTSUPPORTED;
        return false;
    }
    m_DeviceName = "SAS BP Expander";
    return true;
}

int SASExpanderZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    static const char* const FIRMWARE[4] = {"vq20_*.fw", "vq30_*.fw", "vq40_*.fw", "sasxfwz.fw"};
    static const char* const PAGES[4] = {"vq20_*.bin", "vq30_*.bin", "vq40_*.bin", "mfgpages.bin"};
    // Every board type's files are loaded, whatever boards the system has;
    // a group fails only when none of its four loads worked.
    for (const char* const* group : {FIRMWARE, PAGES}) {
        int first = 0;
        bool anyLoaded = false;
        for (int i = 0; i < 4; ++i) {
            const int rc = imageFiles->loadImageFile(group[i]);
            if (i == 0)
                first = rc;
            if (rc == IMAGEFILES_LOADED)
                anyLoaded = true;
        }
        if (!anyLoaded)
            return first;
    }
    return ZEBSTATUS_SUCCESS;
}

// Gives the file patterns for this board. When it returns false the two outputs are untouched,
// which is why the callers start them as null.
bool SASExpanderZEBDevice::imagePatterns(const char*& firmware, const char*& pages) const
{
    if (m_ExpanderType < 0 || m_ExpanderType >= SAS_EXPANDER_UNKNOWN)
        return false;
    firmware = BOARDS[m_ExpanderType].firmwarePattern;
    pages = BOARDS[m_ExpanderType].pagesPattern;
    return true;
}

int SASExpanderZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->line("SASExpanderZEBDevice::populateFileVersion: Begin.");
    m_ImageFileCount = imageFiles->getCount();
    const char* firmwarePattern = nullptr;
    const char* pagesPattern = nullptr;
    if (!imagePatterns(firmwarePattern, pagesPattern)) {
        m_DebugLog->line("SASExpanderZEBDevice::populateFileVersion unknown expander type.");
        m_UpdateStatus = ZEBSTATUS_IMAGENOTFOUND;
        return ZEBSTATUS_IMAGENOTFOUND;
    }
    static const ImageTexts firmwareTexts = {"SASExpanderZEBDevice::populateFileVersion FWImageFile not found.",
                                             "SASExpanderZEBDevice::populateFileVersion eFWImageFiles.Buffer is NULL!"};
    static const ImageTexts pagesTexts = {"SASExpanderZEBDevice::populateFileVersion FWImageFile not found.",
                                          "SASExpanderZEBDevice::populateFileVersion FWImageFiles.Buffer is NULL!"};
    if (requireImage(imageFiles->getImage(firmwarePattern), firmwareTexts) == nullptr
        || requireImage(imageFiles->getImage(pagesPattern), pagesTexts) == nullptr)
        return static_cast<int>(m_UpdateStatus);
    m_ImageVersion = IMAGE_VERSION;
    return ZEBSTATUS_SUCCESS;
}

bool SASExpanderZEBDevice::depCheck()
{
    if (m_ImageFileCount == 2)
        return true;
    m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
    return false;
}

bool SASExpanderZEBDevice::isOutOfDate()
{
    m_DebugLog->line() << "SASExpanderZEBDevice::isOutOfDate Comparing " << m_ImageVersion;
    m_DebugLog->line() << "SASExpanderZEBDevice::isOutOfDate with " << m_FirmwareVersion;
    return m_ImageVersion.compare(m_FirmwareVersion) > 0;
}

int SASExpanderZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->line("SASExpanderZEBDevice::updateDevice: Begin.");
    const char* firmwarePattern = nullptr;
    const char* pagesPattern = nullptr;
    if (!imagePatterns(firmwarePattern, pagesPattern)) {
        m_DebugLog->line("SASExpanderZEBDevice::updateDeviceunknown expander type.");
        m_UpdateStatus = ZEBSTATUS_IMAGENOTFOUND;
        return ZEBSTATUS_IMAGENOTFOUND;
    }
    static const ImageTexts texts = {"SASExpanderZEBDevice::updateDeviceFWImageFile not found.",
                                     "SASExpanderZEBDevice::updateDeviceFWImageFiles.Buffer is NULL!"};
    ImageFile* images[2] = {imageFiles->getImage(firmwarePattern), imageFiles->getImage(pagesPattern)};
    for (ImageFile* image : images) {
        if (requireImage(image, texts) == nullptr)
            return static_cast<int>(m_UpdateStatus);
    }
    // The 24-bit offset would wrap over the image's own start: both images
    // are checked before the first chunk goes out.
    for (ImageFile* image : images) {
        if (image->getSize() > SAS_EXPANDER_MAX_IMAGE) {
            m_DebugLog->line() << "SASExpanderZEBDevice::updateDevice image larger than the buffer offset reaches: "
                               << image->getName();
            m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
            return ZEBSTATUS_INVALIDIMAGE;
        }
    }

    const BoardType& board = BOARDS[m_ExpanderType];
    m_DebugLog->line("SASExpanderZEBDevice::updateDeviceCalling writeBuffer");
    int status = writeBuffer(images[0]->getBuffer(), images[0]->getSize(), board.firmwareBuffer);
    m_DebugLog->line("SASExpanderZEBDevice::updateDevice Finished writeBuffer");
    m_DebugLog->line() << "WriteBuffer: Return code from writebuffer = " << logNum(status);
    if (status == ZEBSTATUS_SUCCESS) {
        m_DebugLog->line("SASExpanderZEBDevice::updateDevice Calling MFGFile writeBuffer");
        status = writeBuffer(images[1]->getBuffer(), images[1]->getSize(), board.pagesBuffer);
        m_DebugLog->line("SASExpanderZEBDevice::updateDevice Finished MFGFile writeBuffer");
        m_DebugLog->line() << "WriteBuffer: Return code from writebuffer = " << logNum(status);
    }
    m_UpdateStatus = static_cast<unsigned>(status);
    return status;
}

int SASExpanderZEBDevice::writeBuffer(unsigned char* buffer, long bufferSize, unsigned char bufferid)
{
    static const WriteBufferTexts texts = {
        {"SASExpanderZEBDevice::writeBuffer 1: GOOD RC: but non-zero SCSIStatus=",
         "SASExpanderZEBDevice::writeBuffer 2: GOOD RC: but non-zero SCSIStatus="},
        {"SASExpanderZEBDevice::writeBuffer 1: SenseData=", "SASExpanderZEBDevice::writeBuffer 2: SenseData="},
        WriteBufferSenseLog::EntryPerByte,
        "SASExpanderZEBDevice::Checking scsiStatus",
        "SASExpanderZEBDevice::writeBuffer getting sense data",
        true,
        true,
        "WriteBuffer successfull ZEBSTATUS_SUCCESS",
        "Got an error from writebuffer returning buffer write error",
        "Got an error from writebuffer returning invalid image error",
    };
    const WriteBufferPolicy policy = {
        SCSI_WB_MODE_DATA,
        bufferid,
        m_ExpanderType == SAS_EXPANDER_3GB ? BOARDS[SAS_EXPANDER_3GB].chunkSize : EXPANDER_6GB_CHUNK,
        EXPANDER_TIMEOUT,
        EXPANDER_RETRIES,
        EXPANDER_RETRY_WAIT,
        true,
    };
    return sendWriteBuffer(buffer, bufferSize, policy, texts);
}
