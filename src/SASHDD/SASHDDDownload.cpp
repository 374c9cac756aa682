// Writing a disk image into a disk with SCSI WRITE BUFFER through the storage
// library's pass-through: the whole microcode in one command (mode 5) or in
// segments of 32 KiB with offsets (mode 7), and the pause between two disks.
#include "SASHardDriveZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "DiskImageFormat.h"
#include "ImageFiles.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include "Host.h"

#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <unistd.h>

namespace {

// Marker files in the working directory that force a download mode.
const char* const kFullMarker = "fulldownload";
const char* const kSegmentedMarker = "segmenteddownload";
const int OVERRIDE_NONE = 0;
const int OVERRIDE_SEGMENTED = 1;
const int OVERRIDE_FULL = 2;

const U8 kModeSegmented = 0x07;   // download microcode with offsets and save
const U8 kModeFull = 0x05;        // download microcode and save
const U16 kTimeout = 30;
const int kMaxBusyRetries = 3;

bool markerExists(const char* name)
{
    return ::access(name, F_OK) == 0;
}

bool isBusy(U32 rc)
{
    return rc == SL_ERR_BUSY_2 || rc == SL_ERR_BUSY;
}

// The disk answered, but not GOOD: its status and the 32 sense bytes.
void logScsiStatus(DebugLog* log, const char* which, const SL_SCSI_PASSTHRU_T* head)
{
    log->Log() << "SASHardDriveZEBDevice::writeBuffer " << which << ": GOOD RC: but non-zero SCSIStatus="
               << logNum(head->scsiStatus) << std::endl;
    LogStream out = log->Log();
    out << "SASHardDriveZEBDevice::writeBuffer " << which << ": SenseData=";
    for (U8 b : head->pRequestSenseData)
        out << logNum(b) << ":";
    out << std::endl;
}

}  // namespace

int SASHardDriveZEBDevice::getMultipleDeviceDelay()
{
    return 2;
}

int SASHardDriveZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    int override = OVERRIDE_NONE;
    if (markerExists(kFullMarker))
        override = OVERRIDE_FULL;
    if (markerExists(kSegmentedMarker))
        override = OVERRIDE_SEGMENTED;

    ImageFile* image = diskImage(imageFiles);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);

    const ByteView file = image->bytes();
    ByteView payloadView = file;
    if (m_StripHeader) {
        // A stripped header needs the entry count at byte 63 and all its entries.
        const Checked<U8> n = file.u8(DISKIMG_ENTRY_COUNT);
        if (n)
            m_DebugLog->Log() << "Striping Header - # of devices = " << logNum(static_cast<long>(n.value))
                              << std::endl;
        payloadView = n ? file.from(diskImagePayloadStart(n.value)) : ByteView();
        if (!n || !payloadView) {
            m_DebugLog->Log("updateDevice: InvalidImage1\n");
            m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
            return ZEBSTATUS_INVALIDIMAGE;
        }
    }
    unsigned char* payload = image->getBuffer() + (file.size() - payloadView.size());
    const long payloadSize = static_cast<long>(payloadView.size());

    // Offsets and lengths are 24-bit fields: a larger payload cannot be
    // described, and a wrapped offset would overwrite earlier segments.
    if (payloadSize >= SASHDD_MAX_PAYLOAD) {
        m_DebugLog->Log() << "SASHardDriveZEBDevice::updateDevice: payload of " << logNum(payloadSize)
                          << " bytes is too large for WRITE BUFFER, nothing sent" << std::endl;
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return ZEBSTATUS_INVALIDIMAGE;
    }

    m_DebugLog->Log("Calling writeBuffer\n");
    int status = ZEBSTATUS_SUCCESS;
    if (override == OVERRIDE_FULL) {
        m_DebugLog->Log("SASHardDriveZEBDevice::updateDevice: Using Full Download Only");
        status = writeBuffer(payload, payloadSize, false);
    } else if (m_segmentedDownloadSupported || override == OVERRIDE_SEGMENTED) {
        m_DebugLog->Log("SASHardDriveZEBDevice::updateDevice: Using Segmented Download Only");
        status = writeBuffer(payload, payloadSize, true);
    } else {
        m_DebugLog->Log("SASHardDriveZEBDevice::updateDevice: Using Full Download First");
        status = writeBuffer(payload, payloadSize, false);
        if (status != ZEBSTATUS_SUCCESS) {
            m_DebugLog->Log("SASHardDriveZEBDevice::updateDevice: Using Full Download Second");
            status = writeBuffer(payload, payloadSize, true);
        }
    }
    m_DebugLog->Log("Finished writeBuffer\n");
    m_UpdateStatus = static_cast<unsigned>(status);
    return status;
}

int SASHardDriveZEBDevice::writeBuffer(unsigned char* buffer, long bufferSize, bool UseSegmentedDownload)
{
    if (bufferSize >= SASHDD_MAX_PAYLOAD) {
        m_DebugLog->Log("SASHardDriveZEBDevice::writeBuffer: payload too large for WRITE BUFFER\n");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return ZEBSTATUS_INVALIDIMAGE;
    }
    const long transferSize = UseSegmentedDownload ? SASHDD_SEGMENT_TRANSFER : SASHDD_FULL_TRANSFER;
    const U8 mode = UseSegmentedDownload ? kModeSegmented : kModeFull;
    long offset = 0;
    U32 rc = 0;

    while (offset < bufferSize) {
        const long count = bufferSize - offset < transferSize ? bufferSize - offset : transferSize;
        const std::size_t packetSize = slPassThruPacketSize(static_cast<std::size_t>(count));
        std::unique_ptr<U8[]> packet(new (std::nothrow) U8[packetSize]);
        if (!packet) {
            m_UpdateStatus = ZEBSTATUS_NOMEMORY;
            return ZEBSTATUS_NOMEMORY;
        }
        // The head is cleared; the data area is overwritten whole below.
        std::memset(packet.get(), 0, SL_SCSI_PASSTHRU_HEAD_SIZE);
        SL_SCSI_PASSTHRU_T* head = reinterpret_cast<SL_SCSI_PASSTHRU_T*>(packet.get());
        head->targetId = m_DeviceId;
        head->cmd = 1;
        head->lun = 0;
        head->dir = SL_DIR_WRITE;
        head->timeout = kTimeout;
        head->cdbLength = 10;
        head->cdb[0] = 0x3B;
        head->cdb[1] = mode;
        head->cdb[2] = 0;
        putBE24(head->cdb + 3, static_cast<U32>(offset));
        putBE24(head->cdb + 6, static_cast<U32>(count));
        head->cdb[9] = 0;
        head->dataSize = static_cast<U32>(count);
        std::memcpy(slPassThruData(head), buffer + offset, static_cast<std::size_t>(count));

        rc = m_storeLibTalker->doProcessLibCommand(SL_CMD_TYPE_PASSTHRU, SL_SCSI_PASSTHRU, m_CtrlId, m_DeviceId,
                                                   packet.get(), static_cast<U32>(packetSize), 0xFF);
        m_DebugLog->Log() << "WriteBuffer: Return code from ProcessLibCommand = " << logNum(rc) << std::endl;
        if (rc == 0 && head->scsiStatus != 0) {
            logScsiStatus(m_DebugLog, "1", head);
            m_storelibError = head->scsiStatus;
            rc = 2;
        }

        // A busy disk gets the same packet again, at most three more times.
        for (int retry = 1; isBusy(rc) && retry <= kMaxBusyRetries; ++retry) {
            host().sleepSeconds(1);
            rc = m_storeLibTalker->doProcessLibCommand(SL_CMD_TYPE_PASSTHRU, SL_SCSI_PASSTHRU, m_CtrlId,
                                                       m_DeviceId, packet.get(), static_cast<U32>(packetSize), 0xFF);
            m_DebugLog->Log() << "WriteBuffer: retry=" << logNum(retry) << ": Return code  = " << logNum(rc)
                              << std::endl;
            if (rc == 0 && head->scsiStatus != 0) {
                logScsiStatus(m_DebugLog, "2", head);
                m_storelibError = head->scsiStatus;
                rc = 1;
            }
        }
        packet.reset();
        if (rc != 0)
            break;

        offset += count;
        m_DebugLog->Log() << "Set m_enum=" << m_strEnumId << std::endl;
        m_DebugLog->Log("WriteBuffer successfull ZEBSTATUS_SUCCESS\n");
    }

    if (rc == 0) {
        m_UpdateStatus = ZEBSTATUS_SUCCESS;
        return ZEBSTATUS_SUCCESS;
    }
    m_DebugLog->Log("Got an error from writebuffer\n");
    const int status = (rc == SL_ERR_BUSY || rc == SL_WRITE_BUFFER_RESULT_46) ? 18 : 2;
    m_UpdateStatus = static_cast<unsigned>(status);
    return status;
}
