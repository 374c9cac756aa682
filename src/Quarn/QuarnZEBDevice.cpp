#include "QuarnZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "DeviceEnumerator.h"
#include "EnclosureStatusPage.h"
#include "Host.h"
#include "ImageFiles.h"
#include "ScsiCommands.h"
#include "ScsiWriteBuffer.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>

namespace {

const char* const QUARN_IMAGE_PATTERN = "JX72*.bin";
const int QUARN_SIMS = 2;

}  // namespace

QuarnZEBDevice::QuarnZEBDevice(U32 ctrlId, U16 deviceId, int index, ZEBStoreLibTalker* talker, int encType)
    : ZEBEnclosureDevice(ctrlId, deviceId, QUARN_SIMS, talker), m_singleSecSlotEMM(false)
{
    m_SIM_Names[0] = "EMM-0";
    m_SIM_Names[1] = "EMM-1";
    m_DebugLog->line("QuarnZEBDevice created");
    if (encType == ENCLOSURE_JX7200) {
        m_strVselId = QUARN_ID_JX7200;
        m_DeviceName = "Brask JX7200-" + std::to_string(index);
    } else if (encType == ENCLOSURE_JX7220 || encType == ENCLOSURE_JX7240) {
        m_strVselId = QUARN_ID_JX7220;
        m_DeviceName = "Brask JX7220-" + std::to_string(index);
    }
    SetEnclosureInfo();
    setSerialNumber();
    setTPI();
}

QuarnZEBDevice::QuarnZEBDevice() : m_singleSecSlotEMM(false)
{
}

QuarnZEBDevice::~QuarnZEBDevice() = default;

void QuarnZEBDevice::takeVersions(const ByteView& page, const char* prefix)
{
    m_Fw_Sim_Initial[0] = enclosurePageVersion(page, ENC_PAGE_EMM0_VERSION);
    m_Fw_Sim_Initial[1] = enclosurePageVersion(page, ENC_PAGE_EMM1_VERSION);
    trim(m_Fw_Sim_Initial[0]);
    trim(m_Fw_Sim_Initial[1]);
    m_DebugLog->line() << prefix << " FW SIM0:" << m_Fw_Sim_Initial[0];
    m_DebugLog->line() << prefix << " FW SIM1:" << m_Fw_Sim_Initial[1];
}

void QuarnZEBDevice::SetEnclosureInfo()
{
    m_DebugLog->line("QuarnZEBDevice::SetEnclosureInfo: Begin");
    U8 page[ENC_STATUS_PAGE_SIZE] = {};
    int rc = readEnclosureStatusPage(m_storeLibTalker, m_CtrlId, m_DeviceId, page, sizeof page);
    m_DebugLog->line("QuarnZEBDevice::SetEnclosureInfo:after ReceiveDiagnostic.");
    if (rc != 0) {
        m_storelibError = static_cast<U32>(rc);
        m_DebugLog->line("QuarnZEBDevice: error setting :none");
        m_Fw_Sim_Initial[0] = "NONE";
        m_Fw_Sim_Initial[1] = "NONE";
    } else {
        m_DebugLog->line("QuarnZEBDevice: good setting version");
        takeVersions(ByteView(page, sizeof page), "QuarnZEBDevice:");
    }
    m_DebugLog->line("ZEBEnclosureDevice: After this try here 2");

    // Only an empty version means no module: "NONE" and "0.00" are modules
    // whose version could not be told.
    for (int i = 0; i < m_numberOfSims && i < ZEB_MAX_SIMS; ++i) {
        m_DebugLog->line("QuarnZEBDevice: scanning sims");
        if (m_Fw_Sim_Initial[i].empty()) {
            m_UpdateStatus_Sim[i] = ZEBSTATUS_NOTPRESENT;
            m_DebugLog->line("QuarnZEBDevice: setting ZEBSTATUS_NOTPRESENT");
            if (i == 0 && !m_Fw_Sim_Initial[1].empty())
                m_singleSecSlotEMM = true;
        } else {
            m_UpdateStatus_Sim[i] = ZEBSTATUS_NOTUPDATED;
            m_DebugLog->line("QuarnZEBDevice: setting ZEBSTATUS_NOTUPDATED");
        }
        logModuleScan(i);
    }
}

bool QuarnZEBDevice::depCheck()
{
    m_DebugLog->line("QuarnZEBDevice::depCheck(): Begin");
    if (m_ImageFileCount == 1)
        return true;
    m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
    setPresentModulesStatus(m_UpdateStatus, QUARN_SIMS);
    return false;
}

int QuarnZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    return loadFamilyImages(imageFiles, QUARN_IMAGE_PATTERN, "QuarnZEBDevice::getFWImageFile: Begin",
                            "QuarnZEBDevice::getFWImageFile: Loading file rc =");
}

int QuarnZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->line("QuarnZEBDevice::populateFileVersion: Begin");
    static const ImageTexts texts = {"ImageFile not found. Null returned", "ImageFilesObject is empty!"};
    ImageFile* image = imageFiles->getImage(QUARN_IMAGE_PATTERN);
    m_ImageFileCount = imageFiles->getCount();
    m_DebugLog->line() << "QuarnZEBDevice: m_ImageFileCount = " << logNum(m_ImageFileCount);
    // Every failure here reaches the present modules too: their records
    // would otherwise report "update not needed" for a failed run.
    if (requireImage(image, texts) == nullptr)
        return setDeviceAndModulesStatus(m_UpdateStatus);
    const Checked<std::string> version = image->bytes().text(QUARN_IMAGE_VERSION, QUARN_IMAGE_VERSION_SIZE);
    if (!version) {
        m_DebugLog->line("QuarnZEBDevice::populateFileVersion: image too short for its version");
        return setDeviceAndModulesStatus(ZEBSTATUS_INVALIDIMAGE);
    }
    m_ImageVersion = version.value;
    trim(m_ImageVersion);
    m_DebugLog->line() << "Quarn: m_ImageVersion = " << m_ImageVersion;
    return ZEBSTATUS_SUCCESS;
}

int QuarnZEBDevice::writeBuffer(unsigned char* buffer, long bufferSize, int simIndex)
{
    m_DebugLog->line() << "Buffer Size " << logNum(bufferSize) << " bytes --- ";
    // The offset and length fields are 24 bits wide: a larger image would
    // wrap round to offset 0 and overwrite what was sent.
    if (bufferSize > QUARN_MAX_IMAGE_SIZE) {
        m_DebugLog->line("QuarnZEBDevice::writeBuffer: image larger than 16 MiB, nothing sent");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return ZEBSTATUS_INVALIDIMAGE;
    }
    static const WriteBufferTexts texts = {
        {"QuarnZEBDevice::writeBuffer 1: GOOD RC: but non-zero SCSIStatus=",
         "QuarnZEBDevice::writeBuffer 2: GOOD RC: but non-zero SCSIStatus="},
        {"QuarnZEBDevice::writeBuffer 1: SenseData=", "QuarnZEBDevice::writeBuffer 2: SenseData="},
        WriteBufferSenseLog::DecimalNumbers,
        nullptr,
        nullptr,
        false,
        true,
        "WriteBuffer successful ZEBSTATUS_SUCCESS",
        nullptr,
        nullptr,
    };
    // Module index 1 takes one command without data: copy the image from the peer.
    const bool copy = simIndex == 1;
    const WriteBufferPolicy policy = {
        SCSI_WB_MODE_MICROCODE,
        copy ? QUARN_BUFFER_SECONDARY : QUARN_BUFFER_PRIMARY,
        copy ? 0 : QUARN_FRAGMENT_SIZE,
        QUARN_WB_TIMEOUT,
        QUARN_MAX_RETRIES,
        QUARN_RETRY_WAIT,
        false,
    };
    return sendWriteBuffer(buffer, bufferSize, policy, texts);
}

void QuarnZEBDevice::resetAfterModule(int writeIndex)
{
    if (sendFerrowScsiReset(m_CtrlId, m_DeviceId, 1) != 0) {
        m_UpdateStatus = ZEBSTATUS_RESETTIMEOUT;
        return;
    }
    m_storelibError = 0;
    m_DebugLog->line() << "ZEBQuarnDevice::after sendFerrowScsiReset: Reset of sim :" << logNum(writeIndex)
                       << " successful";
}

void QuarnZEBDevice::waitForCopy()
{
    U8 downloadState = 0;
    for (int poll = 1; poll <= QUARN_MAX_COPY_POLLS; ++poll) {
        U8 page[ENC_STATUS_PAGE_SIZE] = {};
        int rc = readEnclosureStatusPage(m_storeLibTalker, m_CtrlId, m_DeviceId, page, sizeof page);
        if (rc != 0) {
            m_storelibError = static_cast<U32>(rc);
        } else {
            m_DebugLog->line("Quarn: good Receive Diagnostic status");
            downloadState = ByteView(page, sizeof page).u8(ENC_PAGE_DOWNLOAD_STATE).value;
            m_DebugLog->line() << "ZEBQuarnDevice: Status: " << logHex(downloadState);
        }
        host().sleepSeconds(1);
        if (downloadState == QUARN_COPY_DONE)
            break;
    }
}

void QuarnZEBDevice::readBackVersions()
{
    m_DebugLog->line("QuarnZEBDevice::Inquiry: Begin");
    U8 page[ENC_STATUS_PAGE_SIZE] = {};
    int rc = readEnclosureStatusPage(m_storeLibTalker, m_CtrlId, m_DeviceId, page, sizeof page);
    if (rc != 0) {
        m_storelibError = static_cast<U32>(rc);
        return;
    }
    m_DebugLog->line("Quarn: Getting version information ");
    takeVersions(ByteView(page, sizeof page), "ZEBQuarnDevice:");
}

int QuarnZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_UpdateStatus = ZEBSTATUS_SUCCESS;
    int writeIndex = 0;
    m_DebugLog->line("QuarnZEBDevice::updateDevice Begin");
    m_DebugLog->line() << "Updating Device - CtrlId:" << logNum(m_CtrlId) << " DeviceId:" << logNum(m_DeviceId);

    static const ImageTexts texts = {"ImageFilesObject does not exist!", "ImageFilesObject is empty!"};
    ImageFile* image = requireImage(imageFiles->getImage(QUARN_IMAGE_PATTERN), texts);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);
    if (image->getSize() > QUARN_MAX_IMAGE_SIZE) {
        m_DebugLog->line("QuarnZEBDevice::updateDevice: image larger than 16 MiB, nothing sent");
        return setDeviceAndModulesStatus(ZEBSTATUS_INVALIDIMAGE, QUARN_SIMS);
    }

    for (int i = 0; i < QUARN_SIMS; ++i) {
        m_DebugLog->line() << "Updating Sim: " << logNum(writeIndex);
        if (m_UpdateStatus_Sim[i] != ZEBSTATUS_NOTPRESENT) {
            m_DebugLog->line() << "QuarnZEBDevice::updateDevice: Device Present";
            m_DebugLog->line() << "QuarnZEBDevice::updateDevice: Calling writebuffer";
            m_UpdateStatus_Sim[i] =
                static_cast<unsigned>(writeBuffer(image->getBuffer(), image->getSize(), writeIndex));
            m_DebugLog->line() << "Flash of SIM " << logNum(i) << " complete: FlashStatus = "
                               << logHex(m_UpdateStatus_Sim[i]);
            if (m_UpdateStatus_Sim[i] == ZEBSTATUS_SUCCESS && writeIndex == 0) {
                resetAfterModule(writeIndex);
            } else if (m_UpdateStatus_Sim[i] == ZEBSTATUS_SUCCESS && writeIndex == 1) {
                waitForCopy();
                // Reset even when the copy never reported done: only the
                // versions read back tell.
                resetAfterModule(writeIndex);
            } else if (writeIndex == 0) {
                // Without the image in EMM-0 there is nothing to copy to EMM-1.
                m_UpdateStatus = ZEBSTATUS_ABORTED;
                if (i == 0 && m_UpdateStatus_Sim[1] != ZEBSTATUS_NOTPRESENT)
                    m_UpdateStatus_Sim[1] = ZEBSTATUS_ABORTED;
                break;
            }
            readBackVersions();
        }
        if (!m_singleSecSlotEMM)
            ++writeIndex;
        m_DebugLog->line() << "m_UpdateStatus = " << logHex(m_UpdateStatus);
    }

    m_DebugLog->line() << "m_Imageversion = " << m_ImageVersion;
    m_DebugLog->line() << "m_Fw_Sim_Initial[MASTERSIM] = " << m_Fw_Sim_Initial[0];
    m_DebugLog->line() << "m_Fw_Sim_Initial[SLAVESIM] = " << m_Fw_Sim_Initial[1];
    // The versions read back decide; the comparison is exact.
    for (int i = 0; i < QUARN_SIMS; ++i) {
        if (m_Fw_Sim_Initial[i] != m_ImageVersion && m_UpdateStatus_Sim[i] != ZEBSTATUS_NOTPRESENT) {
            m_UpdateStatus_Sim[i] = ZEBSTATUS_FLASHFAILED;
            m_UpdateStatus = ZEBSTATUS_FLASHFAILED;
        }
    }
    m_DebugLog->line() << "QuarnZEBDevice::updateDevice: Completed";
    return static_cast<int>(m_UpdateStatus);
}

// Hands the raw status page to the caller and changes no versions or statuses. A null buffer is
// passed on with length 0, whatever length was given.
int QuarnZEBDevice::receiveDiagnostic(unsigned char* cReturnBuffer, unsigned short nLength)
{
    return readEnclosureStatusPage(m_storeLibTalker, m_CtrlId, m_DeviceId, cReturnBuffer,
                                   cReturnBuffer == nullptr ? 0 : nLength);
}
