// Writing a disk image into a disk with SCSI WRITE BUFFER through the storage
// library's pass-through: the whole microcode in one command (mode 5) or in
// segments of 32 KiB with offsets (mode 7), and the pause between two disks.
#include "SASHardDriveZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "DiskImageFormat.h"
#include "ImageFiles.h"
#include "ScsiWriteBuffer.h"

#include <ostream>
#include <unistd.h>

namespace {

// Marker files in the working directory that force a download mode.
const char* const kFullMarker = "fulldownload";
const char* const kSegmentedMarker = "segmenteddownload";
const int OVERRIDE_NONE = 0;
const int OVERRIDE_SEGMENTED = 1;
const int OVERRIDE_FULL = 2;

// Seconds the update action waits before each disk after the first.
const int kMultipleDeviceDelay = 2;
const U8 kBufferId = 0;
const U16 kTimeout = 30;
const int kMaxBusyRetries = 3;
const unsigned kRetryWait = 1;

// Only the existence of the file counts, not its content. The names are relative, so the result
// depends on the directory the process runs in.
bool markerExists(const char* name)
{
    return ::access(name, F_OK) == 0;
}

}  // namespace

int SASHardDriveZEBDevice::getMultipleDeviceDelay()
{
    return kMultipleDeviceDelay;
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
            m_DebugLog->line() << "Striping Header - # of devices = " << logNum(static_cast<long>(n.value));
        payloadView = n ? file.from(diskImagePayloadStart(n.value)) : ByteView();
        if (!n || !payloadView) {
            m_DebugLog->line("updateDevice: InvalidImage1");
            m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
            return ZEBSTATUS_INVALIDIMAGE;
        }
    }
    unsigned char* payload = image->getBuffer() + (file.size() - payloadView.size());
    const long payloadSize = static_cast<long>(payloadView.size());

    // Offsets and lengths are 24-bit fields: a larger payload cannot be
    // described, and a wrapped offset would overwrite earlier segments.
    if (payloadSize >= SASHDD_MAX_PAYLOAD) {
        m_DebugLog->line() << "SASHardDriveZEBDevice::updateDevice: payload of " << logNum(payloadSize)
                           << " bytes is too large for WRITE BUFFER, nothing sent";
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return ZEBSTATUS_INVALIDIMAGE;
    }

    m_DebugLog->line("Calling writeBuffer");
    int status = ZEBSTATUS_SUCCESS;
    if (override == OVERRIDE_FULL) {
        m_DebugLog->unterminated("SASHardDriveZEBDevice::updateDevice: Using Full Download Only");
        status = writeBuffer(payload, payloadSize, false);
    } else if (m_segmentedDownloadSupported || override == OVERRIDE_SEGMENTED) {
        m_DebugLog->unterminated("SASHardDriveZEBDevice::updateDevice: Using Segmented Download Only");
        status = writeBuffer(payload, payloadSize, true);
    } else {
        m_DebugLog->unterminated("SASHardDriveZEBDevice::updateDevice: Using Full Download First");
        status = writeBuffer(payload, payloadSize, false);
        if (status != ZEBSTATUS_SUCCESS) {
            m_DebugLog->unterminated("SASHardDriveZEBDevice::updateDevice: Using Full Download Second");
            status = writeBuffer(payload, payloadSize, true);
        }
    }
    m_DebugLog->line("Finished writeBuffer");
    m_UpdateStatus = static_cast<unsigned>(status);
    return status;
}

int SASHardDriveZEBDevice::writeBuffer(unsigned char* buffer, long bufferSize, bool UseSegmentedDownload)
{
    if (bufferSize >= SASHDD_MAX_PAYLOAD) {
        m_DebugLog->line("SASHardDriveZEBDevice::writeBuffer: payload too large for WRITE BUFFER");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return ZEBSTATUS_INVALIDIMAGE;
    }
    static const WriteBufferTexts texts = {
        {"SASHardDriveZEBDevice::writeBuffer 1: GOOD RC: but non-zero SCSIStatus=",
         "SASHardDriveZEBDevice::writeBuffer 2: GOOD RC: but non-zero SCSIStatus="},
        {"SASHardDriveZEBDevice::writeBuffer 1: SenseData=", "SASHardDriveZEBDevice::writeBuffer 2: SenseData="},
        WriteBufferSenseLog::Numbers,
        nullptr,
        nullptr,
        false,
        false,
        "WriteBuffer successfull ZEBSTATUS_SUCCESS",
        nullptr,
        nullptr,
    };
    const WriteBufferPolicy policy = {
        UseSegmentedDownload ? SCSI_WB_MODE_MICROCODE_OFFSETS : SCSI_WB_MODE_MICROCODE_SAVE,
        kBufferId,
        UseSegmentedDownload ? SASHDD_SEGMENT_TRANSFER : SASHDD_FULL_TRANSFER,
        kTimeout,
        kMaxBusyRetries,
        kRetryWait,
        false,
    };
    return sendWriteBuffer(buffer, bufferSize, policy, texts);
}
