#include "SASControllerZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "ImageFiles.h"
#include "SASAdapterCommon.h"
#include "SASImageFormat.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <ostream>

namespace {

// Loading and later lookups use the same pattern strings, so they have to change together.
const char* const kFirmwarePattern = "SAS*.FW";
const char* const kBootRomPattern = "kzmsasir.rom";

// Ties a product text from the NVDATA block to the PCI subsystem id of its adapter and to the line
// logged on a match.
struct AdapterModel {
    const char* token;
    U32 subDeviceId;
    const char* logLine;
};

// Tokens are compared whole, so HBX1I does not catch HBX1II and the order of the rows does not
// matter.
const AdapterModel kAdapterModels[] = {
    {"HBX1E", 0x1F04, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_1_E"},
    {"HBX1IA", 0x1F05, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_1I_A"},
    {"HBX1II", 0x1F06, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_1I_I"},
    {"HBX1I", 0x1F06, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_1I_I (2)"},
    {"HBX1IRI", 0x1F08, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_1_IR_I"},
    {"HBX1IRA", 0x1F09, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_1_IR_A"},
    {"HBX2IRA", 0x1F0E, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_1_IR_A"},
    {"HBX2IRI", 0x1F10, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_1_IR_I"},
    {"HBX2IRM", 0x1F0F, "SASControllerZEBDevice::getImageFileDeviceID: return PCI_ID_HBX_2_IR_IM"},
};

const SASFlashStepTexts kFirmwareStep = {"SASControllerZEBDevice::updateDevice: ", "Error on  FW ProcessLibCommand.",
                                         "unknown Error on FW ProcessLibCommand."};
const SASFlashStepTexts kBootRomStep = {"SASControllerZEBDevice::updateDevice: ", "Error on BIOS ProcessLibCommand.",
                                        "Other Error on BIOS ProcessLibCommand."};

}  // namespace

SASControllerZEBDevice::SASControllerZEBDevice(int ctrlId, int index, ZEBStoreLibTalker* talker)
    : ZEBControllerDevice(ctrlId, index, talker)
{
    m_DebugLog->line() << "SASZEBDevice created";
    m_ImageFileDeviceID = 0;
    m_TarvoRoolbackSupported = true;
    GetDriverVersion();
}

SASControllerZEBDevice::SASControllerZEBDevice() : ZEBControllerDevice()
{
    m_TarvoRoolbackSupported = true;
}

SASControllerZEBDevice::~SASControllerZEBDevice() = default;

U32 SASControllerZEBDevice::GetDriverVersion()
{
    const U32 rc = sasQueryDriverVersion(m_storeLibTalker, m_CtrlId, m_DriverVersion);
    if (rc != SL_SUCCESS)
        m_DebugLog->line() << "SASControllerZEBDevice: Error collecting driver version";
    else
        m_DebugLog->line() << "The driver version is:" << m_DriverVersion;
    return rc;
}

bool SASControllerZEBDevice::CheckMinDriverVersion()
{
    return sasCheckMinDriverVersion(m_DriverVersion, "SASControllerZEBDevice::CheckMinDriverVersion: ", m_DebugLog);
}

int SASControllerZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    m_DebugLog->line() << "SASControllerZEBDevice::getFWImageFiles: Begin.";
    int rc = imageFiles->loadImageFile(kFirmwarePattern);
    if (rc == IMAGEFILES_LOADED)
        rc = imageFiles->loadImageFile(kBootRomPattern);
    m_DebugLog->line() << "SASControllerZEBDevice::getFWImageFiles: rc = " << logNum(rc);
    return rc;
}

bool SASControllerZEBDevice::getBootRomVersion(const U8* image, std::size_t size, std::string& version)
{
    version.clear();
    const ByteView rom(image, size);
    const std::size_t markerSize = sizeof kWhatMarker - 1;
    std::size_t at = 0;
    while (!rom.holds(at, kWhatMarker, markerSize)) {
        if (!rom.has(at, markerSize))
            return false;
        ++at;
    }
    // The text runs up to the first blank; a NUL (or the end) before any blank
    // leaves it empty.
    const ByteView text = rom.from(at + WHAT_TEXT_OFFSET);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const U8 c = text.u8(i).value;
        if (c == '\0')
            return true;
        if (c == ' ') {
            version = text.text(0, i).value;
            return true;
        }
    }
    return true;
}

int SASControllerZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->line() << "SASControllerZEBDevice::populateFileVersion: Begin.";
    m_ImageFileCount = imageFiles->getCount();
    m_DebugLog->line() << "SASControllerZEBDevice::populateFileVersion: image count = " << logNum(m_ImageFileCount);

    static const ImageTexts bootRomTexts = {"BIOSImageFile not found.", "BIOSImageFilesObject is NULL!",
                                            ZEBSTATUS_BIOSNOTFOUND, ZEBSTATUS_BIOSOPENFAILED};
    static const ImageTexts firmwareTexts = {"FWImageFile not found.", "FWImageFilesObject is NULL!"};
    ImageFile* bootRom = requireImage(imageFiles->getImage(kBootRomPattern), bootRomTexts);
    if (bootRom == nullptr)
        return static_cast<int>(m_UpdateStatus);
    ImageFile* firmware = requireImage(imageFiles->getImage(kFirmwarePattern), firmwareTexts);
    if (firmware == nullptr)
        return static_cast<int>(m_UpdateStatus);
    const U8* fw = firmware->getBuffer();
    const std::size_t fwSize = static_cast<std::size_t>(firmware->getSize());
    m_DebugLog->line() << "SASControllerZEBDevice::populateFileVersion: FW size = " << logNum(fwSize)
                       << " BIOS size = " << logNum(bootRom->getSize());

    // Bytes past the end of a short image count as NUL.
    m_ImageVersion = firmware->bytes().clippedText(FW_VERSION_TEXT_OFFSET, FW_VERSION_TEXT_SIZE);
    trim(m_ImageVersion);
    m_ImageVersion += ".";
    std::string bootRomVersion;
    if (getBootRomVersion(bootRom->getBuffer(), static_cast<std::size_t>(bootRom->getSize()), bootRomVersion)) {
        m_DebugLog->line() << "SASControllerZEBDevice::populateFileVersion: BIOS version = " << bootRomVersion;
        m_ImageVersion += bootRomVersion;
    } else {
        m_UpdateStatus = ZEBSTATUS_BIOSNOVERSION;
    }
    m_DebugLog->line() << "SASControllerZEBDevice: Image version set:" << m_ImageVersion;

    m_ImageFileNvDataVersion = GetNvdataInfo(fw, fwSize, m_ImageFileVendID, m_ImageFileProdID);
    m_DebugLog->line() << "SASControllerZEBDevice::populateFileVersion: NVDATA version = "
                       << logNum(m_ImageFileNvDataVersion) << " vendor = " << m_ImageFileVendID
                       << " product = " << m_ImageFileProdID;
    m_ImageFileDeviceID = getImageFileDeviceID();
    m_CheckSum = imageCheckSum(firmware);
    m_DebugLog->line() << "SASControllerZEBDevice::populateFileVersion: checksum = " << logNum(m_CheckSum);
    return static_cast<int>(m_UpdateStatus);
}

U16 SASControllerZEBDevice::GetNvdataInfo(const U8* firmware, std::size_t size, std::string& venId,
                                          std::string& prodId)
{
    const ByteView fw(firmware, size);
    if (!fw.has(0, MPI_HEADER_MIN))
        return 0;
    if (fw.le32(MPI_SIGNATURE_OFFSET).value != MPI_SIGNATURE_0
        || fw.le32(MPI_SIGNATURE_OFFSET + 4).value != MPI_SIGNATURE_1
        || fw.le32(MPI_SIGNATURE_OFFSET + 8).value != MPI_SIGNATURE_2) {
        m_DebugLog->line() << "SASControllerZEBDevice::GetNvdataInfo: no MPI signatures";
        return 0;
    }
    const Checked<U32> firstLink = fw.le32(FW_FIRST_EXT_LINK_OFFSET);
    if (!firstLink)
        return 0;
    U32 link = firstLink.value;
    // A chain that leads back to a header already seen ends like a zero link
    // (it cannot reach an NVDATA header, or the walk would have stopped
    // there). The loop is found by a marker header moved to the walk's
    // position at each power of two: no memory, and the walk stays linear.
    U32 marker = 0;
    unsigned long steps = 0;
    unsigned long power = 1;
    for (;;) {
        const ByteView ext = fw.sub(link, EXT_HEADER_SIZE);
        if (link == 0 || !ext)
            return 0;
        if (link == marker) {
            m_DebugLog->line() << "SASControllerZEBDevice::GetNvdataInfo: header chain loops";
            return 0;
        }
        if (ext.u8(0).value == EXT_IMAGE_TYPE_NVDATA)
            break;
        if (++steps == power) {
            marker = link;
            power *= 2;
        }
        link = ext.le32(EXT_NEXT_LINK_OFFSET).value;
    }

    const ByteView nv = fw.from(link);
    const Checked<U32> dirSignature = nv.le32(NV_DIR_SIGNATURE);
    if (!dirSignature || dirSignature.value != CONFIG_DIR_SIGNATURE)
        return 0;
    const Checked<U16> version = nv.le16(NV_VERSION);
    if (!version)
        return 0;
    const Checked<U32> prodSignature = nv.le32(NV_PROD_SIGNATURE);
    if (!prodSignature || prodSignature.value != CONFIG_PROD_SIGNATURE || !nv.has(NV_PRODUCT_ID, NV_PRODUCT_ID_SIZE))
        return version.value;
    venId = nv.text(NV_VENDOR_ID, NV_VENDOR_ID_SIZE).value;
    trim(venId);
    prodId = nv.text(NV_PRODUCT_ID, NV_PRODUCT_ID_SIZE).value;
    trim(prodId);
    return version.value;
}

U32 SASControllerZEBDevice::getImageFileDeviceID()
{
    const std::string product = toLowerCase(m_ImageFileProdID);
    for (const AdapterModel& model : kAdapterModels) {
        if (product == toLowerCase(model.token)) {
            m_DebugLog->line() << model.logLine;
            return model.subDeviceId;
        }
    }
    m_DebugLog->line() << "SASControllerZEBDevice::getImageFileDeviceID: return UNSUPPORTED_DEVICE";
    return 0;
}

bool SASControllerZEBDevice::DoesDeviceMatchImage()
{
    m_DebugLog->line() << "SASControllerZEBDevice:DoesDeviceMatchImage: m_SubDevicePciID:" << logNum(m_SubDevicePciId)
                       << " m_ImageFileDeviceID:" << logNum(m_ImageFileDeviceID);
    // An image that names no supported model is flashed nowhere, not even on
    // an adapter whose subsystem id reads 0.
    return m_ImageFileDeviceID != 0 && m_SubDevicePciId == m_ImageFileDeviceID;
}

bool SASControllerZEBDevice::depCheck()
{
    m_DebugLog->line() << "SASControllerZEBDevice::depCheck: Begin.";
    if (!DoesDeviceMatchImage()) {
        m_UpdateStatus = ZEBSTATUS_NOTPRESENT;
        m_DebugLog->line() << "SASControllerZEBDevice::depCheck: FW image files does not match with device";
        return false;
    }
    if (m_ImageFileCount != 2) {
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        m_DebugLog->line() << "SASControllerZEBDevice::depCheck: More or less than 2 image files";
        return false;
    }
    if (m_CheckSum != 0) {
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        m_DebugLog->line() << "SASControllerZEBDevice::depCheck: CheckSum error";
        return false;
    }
    return true;
}

int SASControllerZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->line() << "SASControllerZEBDevice::updateDevice: Begin.";
    ImageFile* firmware = requireImage(imageFiles->getImage(kFirmwarePattern), SAS_FIRMWARE_IMAGE_TEXTS);
    if (firmware == nullptr)
        return static_cast<int>(m_UpdateStatus);
    ImageFile* bootRom = requireImage(imageFiles->getImage(kBootRomPattern), SAS_BOOTROM_IMAGE_TEXTS);
    if (bootRom == nullptr)
        return static_cast<int>(m_UpdateStatus);

    // The library reads the loaded buffer in place.
    U32 word = sasFlashImage(m_storeLibTalker, m_CtrlId, m_DeviceId, firmware, SL_FLASH_TYPE_FIRMWARE,
                             "SASControllerZEBDevice::update: FW lFlashStatus = ", m_DebugLog);
    m_UpdateStatus = sasFlashStatus(word, kFirmwareStep, m_DebugLog);
    if (m_UpdateStatus == ZEBSTATUS_SUCCESS) {
        word = sasFlashImage(m_storeLibTalker, m_CtrlId, m_DeviceId, bootRom, SL_FLASH_TYPE_BOOTROM,
                             "SASControllerZEBDevice::update: BIOS lFlashStatus = ", m_DebugLog);
        m_UpdateStatus = sasFlashStatus(word, kBootRomStep, m_DebugLog);
        if (word == SL_SUCCESS)
            m_RebootRequired = true;
    }
    m_DebugLog->line() << "SASControllerZEBDevice::updateDevice: m_UpdateStatus=" << logNum(m_UpdateStatus);
    if (m_UpdateStatus == ZEBSTATUS_SUCCESS) {
        if (ResetController())
            m_DebugLog->line() << "SASControllerZEBDevice::updateDevice: Controller reset successful";
        else
            m_DebugLog->line() << "SASControllerZEBDevice::updateDevice: Controller reset NOT successful";
    }
    return static_cast<int>(m_UpdateStatus);
}

// The caller owns the result, which may be null, and the control device stays open for as long as
// it is held.
MPTPortPtr SASControllerZEBDevice::findPort()
{
    return findMPTPort(kMPTGeneration1, MPTLocation{m_Bus, m_Device, m_Function}, m_DebugLog);
}

// Passes the first generation's device and request numbers; the PCI location alone selects the
// adapter.
bool SASControllerZEBDevice::ResetController()
{
    return resetMPTController(kMPTGeneration1, MPTLocation{m_Bus, m_Device, m_Function}, m_DebugLog);
}
