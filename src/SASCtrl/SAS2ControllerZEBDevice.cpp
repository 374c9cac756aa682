#include "SAS2ControllerZEBDevice.h"

#include "DebugLog.h"
#include "ImageFiles.h"
#include "SASAdapterCommon.h"
#include "SASImageFormat.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <ostream>

namespace {

// The same pattern strings load the images and later look them up in the image set, so a change
// here affects both uses together.
const char* const kFirmwarePattern = "QN40*.FW";
const char* const kOtherFirmwarePattern = "6GBPSAS.FW";
const char* const kBootRomPattern = "mptsas2.rom";
const char* const kBsdPattern = "x64sas2.rom";

// Ties a whole firmware file name to the PCI subsystem id of the adapter it is meant for.
struct AdapterModel {
    const char* fileName;
    U32 subDeviceId;
};

// The names must stay in lower case, because the name looked up is lowered first and then compared
// exactly.
const AdapterModel kAdapterModels[] = {
    {"qn40a.fw", 0x1F1D}, {"qn40i.fw", 0x1F1E}, {"qn40m.fw", 0x1F1F}, {"qn40e.fw", 0x1F20}, {"6gbpsas.fw", 0x1F1C},
};

// These texts only shape the log; the status a step gives depends on the result word alone.
const SASFlashStepTexts kFirmwareStep = {"SAS2ControllerZEBDevice::updateDevice: ", "Error on  FW ProcessLibCommand.",
                                         "unknown Error on FW ProcessLibCommand."};
const SASFlashStepTexts kBootRomStep = {"SAS2ControllerZEBDevice::updateDevice: ", "Error on BIOS ProcessLibCommand.",
                                        "Other Error on BIOS ProcessLibCommand."};
const SASFlashStepTexts kBsdStep = {"SAS2ControllerZEBDevice::updateDevice: ", "Error on BSD ProcessLibCommand.",
                                    "Other Error on BSD ProcessLibCommand."};



}  // namespace

SAS2ControllerZEBDevice::SAS2ControllerZEBDevice(int ctrlId, int index, ZEBStoreLibTalker* talker)
    : ZEBControllerDevice(ctrlId, index, talker)
{
    m_DebugLog->line() << "SAS2ZEBDevice created";
    m_ImageFileDeviceID = 0;
    m_TarvoRoolbackSupported = true;
    GetDriverVersion();
    GetNVDataVersion();
}

SAS2ControllerZEBDevice::SAS2ControllerZEBDevice() : ZEBControllerDevice()
{
    m_TarvoRoolbackSupported = true;
}

SAS2ControllerZEBDevice::~SAS2ControllerZEBDevice() = default;

U32 SAS2ControllerZEBDevice::GetDriverVersion()
{
    const U32 rc = sasQueryDriverVersion(m_storeLibTalker, m_CtrlId, m_DriverVersion);
    if (rc != SL_SUCCESS) {
        m_storelibError = rc;
        m_DebugLog->line() << "SAS2ControllerZEBDevice: Error collecting driver version";
    } else {
        m_DebugLog->line() << "The driver version is:" << m_DriverVersion;
    }
    return rc;
}

void SAS2ControllerZEBDevice::GetNVDataVersion()
{
}

bool SAS2ControllerZEBDevice::CheckMinDriverVersion()
{
    return sasCheckMinDriverVersion(m_DriverVersion, "SAS2ControllerZEBDevice::CheckMinDriverVersion: ", m_DebugLog);
}

int SAS2ControllerZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    m_DebugLog->line() << "SAS2ControllerZEBDevice::getFWImageFiles: Begin.";
    // Both firmware names are always tried.
    const int first = imageFiles->loadImageFile(kFirmwarePattern);
    const int second = imageFiles->loadImageFile(kOtherFirmwarePattern);
    int rc = first;
    if (first == IMAGEFILES_LOADED || second == IMAGEFILES_LOADED)
        rc = imageFiles->loadImageFile(kBootRomPattern);
    if (rc == IMAGEFILES_LOADED)
        rc = imageFiles->loadImageFile(kBsdPattern);
    m_DebugLog->line() << "SAS2ControllerZEBDevice::getFWImageFiles: rc = " << logNum(rc);
    return rc;
}

// The QN40 firmware wins when both kinds are in the set. Checking and flashing both come through
// here, so they pick by the same rule.
ImageFile* SAS2ControllerZEBDevice::getFirmwareImage(ImageFiles* imageFiles)
{
    ImageFile* firmware = imageFiles->getImage(kFirmwarePattern);
    return firmware != nullptr ? firmware : imageFiles->getImage(kOtherFirmwarePattern);
}

std::string SAS2ControllerZEBDevice::versionFromBytes(const U8 bytes[4])
{
    std::string version;
    for (int i = 3; i >= 0; --i) {
        if (!version.empty())
            version += ".";
        if (bytes[i] < 10)
            version += "0";
        version += std::to_string(bytes[i]);
    }
    return version;
}

// Only a full match counts, so a name with a path in front, or in upper case, gives 0.
U32 SAS2ControllerZEBDevice::deviceIdFromFileName(const std::string& lowerCaseName)
{
    for (const AdapterModel& model : kAdapterModels) {
        if (lowerCaseName == model.fileName)
            return model.subDeviceId;
    }
    return 0;
}

int SAS2ControllerZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->line() << "SAS2ControllerZEBDevice::populateFileVersion: Begin.";
    m_ImageFileCount = imageFiles->getCount();
    m_DebugLog->line() << "SAS2ControllerZEBDevice::populateFileVersion: image count = " << logNum(m_ImageFileCount);
    ImageFile* firmware = requireImage(getFirmwareImage(imageFiles), SAS_FIRMWARE_IMAGE_TEXTS);
    if (firmware == nullptr)
        return static_cast<int>(m_UpdateStatus);
    // A missing boot ROM or BSD image counts as one that cannot be opened.
    static const ImageTexts bootRomTexts = {SAS_BOOTROM_IMAGE_TEXTS.notFound, SAS_BOOTROM_IMAGE_TEXTS.empty,
                                            ZEBSTATUS_BIOSOPENFAILED, ZEBSTATUS_BIOSOPENFAILED};
    for (const char* pattern : {kBootRomPattern, kBsdPattern}) {
        if (requireImage(imageFiles->getImage(pattern), bootRomTexts) == nullptr)
            return static_cast<int>(m_UpdateStatus);
    }
    // The version bytes must lie inside the image.
    const ByteView versionBytes = firmware->bytes().sub(FW2_VERSION_OFFSET, FW2_VERSION_SIZE);
    if (!versionBytes) {
        m_DebugLog->line() << "SAS2ControllerZEBDevice::populateFileVersion: FW image too small";
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return ZEBSTATUS_INVALIDIMAGE;
    }
    m_ImageVersion = versionFromBytes(versionBytes.data());
    m_DebugLog->line() << "SAS2ControllerZEBDevice::populatefile: FW version=" << m_ImageVersion;

    m_ImageFileDeviceID = deviceIdFromFileName(toLowerCase(firmware->getName()));
    if (m_ImageFileDeviceID == 0)
        m_DebugLog->line() << "SAS2ControllerZEBDevice::populateFileVersion:: unknown filename type";
    m_CheckSum_FW = imageCheckSum(firmware);
    m_DebugLog->line() << "SAS2ControllerZEBDevice::populateFileVersion: checksum = " << logNum(m_CheckSum_FW);
    return static_cast<int>(m_UpdateStatus);
}

bool SAS2ControllerZEBDevice::DoesDeviceMatchImage()
{
    m_DebugLog->line() << "SAS2ControllerZEBDevice:DoesDeviceMatchImage: m_SubDevicePciID:" << logNum(m_SubDevicePciId)
                       << " m_ImageFileDeviceID:" << logNum(m_ImageFileDeviceID);
    // A file name of no known model is flashed nowhere, not even on an
    // adapter whose subsystem id reads 0.
    return m_ImageFileDeviceID != 0 && m_SubDevicePciId == m_ImageFileDeviceID;
}

bool SAS2ControllerZEBDevice::depCheck()
{
    m_DebugLog->line() << "SAS2ControllerZEBDevice::depCheck: Begin.";
    if (!DoesDeviceMatchImage()) {
        m_UpdateStatus = ZEBSTATUS_NOTPRESENT;
        m_DebugLog->line() << "SAS2ControllerZEBDevice::depCheck: FW image files does not match with device";
        return false;
    }
    if (m_ImageFileCount != 3) {
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        m_DebugLog->line() << "SAS2ControllerZEBDevice::depCheck: More or less than 3 image files";
        return false;
    }
    if (m_CheckSum_FW != 0) {
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        m_DebugLog->line() << "SAS2ControllerZEBDevice::depCheck: CheckSum_FW error";
        return false;
    }
    return true;
}

int SAS2ControllerZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->line() << "SAS2ControllerZEBDevice::updateDevice: Begin.";
    ImageFile* firmware = getFirmwareImage(imageFiles);
    ImageFile* bootRom = imageFiles->getImage(kBootRomPattern);
    ImageFile* bsd = imageFiles->getImage(kBsdPattern);
    if (requireImage(firmware, SAS_FIRMWARE_IMAGE_TEXTS) == nullptr
        || requireImage(bootRom, SAS_BOOTROM_IMAGE_TEXTS) == nullptr
        || requireImage(bsd, SAS_BOOTROM_IMAGE_TEXTS) == nullptr)
        return static_cast<int>(m_UpdateStatus);

    U32 word = sasFlashImage(m_storeLibTalker, m_CtrlId, m_DeviceId, firmware, SL_FLASH_TYPE_FIRMWARE,
                             "SAS2ControllerZEBDevice::update: FW lFlashStatus = ", m_DebugLog);
    m_UpdateStatus = sasFlashStatus(word, kFirmwareStep, m_DebugLog);
    if (word != SL_SUCCESS)
        m_storelibError = word;
    if (m_UpdateStatus == ZEBSTATUS_SUCCESS) {
        word = sasFlashImage(m_storeLibTalker, m_CtrlId, m_DeviceId, bootRom, SL_FLASH_TYPE_BOOTROM,
                             "SAS2ControllerZEBDevice::update: BIOS lFlashStatus = ", m_DebugLog);
        m_UpdateStatus = sasFlashStatus(word, kBootRomStep, m_DebugLog);
        if (word != SL_SUCCESS)
            m_storelibError = word;
        else
            m_RebootRequired = true;
    }
    if (m_UpdateStatus == ZEBSTATUS_SUCCESS) {
        m_DebugLog->line() << "SAS2ControllerZEBDevice::updateDevice: Ready for BSD";
        word = sasFlashImage(m_storeLibTalker, m_CtrlId, m_DeviceId, bsd, SL_FLASH_TYPE_BSD,
                             "SAS2ControllerZEBDevice::update: BSD lFlashStatus = ", m_DebugLog);
        // This word is not kept as the device's error word.
        m_UpdateStatus = sasFlashStatus(word, kBsdStep, m_DebugLog);
        if (word == SL_SUCCESS)
            m_RebootRequired = true;
    }
    m_DebugLog->line() << "SASqControllerZEBDevice::updateDevice: m_UpdateStatus=" << logNum(m_UpdateStatus);
    if (m_UpdateStatus == ZEBSTATUS_SUCCESS) {
        if (ResetController())
            m_DebugLog->line() << "SAS2ControllerZEBDevice::updateDevice: Controller reset successful";
        else
            m_DebugLog->line() << "SAS2ControllerZEBDevice::updateDevice: Controller reset NOT successful";
    }
    return static_cast<int>(m_UpdateStatus);
}

// The returned pointer owns the port record and its open control device, which is closed when the
// pointer goes out of scope.
MPTPortPtr SAS2ControllerZEBDevice::findPort()
{
    return findMPTPort(kMPTGeneration2, MPTLocation{m_Bus, m_Device, m_Function}, m_DebugLog);
}

// Finds the adapter by its PCI bus, device and function, so those members must be filled in before
// the call.
bool SAS2ControllerZEBDevice::ResetController()
{
    return resetMPTController(kMPTGeneration2, MPTLocation{m_Bus, m_Device, m_Function}, m_DebugLog);
}
