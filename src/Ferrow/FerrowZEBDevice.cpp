#include "FerrowZEBDevice.h"

#include "DebugLog.h"
#include "DeviceEnumerator.h"
#include "EnclosureFirmware.h"
#include "EnclosureStatusPage.h"
#include "ImageFiles.h"

#include <ostream>

namespace {

// The wide pattern loads and fetches the image, while the two narrower ones tell its variant. A
// file called JX72A.bin would fit the wide pattern but neither variant, and populateFileVersion
// answers that with status 9.
const char* const FERROW_IMAGES = "JX7*.bin";
const char* const FERROW_IMAGE_JX70_PATTERN = "JX70*.bin";
const char* const FERROW_IMAGE_JX71_PATTERN = "JX71*.bin";
const int FERROW_SIMS = 2;


}  // namespace

FerrowZEBDevice::FerrowZEBDevice(U32 ctrlId, U16 deviceId, int index, bool hotPlugable, ZEBStoreLibTalker* talker,
                                 int encType)
    : ZEBEnclosureDevice(ctrlId, deviceId, FERROW_SIMS, talker),
      m_hotPlugable(hotPlugable),
      m_imageFileType(FERROW_IMAGE_NONE)
{
    m_SIM_Names[0] = "EMM-0";
    m_SIM_Names[1] = "EMM-1";
    m_DebugLog->line("FerrowZEBDevice created");
    if (encType == ENCLOSURE_JX7000) {
        m_strVselId = FERROW_ID_JX7000;
        m_DeviceName = "Brask JX7000-" + std::to_string(index);
    } else if (encType == ENCLOSURE_JX7100) {
        m_strVselId = FERROW_ID_JX71XX;
        m_DeviceName = "Brask JX7100-" + std::to_string(index);
    } else {
        m_strVselId = FERROW_ID_JX71XX;
        m_DeviceName = "Brask JX7120-" + std::to_string(index);
    }
    SetEnclosureInfo();
    setSerialNumber();
    setTPI();
}

FerrowZEBDevice::FerrowZEBDevice() : m_hotPlugable(false), m_imageFileType(FERROW_IMAGE_NONE)
{
}

FerrowZEBDevice::~FerrowZEBDevice() = default;

void FerrowZEBDevice::SetEnclosureInfo()
{
    m_DebugLog->line("ZEBEnclosureDevice::SetEnclosureInfo: Begin");
    U8 page[ENC_STATUS_PAGE_SIZE] = {};
    const int rc = readEnclosureStatusPage(m_storeLibTalker, m_CtrlId, m_DeviceId, page, sizeof page);
    m_DebugLog->line("ZEBEnclosureDevice::SetEnclosureInfo:after ReceiveDiagnostic.");
    if (rc != 0) {
        m_DebugLog->line("ZEBEnclosureDevice: error setting :none");
        m_Fw_Sim_Initial[0] = "NONE";
        m_Fw_Sim_Initial[1] = "NONE";
    } else {
        m_DebugLog->line("ZEBEnclosureDevice: good setting version");
        const ByteView answer(page, sizeof page);
        m_Fw_Sim_Initial[0] = enclosurePageVersion(answer, ENC_PAGE_EMM0_VERSION);
        m_Fw_Sim_Initial[1] = enclosurePageVersion(answer, ENC_PAGE_EMM1_VERSION);
        trim(m_Fw_Sim_Initial[0]);
        trim(m_Fw_Sim_Initial[1]);
        m_DebugLog->line() << "ZEBEnclosureDevice: FW SIM0:" << m_Fw_Sim_Initial[0];
        m_DebugLog->line() << "ZEBEnclosureDevice: FW SIM1:" << m_Fw_Sim_Initial[1];
    }
    m_DebugLog->line("ZEBEnclosureDevice: After this try here 2");

    scanModules();
}

bool FerrowZEBDevice::depCheck()
{
    if (m_ImageFileCount != 1) {
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        setPresentModulesStatus(m_UpdateStatus);
        return false;
    }
    m_DebugLog->line() << "FerrowZEBDevice::depCheck: m_strVselId = " << m_strVselId;
    m_DebugLog->line() << "FerrowZEBDevice::depCheck: m_imageFileType = " << logNum(m_imageFileType);
    const bool misfit = (m_strVselId == FERROW_ID_JX7000 && m_imageFileType == FERROW_IMAGE_JX71)
        || (m_strVselId == FERROW_ID_JX71XX && m_imageFileType == FERROW_IMAGE_JX70);
    if (misfit) {
        // An image for the other model: this enclosure is left alone, without
        // a record.
        m_UpdateStatus = ZEBSTATUS_NOTPRESENT;
        setPresentModulesStatus(m_UpdateStatus);
        return false;
    }
    return true;
}

int FerrowZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    return loadFamilyImages(imageFiles, FERROW_IMAGES, "FerrowZEBDevice::getFWImageFiles: Begin",
                            "FerrowZEBDevice::getFWImageFiles: Loading file(s) rc =");
}

int FerrowZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->line("FerrowZEBDevice::populateFileVersion: Begin");
    m_ImageFileCount = imageFiles->getCount();
    ImageFile* image = imageFiles->getImage(FERROW_IMAGE_JX70_PATTERN);
    if (image != nullptr) {
        m_imageFileType = FERROW_IMAGE_JX70;
        m_DebugLog->line("Setting Ferrow image file type!");
    } else if ((image = imageFiles->getImage(FERROW_IMAGE_JX71_PATTERN)) != nullptr) {
        m_imageFileType = FERROW_IMAGE_JX71;
        m_DebugLog->line("Setting Tamsel image file type!");
    }
    // The present modules carry a failure too: their records would otherwise
    // report "update not needed" for a failed run.
    static const ImageTexts texts = {"ImageFile not found.", "ImageFilesObject is empty!"};
    if (requireImage(image, texts) == nullptr)
        return setDeviceAndModulesStatus(m_UpdateStatus);
    // Too short for its version field: no valid image.
    const Checked<std::string> version = image->bytes().text(FWHDR_FIRMWARE_REVISION, FWHDR_REVISION_SIZE);
    if (!version)
        return setDeviceAndModulesStatus(ZEBSTATUS_INVALIDIMAGE);
    m_ImageVersion = version.value;
    trim(m_ImageVersion);
    m_DebugLog->line() << "Ferrow: m_ImageVersion = " << m_ImageVersion;
    return ZEBSTATUS_SUCCESS;
}

void FerrowZEBDevice::applyResult(int slot, U32 word)
{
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
        {0x300000C, ZEBSTATUS_DLLERROR},
        {0x4000000, ZEBSTATUS_DLLERROR},
    };
    m_UpdateStatus_Sim[slot] = moduleStatusOf(word, table, ZEBSTATUS_FAILED);
    if (word == ENC_DL_OK)
        m_RebootRequired = true;
}

int FerrowZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->line("FerrowZEBDevice::updateDevice Begin");
    m_DebugLog->line() << "Updating Device - CtrlId:" << logDec(m_CtrlId) << " DeviceId:"
                       << logDec(m_DeviceId);
    // The image's data is checked by the download itself.
    static const ImageTexts texts = {"FerrowZEBDevice::updateDevice: ImageFile not found.", nullptr};
    ImageFile* image = requireImage(imageFiles->getImage(FERROW_IMAGES), texts);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);
    m_UpdateStatus = ZEBSTATUS_SUCCESS;
    // The download sets count present modules: the first present one takes
    // set 0 (type byte 1), the second set 1 (0x32), whatever their slots.
    unsigned int downLoadSet = 0;
    for (int i = 0; i < m_numberOfSims && i < ZEB_MAX_SIMS; ++i) {
        m_DebugLog->line() << "FerrowZEBDevice::updateDevice: Calling download";
        if (m_UpdateStatus_Sim[i] == ZEBSTATUS_NOTPRESENT)
            continue;
        m_DebugLog->line() << "FerrowZEBDevice::updateDevice: Device Present";
        const U32 word = downLoadFirmwareFile(m_CtrlId, m_DeviceId, image, downLoadSet);
        ++downLoadSet;
        m_DebugLog->line() << "Flash of SIM " << logNum(i) << " complete: lFlashStatus = " << logHex(word);
        applyResult(i, word);
        // The other module is flashed all the same.
        if (m_UpdateStatus_Sim[i] != ZEBSTATUS_SUCCESS)
            m_UpdateStatus = ZEBSTATUS_FAILED;
    }
    // The enclosure is reset only when every present module took its image.
    if (m_UpdateStatus == ZEBSTATUS_SUCCESS) {
        if (sendFerrowScsiReset(m_CtrlId, m_DeviceId, 1) != 0) {
            m_UpdateStatus = ZEBSTATUS_RESETTIMEOUT;
            setPresentModulesStatus(m_UpdateStatus);
        }
    }
    m_DebugLog->line() << "m_UpdateStatus = " << logHex(m_UpdateStatus);
    return static_cast<int>(m_UpdateStatus);
}
