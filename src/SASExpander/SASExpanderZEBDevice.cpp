#include "SASExpanderZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "Host.h"
#include "ImageFiles.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

const char* const IMAGE_VERSION = "Z.ZZ";
const U16 EXPANDER_TIMEOUT = 60;
const U8 WRITE_BUFFER = 0x3B;
const U8 WRITE_BUFFER_MODE_DATA = 0x02;
const U32 REQUEST_SENSE_LENGTH = 128;
// Head and the 128-byte sense area: allocated and declared alike.
const std::size_t REQUEST_SENSE_PACKET = SL_SCSI_PASSTHRU_HEAD_SIZE + REQUEST_SENSE_LENGTH;

const U32 RESULT_BUSY = 0x8017;
const U32 RESULT_DEVICE_BUSY = 0x8009;
const U32 RESULT_CHECK = 45;
const U32 RESULT_WRITE_FAILED = 46;

struct BoardType {
    const char* firmwarePattern;
    const char* pagesPattern;
    const char* componentId;
    unsigned char firmwareBuffer;
    unsigned char pagesBuffer;
    long chunkSize;
};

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

bool isRetried(U32 result)
{
    return result == RESULT_BUSY || result == RESULT_DEVICE_BUSY || result == RESULT_CHECK;
}

}  // namespace

SASExpanderZEBDevice::SASExpanderZEBDevice(unsigned int ctrlId, unsigned short deviceId, ZEBStoreLibTalker* talker)
    : ZEBDevice(ctrlId, deviceId, talker), m_ExpanderType(SAS_EXPANDER_UNKNOWN), m_ImageFileCount(0)
{
    m_DebugLog->Log("SASExpanderZEBDevice created\n");
    m_myDeviceType = SASEXPANDER_FAMILY;
    m_TarvoRoolbackSupported = true;
    m_PowerCycleRebootRequired = true;
    m_RebootRequired = true;
    setNameAndVersion();
    switch (m_ExpanderType) {
    case SAS_EXPANDER_3GB:
        m_DebugLog->Log("SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is SAS_EXPANDER_3GB");
        m_DebugLog->Log("\n");
        break;
    case SAS_EXPANDER_6GB_PIRRA:
        m_DebugLog->Log("SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is SAS_EXPANDER_6GB Pirra");
        m_DebugLog->Log("\n");
        break;
    case SAS_EXPANDER_6GB_ORVID:
    case SAS_EXPANDER_6GB_KELV:
        m_DebugLog->Log("SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is SAS_EXPANDER_6GB");
        m_DebugLog->Log("\n");
        break;
    default:
        m_DebugLog->Log("SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is Unknown");
        m_DebugLog->Log("\n");
        m_UpdateStatus = ZEBSTATUS_NOTSUPPORTED;
        return;
    }
    m_VselID = BOARDS[m_ExpanderType].componentId;
}

SASExpanderZEBDevice::SASExpanderZEBDevice()
    : ZEBDevice(), m_ExpanderType(SAS_EXPANDER_UNKNOWN), m_ImageFileCount(0)
{
    m_myDeviceType = SASEXPANDER_FAMILY;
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
    std::memset(&info, 0, sizeof info);
    SL_LIB_CMD_PARAM_T lcp;
    std::memset(&lcp, 0, sizeof lcp);
    lcp.cmdType = SL_CMD_TYPE_PD;
    lcp.cmd = SL_GET_PD_INFO;
    lcp.ctrlId = m_CtrlId;
    lcp.pdRef.deviceId = m_DeviceId;
    lcp.pdRef.seqNum = 0;
    lcp.dataSize = sizeof info;
    lcp.pData = &info;
    const U32 rc = m_storeLibTalker != nullptr ? m_storeLibTalker->ProcessLibCommand(&lcp) : 0x8002u;
    if (rc != 0) {
        m_UpdateStatus = ZEBSTATUS_NOTSUPPORTED;
        if (rc == 0x800A)
            m_DebugLog->Log("SASExpanderZEBDevice::getEnclosureType: SL_GET_PD_INFO returns: Invalid Controller\n");
        else
            m_DebugLog->Log("SASExpanderZEBDevice::getEnclosureType: Other error\n");
        return false;
    }

    // The product identification up to the first zero byte, never past the
    // inquiry data.
    const char* text = reinterpret_cast<const char*>(info.inquiryData) + 16;
    m_DeviceName.assign(text, strnlen(text, MR_PD_INQUIRY_SIZE - 16));
    m_FirmwareVersion.assign(reinterpret_cast<const char*>(info.inquiryData) + 32, 4);
    m_DebugLog->Log() << "SASExpanderZEBDevice::DeviceName=" << m_DeviceName << std::endl;
    m_DebugLog->Log() << "SASExpanderZEBDevice::FWVersion=" << m_FirmwareVersion << std::endl;
    m_DebugLog->Log() << "SASExpanderZEBDevice::DeviceSpeed=" << logNum(info.deviceSpeed) << std::endl;

    const std::string& name = m_DeviceName;
    if (has(name, "SAS2") && has(name, "BP")) {
        m_DebugLog->Log() << "SASExpanderZEBDevice::Found SAS2 expander for 6GB" << std::endl;
        if (has(name, "VQ40")) {
            m_ExpanderType = SAS_EXPANDER_6GB_ORVID;
            m_DebugLog->Log() << "SASExpanderZEBDevice::Found SAS2 expander for 6GB Orvid" << std::endl;
        } else if (has(name, "VQ20")) {
            m_ExpanderType = SAS_EXPANDER_6GB_KELV;
            m_DebugLog->Log() << "SASExpanderZEBDevice::Found SAS2 expander for 6GB Kelv" << std::endl;
        } else if (has(name, "VQ30")) {
            m_ExpanderType = SAS_EXPANDER_6GB_PIRRA;
            m_DebugLog->Log() << "SASExpanderZEBDevice::Found SAS2 expander for 6GB Pirra" << std::endl;
        } else {
            m_DebugLog->Log() << "DeviceEnumerator:: Not a supported system for SAS BP Expander" << std::endl;
            m_UpdateStatus = ZEBSTATUS_NOTSUPPORTED;
            return false;
        }
    } else if (has(name, "SAS") && has(name, "BP")) {
        m_DebugLog->Log() << "SASExpanderZEBDevice::Found SAS expander 3GB" << std::endl;
        m_ExpanderType = SAS_EXPANDER_3GB;
    } else {
        m_DebugLog->Log() << "DeviceEnumerator:: Not a SAS BP Expander" << std::endl;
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
    m_DebugLog->Log("SASExpanderZEBDevice::populateFileVersion: Begin.\n");
    m_ImageFileCount = imageFiles->getCount();
    const char* firmwarePattern = nullptr;
    const char* pagesPattern = nullptr;
    if (!imagePatterns(firmwarePattern, pagesPattern)) {
        m_DebugLog->Log("SASExpanderZEBDevice::populateFileVersion unknown expander type.\n");
        m_UpdateStatus = ZEBSTATUS_IMAGENOTFOUND;
        return ZEBSTATUS_IMAGENOTFOUND;
    }
    static const ImageTexts firmwareTexts = {"SASExpanderZEBDevice::populateFileVersion FWImageFile not found.\n",
                                             "SASExpanderZEBDevice::populateFileVersion eFWImageFiles.Buffer is NULL!\n"};
    static const ImageTexts pagesTexts = {"SASExpanderZEBDevice::populateFileVersion FWImageFile not found.\n",
                                          "SASExpanderZEBDevice::populateFileVersion FWImageFiles.Buffer is NULL!\n"};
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
    m_DebugLog->Log() << "SASExpanderZEBDevice::isOutOfDate Comparing " << m_ImageVersion << std::endl;
    m_DebugLog->Log() << "SASExpanderZEBDevice::isOutOfDate with " << m_FirmwareVersion << std::endl;
    return m_ImageVersion.compare(m_FirmwareVersion) > 0;
}

int SASExpanderZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->Log("SASExpanderZEBDevice::updateDevice: Begin.\n");
    const char* firmwarePattern = nullptr;
    const char* pagesPattern = nullptr;
    if (!imagePatterns(firmwarePattern, pagesPattern)) {
        m_DebugLog->Log("SASExpanderZEBDevice::updateDeviceunknown expander type.\n");
        m_UpdateStatus = ZEBSTATUS_IMAGENOTFOUND;
        return ZEBSTATUS_IMAGENOTFOUND;
    }
    static const ImageTexts texts = {"SASExpanderZEBDevice::updateDeviceFWImageFile not found.\n",
                                     "SASExpanderZEBDevice::updateDeviceFWImageFiles.Buffer is NULL!\n"};
    ImageFile* images[2] = {imageFiles->getImage(firmwarePattern), imageFiles->getImage(pagesPattern)};
    for (ImageFile* image : images) {
        if (requireImage(image, texts) == nullptr)
            return static_cast<int>(m_UpdateStatus);
    }
    // The 24-bit offset would wrap over the image's own start: both images
    // are checked before the first chunk goes out.
    for (ImageFile* image : images) {
        if (image->getSize() > SAS_EXPANDER_MAX_IMAGE) {
            m_DebugLog->Log() << "SASExpanderZEBDevice::updateDevice image larger than the buffer offset reaches: "
                              << image->getName() << std::endl;
            m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
            return ZEBSTATUS_INVALIDIMAGE;
        }
    }

    const BoardType& board = BOARDS[m_ExpanderType];
    m_DebugLog->Log("SASExpanderZEBDevice::updateDeviceCalling writeBuffer\n");
    int status = writeBuffer(images[0]->getBuffer(), images[0]->getSize(), board.firmwareBuffer);
    m_DebugLog->Log("SASExpanderZEBDevice::updateDevice Finished writeBuffer\n");
    m_DebugLog->Log() << "WriteBuffer: Return code from writebuffer = " << logNum(status) << std::endl;
    if (status == ZEBSTATUS_SUCCESS) {
        m_DebugLog->Log("SASExpanderZEBDevice::updateDevice Calling MFGFile writeBuffer\n");
        status = writeBuffer(images[1]->getBuffer(), images[1]->getSize(), board.pagesBuffer);
        m_DebugLog->Log("SASExpanderZEBDevice::updateDevice Finished MFGFile writeBuffer\n");
        m_DebugLog->Log() << "WriteBuffer: Return code from writebuffer = " << logNum(status) << std::endl;
    }
    m_UpdateStatus = static_cast<unsigned>(status);
    return status;
}

U32 SASExpanderZEBDevice::sendPacket(unsigned char* packet, U32 packetSize)
{
    if (m_storeLibTalker == nullptr)
        return 0x8002u;
    return m_storeLibTalker->doProcessLibCommand(SL_CMD_TYPE_PASSTHRU, SL_SCSI_PASSTHRU, m_CtrlId, m_DeviceId, packet,
                                                 packetSize, 0xFF);
}

void SASExpanderZEBDevice::logBytes(const char* label, const unsigned char* bytes, unsigned count)
{
    // One line: the label, then each byte by a call of its own.
    m_DebugLog->Log() << label << std::flush;
    for (unsigned i = 0; i < count; ++i) {
        LogStream out = m_DebugLog->Log();
        out << logNum(bytes[i]) << ":";
        if (i + 1 == count)
            out << std::endl;
        else
            out << std::flush;
    }
}

void SASExpanderZEBDevice::logSense(const char* label, const unsigned char* packet)
{
    const SL_SCSI_PASSTHRU_T* head = reinterpret_cast<const SL_SCSI_PASSTHRU_T*>(packet);
    logBytes(label, head->pRequestSenseData, SL_SCSI_SENSE_SIZE);
}

void SASExpanderZEBDevice::requestSense()
{
    m_DebugLog->Log() << "SASExpanderZEBDevice::writeBuffer getting sense data" << std::endl;
    std::unique_ptr<unsigned char[]> packet(new (std::nothrow) unsigned char[REQUEST_SENSE_PACKET]());
    if (!packet)
        return;
    SL_SCSI_PASSTHRU_T* head = reinterpret_cast<SL_SCSI_PASSTHRU_T*>(packet.get());
    head->targetId = m_DeviceId;
    head->cmd = 1;
    head->lun = 0;
    head->dir = SL_DIR_BOTH;
    head->timeout = EXPANDER_TIMEOUT;
    head->cdbLength = 6;
    const U8 cdb[6] = {0x03, 0x00, 0x00, 0x00, static_cast<U8>(REQUEST_SENSE_LENGTH), 0x00};
    std::memcpy(head->cdb, cdb, sizeof cdb);
    head->dataSize = REQUEST_SENSE_LENGTH;
    const U32 rc = sendPacket(packet.get(), static_cast<U32>(REQUEST_SENSE_PACKET));
    m_DebugLog->Log() << "WriteBuffer: Return code from ProcessLibCommand for request sense = " << logNum(rc)
                      << std::endl;
    if (rc == 0)
        logBytes("RequestSenseData=", packet.get() + SL_SCSI_PASSTHRU_HEAD_SIZE, REQUEST_SENSE_LENGTH);
}

int SASExpanderZEBDevice::writeBuffer(unsigned char* buffer, long bufferSize, unsigned char bufferid)
{
    const long maxSendBuffer = m_ExpanderType == SAS_EXPANDER_3GB ? 1000000 : 0x4000;
    long offset = 0;
    for (;;) {
        if (offset >= bufferSize) {
            m_UpdateStatus = ZEBSTATUS_SUCCESS;
            return ZEBSTATUS_SUCCESS;
        }
        const long left = bufferSize - offset;
        const long chunk = left < maxSendBuffer ? left : maxSendBuffer;
        m_DebugLog->Log() << "Sending " << logNum(chunk) << " bytes --- " << logNum(left - chunk) << " to go"
                          << std::endl;
        m_DebugLog->Log() << "bufPointer=" << logNum(offset) << std::endl;
        m_DebugLog->Log() << "bufferBytesToSend=" << logNum(chunk) << std::endl;

        const std::size_t packetSize = SL_SCSI_PASSTHRU_HEAD_SIZE + static_cast<std::size_t>(chunk);
        std::unique_ptr<unsigned char[]> packet(new (std::nothrow) unsigned char[packetSize]());
        if (!packet) {
            m_UpdateStatus = ZEBSTATUS_NOMEMORY;
            return ZEBSTATUS_NOMEMORY;
        }
        SL_SCSI_PASSTHRU_T* head = reinterpret_cast<SL_SCSI_PASSTHRU_T*>(packet.get());
        head->targetId = m_DeviceId;
        head->cmd = 1;
        head->lun = 0;
        head->dir = SL_DIR_WRITE;
        head->timeout = EXPANDER_TIMEOUT;
        head->cdbLength = 10;
        U8* cdb = head->cdb;
        cdb[0] = WRITE_BUFFER;
        cdb[1] = WRITE_BUFFER_MODE_DATA;
        cdb[2] = bufferid;
        cdb[3] = static_cast<U8>(offset >> 16);
        cdb[4] = static_cast<U8>(offset >> 8);
        cdb[5] = static_cast<U8>(offset);
        cdb[6] = static_cast<U8>(chunk >> 16);
        cdb[7] = static_cast<U8>(chunk >> 8);
        cdb[8] = static_cast<U8>(chunk);
        cdb[9] = 0x00;
        head->dataSize = static_cast<U32>(chunk);
        std::memcpy(packet.get() + SL_SCSI_PASSTHRU_HEAD_SIZE, buffer + offset, static_cast<std::size_t>(chunk));

        U32 result = sendPacket(packet.get(), static_cast<U32>(packetSize));
        m_DebugLog->Log() << "WriteBuffer: Return code from ProcessLibCommand = " << logNum(result) << std::endl;
        bool failed = false;
        if (result == 0) {
            m_DebugLog->Log() << "SASExpanderZEBDevice::Checking scsiStatus" << std::endl;
            if (head->scsiStatus != 0) {
                m_DebugLog->Log() << "SASExpanderZEBDevice::writeBuffer 1: GOOD RC: but non-zero SCSIStatus="
                                  << logNum(head->scsiStatus) << std::endl;
                logSense("SASExpanderZEBDevice::writeBuffer 1: SenseData=", packet.get());
                m_storelibError = head->scsiStatus;
                result = 2;
                failed = true;
            }
        } else if (result == RESULT_CHECK) {
            requestSense();
        }

        for (int attempt = 1; !failed && attempt <= 3 && isRetried(result); ++attempt) {
            host().sleepSeconds(1);
            head->scsiStatus = 0;
            result = sendPacket(packet.get(), static_cast<U32>(packetSize));
            m_DebugLog->Log() << "WriteBuffer: retry=" << logNum(attempt) << ": Return code  = " << logNum(result)
                              << std::endl;
            if (result == 0 && head->scsiStatus != 0) {
                m_DebugLog->Log() << "SASExpanderZEBDevice::writeBuffer 2: GOOD RC: but non-zero SCSIStatus="
                                  << logNum(head->scsiStatus) << std::endl;
                logSense("SASExpanderZEBDevice::writeBuffer 2: SenseData=", packet.get());
                m_storelibError = head->scsiStatus;
                result = 2;
                failed = true;
            }
        }
        if (result != 0)
            failed = true;

        if (failed) {
            m_DebugLog->Log("Got an error from writebuffer\n");
            if (result == RESULT_DEVICE_BUSY || result == RESULT_WRITE_FAILED) {
                m_DebugLog->Log("Got an error from writebuffer returning buffer write error\n");
                m_UpdateStatus = ZEBSTATUS_BUFFERWRITEFAILED;
            } else {
                m_DebugLog->Log("Got an error from writebuffer returning invalid image error\n");
                m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
            }
            return static_cast<int>(m_UpdateStatus);
        }
        offset += chunk;
        m_DebugLog->Log() << "Set m_enum=" << m_strEnumId << std::endl;
        m_DebugLog->Log("WriteBuffer successfull ZEBSTATUS_SUCCESS\n");
    }
}
