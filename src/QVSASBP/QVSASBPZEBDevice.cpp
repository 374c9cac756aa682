#include "QVSASBPZEBDevice.h"

#include "DebugLog.h"
#include "EnclosureFirmware.h"
#include "EnclosureStatusPage.h"
#include "ImageFiles.h"
#include "ZEBStoreLibTalker.h"

#include <cstdio>
#include <memory>

namespace {

const char* const BP_IMAGE = "bpflsh.bin";

// Major byte in hexadecimal without leading zeros, ".", minor byte as two
// hexadecimal digits: 0x01 0x05 give 1.05, 0x1A 0x0B give 1a.0b.
std::string versionText(const ByteView& group)
{
    const U8 major = group.u8(BP_GROUP_MAJOR).value;
    const U8 minor = group.u8(BP_GROUP_MINOR).value;
    char text[8];
    std::snprintf(text, sizeof text, "%x.%02x", major, minor);
    return text;
}


}  // namespace

QVSASBPZEBDevice::QVSASBPZEBDevice(U32 ctrlId, U16 deviceId, int index, ZEBStoreLibTalker* talker)
    : ZEBEnclosureDevice(ctrlId, deviceId, 2, talker)
{
    m_DebugLog->line("QVSASBPZEBDevice created");
    m_strVselId = "11204";
    m_SIM_Names[BP_SLOT_BACKPLANE] = "Backplane";
    m_SIM_Names[BP_SLOT_WENDREL] = "Wendrel";
    SetEnclosureInfo();
    m_DeviceName = "SAS/SATA Backplane " + std::to_string(ctrlId & 0xFFFFFFu) + ":" + std::to_string(index);
    m_TarvoRoolbackSupported = true;
}

QVSASBPZEBDevice::QVSASBPZEBDevice() : ZEBEnclosureDevice()
{
    m_TarvoRoolbackSupported = true;
}

QVSASBPZEBDevice::~QVSASBPZEBDevice() = default;

void QVSASBPZEBDevice::SetEnclosureInfo()
{
    std::unique_ptr<U8[]> page;
    U16 length = 0;
    const int rc = m_storeLibTalker != nullptr
        ? m_storeLibTalker->ReceiveDiagnosticResult(m_CtrlId, m_DeviceId, STRING_OUT_PAGE, page, length)
        : 3;
    const ByteView answer(page.get(), length);
    const ByteView bpGroup = answer.sub(BP_PAGE_BACKPLANE_GROUP, BP_PAGE_GROUP_SIZE);
    const ByteView bayGroup = answer.sub(BP_PAGE_BAY_GROUP, BP_PAGE_GROUP_SIZE);
    if (rc != 0 || !bpGroup || !bayGroup) {
        m_DebugLog->line("ZEBEnclosureDevice: error setting :none");
        m_Fw_Sim_Initial[BP_SLOT_BACKPLANE] = "NONE";
        m_Fw_Sim_Initial[BP_SLOT_WENDREL] = "NONE";
    } else {
        m_DebugLog->line("ZEBEnclosureDevice: good setting version");
        m_Fw_Sim_Initial[BP_SLOT_BACKPLANE] = versionText(bpGroup);
        m_Fw_Sim_Initial[BP_SLOT_WENDREL] = versionText(bayGroup);
        m_DebugLog->line() << "ZEBEnclosureDevice: FW SIM0:" << m_Fw_Sim_Initial[0];
        m_DebugLog->line() << "ZEBEnclosureDevice: FW SIM1:" << m_Fw_Sim_Initial[1];
    }

    scanModules();
}

bool QVSASBPZEBDevice::depCheck()
{
    if (m_ImageFileCount == 1)
        return true;
    setDeviceAndModulesStatus(ZEBSTATUS_INVALIDIMAGE);
    return false;
}

int QVSASBPZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    return loadFamilyImages(imageFiles, BP_IMAGE, "QVSASBPZEBDevice::getFWImageFiles: Begin",
                            "QVSASBPZEBDevice::getFWImageFiles: Loading file(s) rc =");
}

int QVSASBPZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->line("QVSASBPZEBDevice::populateFileVersion: Begin");
    m_ImageFileCount = imageFiles->getCount();
    static const ImageTexts texts = {"ImageFile not found.", "ImageFilesObject is empty!"};
    ImageFile* image = requireImage(imageFiles->getImage(BP_IMAGE), texts);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);
    // A file too short to hold the version field is no valid image.
    const Checked<std::string> version = image->bytes().text(FWHDR_FIRMWARE_REVISION, FWHDR_REVISION_SIZE);
    if (!version)
        return setDeviceAndModulesStatus(ZEBSTATUS_INVALIDIMAGE);
    m_DebugLog->line("QVSASBPZEBDevice::populateFileVersion: Before memcpy");
    m_ImageVersion = version.value;
    m_DebugLog->line("QVSASBPZEBDevice::populateFileVersion: After memcpy");
    trim(m_ImageVersion);
    m_DebugLog->line() << "SASBP: m_ImageVersion = >" << m_ImageVersion << "<";
    return ZEBSTATUS_SUCCESS;
}

void QVSASBPZEBDevice::applyResult(int slot, U32 word)
{
    // A version that differs after the download marks the module it is of.
    const bool backplaneDiffers = word == ENC_DL_BP_VERSION || word == ENC_DL_BOTH_VERSIONS;
    const bool bayDiffers = word == ENC_DL_BAY_VERSION || word == ENC_DL_BOTH_VERSIONS;
    if (backplaneDiffers || bayDiffers) {
        if (backplaneDiffers)
            m_UpdateStatus_Sim[BP_SLOT_BACKPLANE] = ZEBSTATUS_VERSIONMISMATCH;
        if (bayDiffers && m_UpdateStatus_Sim[BP_SLOT_WENDREL] == ZEBSTATUS_SUCCESS)
            m_UpdateStatus_Sim[BP_SLOT_WENDREL] = ZEBSTATUS_VERSIONMISMATCH;
        return;
    }
    static const ResultStatus table[] = {
        {ENC_DL_OK, ZEBSTATUS_SUCCESS},
        {0x1000000, ZEBSTATUS_INVALIDIMAGE},
        {ENC_DL_BAD_CRC, ZEBSTATUS_INVALIDIMAGE},
        {ENC_DL_BAD_SIZE, ZEBSTATUS_INVALIDIMAGE},
        {0x2000000, ZEBSTATUS_FLASHFAILED},
        {ENC_DL_MODULE_SIZE, ZEBSTATUS_FLASHFAILED},
        {0x3000000, ZEBSTATUS_DLLERROR},
        {0x3000004, ZEBSTATUS_DLLERROR},
        {0x3000005, ZEBSTATUS_DLLERROR},
        {0x3000007, ZEBSTATUS_DLLERROR},
        {0x3000008, ZEBSTATUS_DLLERROR},
        {0x3000009, ZEBSTATUS_DLLERROR},
        {0x300000A, ZEBSTATUS_DLLERROR},
        {0x300000B, ZEBSTATUS_DLLERROR},
        {0x300000C, ZEBSTATUS_DLLERROR},
        {0x300000D, ZEBSTATUS_DLLERROR},
        {0x4000000, ZEBSTATUS_DLLERROR},
    };
    m_UpdateStatus_Sim[slot] = moduleStatusOf(word, table, ZEBSTATUS_FAILED);
}

int QVSASBPZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->line("QVSASBPZEBDevice::updateDevice: Starting");
    static const ImageTexts texts = {"QVSASBPZEBDevice::updateDevice: ImageFile not found.",
                                     "QVSASBPZEBDevice::updateDevice: ImageFilesObject is empty!"};
    ImageFile* image = requireImage(imageFiles->getImage(BP_IMAGE), texts);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);
    m_DebugLog->line("QVSASBPZEBDevice::updateDevice: Loading update lib");
    m_DebugLog->line("QVSASBPZEBDevice::updateDevice: Loaded the Libs");
    m_UpdateStatus = ZEBSTATUS_SUCCESS;

    for (int i = 0; i < m_numberOfSims && i < ZEB_MAX_SIMS; ++i) {
        if (m_UpdateStatus_Sim[i] == ZEBSTATUS_NOTPRESENT)
            continue;
        LinePieces(m_DebugLog).piece("QVSASBPZEBDevice::Calling update lib").end();
        m_DebugLog->line() << "QVSASBPZEBDevice::filepath=" << image->getFullPath();
        const unsigned int set = i == BP_SLOT_WENDREL ? ENC_DLSET_BAY : ENC_DLSET_BACKPLANE;
        const U32 word = downLoadFirmwareFile(m_CtrlId, m_DeviceId, image, set);
        m_DebugLog->line() << "QVSASBPZEBDevice::updateDevice: flash udate rc=" << logHex(word);
        applyResult(i, word);
        if (m_UpdateStatus_Sim[i] != ZEBSTATUS_SUCCESS) {
            m_DebugLog->line() << "Flash Failed. lFlashStatus = " << logHex(word);
            m_UpdateStatus = ZEBSTATUS_FAILED;
        }
    }
    return static_cast<int>(m_UpdateStatus);
}
