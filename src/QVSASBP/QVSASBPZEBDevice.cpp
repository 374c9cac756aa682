#include "QVSASBPZEBDevice.h"

#include "DebugLog.h"
#include "EnclosureFirmware.h"
#include "ImageFiles.h"
#include "ZEBStoreLibTalker.h"

#include <cstdio>
#include <memory>

namespace {

const char* const BP_IMAGE = "bpflsh.bin";

// Major byte in hexadecimal without leading zeros, ".", minor byte as two
// hexadecimal digits: 0x01 0x05 give 1.05, 0x1A 0x0B give 1a.0b.
std::string versionText(U8 major, U8 minor)
{
    char text[8];
    std::snprintf(text, sizeof text, "%x.%02x", major, minor);
    return text;
}

bool isPresentVersion(const std::string& version)
{
    return !version.empty() && version != "NONE" && version != "0.00";
}

}  // namespace

QVSASBPZEBDevice::QVSASBPZEBDevice(U32 ctrlId, U16 deviceId, int index, ZEBStoreLibTalker* talker)
    : ZEBEnclosureDevice(ctrlId, deviceId, 2, talker)
{
    m_DebugLog->Log("QVSASBPZEBDevice created\n");
    m_strVselId = "11204";
    m_SIM_Names[BP_SLOT_BACKPLANE] = "Backplane";
    m_SIM_Names[BP_SLOT_WENDREL] = "Wendrel";
    SetEnclosureInfo();
    m_DeviceName = "SAS/SATA Backplane " + std::to_string(ctrlId & 0xFFFFFFu) + ":" + std::to_string(index);
    m_myDeviceType = BP_FAMILY;
    m_TarvoRoolbackSupported = true;
}

QVSASBPZEBDevice::QVSASBPZEBDevice() : ZEBEnclosureDevice()
{
    m_myDeviceType = BP_FAMILY;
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
    if (rc != 0 || !page || length < 10) {
        m_DebugLog->Log("ZEBEnclosureDevice: error setting :none\n");
        m_Fw_Sim_Initial[BP_SLOT_BACKPLANE] = "NONE";
        m_Fw_Sim_Initial[BP_SLOT_WENDREL] = "NONE";
    } else {
        m_DebugLog->Log("ZEBEnclosureDevice: good setting version\n");
        m_Fw_Sim_Initial[BP_SLOT_BACKPLANE] = versionText(page[5], page[6]);
        m_Fw_Sim_Initial[BP_SLOT_WENDREL] = versionText(page[8], page[9]);
        m_DebugLog->Log() << "ZEBEnclosureDevice: FW SIM0:" << m_Fw_Sim_Initial[0] << std::endl;
        m_DebugLog->Log() << "ZEBEnclosureDevice: FW SIM1:" << m_Fw_Sim_Initial[1] << std::endl;
    }

    for (int i = 0; i < m_numberOfSims && i < ZEB_MAX_SIMS; ++i) {
        m_DebugLog->Log("ZEBEnclosureDevice: scanning sims\n");
        if (isPresentVersion(m_Fw_Sim_Initial[i])) {
            m_UpdateStatus_Sim[i] = ZEBSTATUS_NOTUPDATED;
            m_DebugLog->Log("ZEBEnclosureDevice: setting ZEBSTATUS_NOTUPDATED\n");
        } else {
            m_UpdateStatus_Sim[i] = ZEBSTATUS_NOTPRESENT;
            m_DebugLog->Log("ZEBEnclosureDevice: setting ZEBSTATUS_NOTPRESENT\n");
        }
        logModuleScan(i);
    }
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
    m_DebugLog->Log("QVSASBPZEBDevice::getFWImageFiles: Begin\n");
    const int rc = imageFiles->loadImageFile(BP_IMAGE);
    m_DebugLog->Log() << "QVSASBPZEBDevice::getFWImageFiles: Loading file(s) rc =" << logNum(rc) << std::endl;
    return rc;
}

int QVSASBPZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->Log("QVSASBPZEBDevice::populateFileVersion: Begin\n");
    m_ImageFileCount = imageFiles->getCount();
    static const ImageTexts texts = {"ImageFile not found.\n", "ImageFilesObject is empty!\n"};
    ImageFile* image = requireImage(imageFiles->getImage(BP_IMAGE), texts);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);
    // A file too short to hold the version field is no valid image.
    const Checked<std::string> version = image->bytes().text(FWHDR_FIRMWARE_REVISION, FWHDR_REVISION_SIZE);
    if (!version)
        return setDeviceAndModulesStatus(ZEBSTATUS_INVALIDIMAGE);
    m_DebugLog->Log("QVSASBPZEBDevice::populateFileVersion: Before memcpy\n");
    m_ImageVersion = version.value;
    m_DebugLog->Log("QVSASBPZEBDevice::populateFileVersion: After memcpy\n");
    trim(m_ImageVersion);
    m_DebugLog->Log() << "SASBP: m_ImageVersion = >" << m_ImageVersion << "<" << std::endl;
    return ZEBSTATUS_SUCCESS;
}

void QVSASBPZEBDevice::applyResult(int slot, U32 word)
{
    switch (word) {
    case 0:
        m_UpdateStatus_Sim[slot] = ZEBSTATUS_SUCCESS;
        return;
    case 0x1000000:
    case ENC_DL_BAD_CRC:
    case ENC_DL_BAD_SIZE:
        m_UpdateStatus_Sim[slot] = ZEBSTATUS_INVALIDIMAGE;
        return;
    case ENC_DL_BP_VERSION:
        m_UpdateStatus_Sim[BP_SLOT_BACKPLANE] = ZEBSTATUS_VERSIONMISMATCH;
        return;
    case ENC_DL_BAY_VERSION:
        if (m_UpdateStatus_Sim[BP_SLOT_WENDREL] == ZEBSTATUS_SUCCESS)
            m_UpdateStatus_Sim[BP_SLOT_WENDREL] = ZEBSTATUS_VERSIONMISMATCH;
        return;
    case ENC_DL_BOTH_VERSIONS:
        m_UpdateStatus_Sim[BP_SLOT_BACKPLANE] = ZEBSTATUS_VERSIONMISMATCH;
        if (m_UpdateStatus_Sim[BP_SLOT_WENDREL] == ZEBSTATUS_SUCCESS)
            m_UpdateStatus_Sim[BP_SLOT_WENDREL] = ZEBSTATUS_VERSIONMISMATCH;
        return;
    case 0x2000000:
    case ENC_DL_MODULE_SIZE:
        m_UpdateStatus_Sim[slot] = ZEBSTATUS_FLASHFAILED;
        return;
    case 0x3000000:
    case 0x3000004:
    case 0x3000005:
    case 0x3000007:
    case 0x3000008:
    case 0x3000009:
    case 0x300000A:
    case 0x300000B:
    case 0x300000C:
    case 0x300000D:
    case 0x4000000:
        m_UpdateStatus_Sim[slot] = ZEBSTATUS_DLLERROR;
        return;
    default:
        m_UpdateStatus_Sim[slot] = ZEBSTATUS_FAILED;
        return;
    }
}

int QVSASBPZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->Log("QVSASBPZEBDevice::updateDevice: Starting\n");
    static const ImageTexts texts = {"QVSASBPZEBDevice::updateDevice: ImageFile not found.\n",
                                     "QVSASBPZEBDevice::updateDevice: ImageFilesObject is empty!\n"};
    ImageFile* image = requireImage(imageFiles->getImage(BP_IMAGE), texts);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);
    m_DebugLog->Log("QVSASBPZEBDevice::updateDevice: Loading update lib\n");
    m_DebugLog->Log("QVSASBPZEBDevice::updateDevice: Loaded the Libs\n");
    m_UpdateStatus = ZEBSTATUS_SUCCESS;

    for (int i = 0; i < m_numberOfSims && i < ZEB_MAX_SIMS; ++i) {
        if (m_UpdateStatus_Sim[i] == ZEBSTATUS_NOTPRESENT)
            continue;
        m_DebugLog->Log("QVSASBPZEBDevice::Calling update lib");
        m_DebugLog->Log("\n");
        m_DebugLog->Log() << "QVSASBPZEBDevice::filepath=" << image->getFullPath() << std::endl;
        const unsigned int set = i == BP_SLOT_WENDREL ? ENC_DLSET_BAY : ENC_DLSET_BACKPLANE;
        const U32 word = downLoadFirmwareFile(m_CtrlId, m_DeviceId, image, set);
        m_DebugLog->Log() << "QVSASBPZEBDevice::updateDevice: flash udate rc=" << logHex(word) << std::endl;
        applyResult(i, word);
        if (m_UpdateStatus_Sim[i] != ZEBSTATUS_SUCCESS) {
            m_DebugLog->Log() << "Flash Failed. lFlashStatus = " << logHex(word) << std::endl;
            m_UpdateStatus = ZEBSTATUS_FAILED;
        }
    }
    return static_cast<int>(m_UpdateStatus);
}
