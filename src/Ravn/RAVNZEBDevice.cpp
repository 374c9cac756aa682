#include "RAVNZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "ImageFiles.h"
#include "ZEBStoreLibTalker.h"

#include <iostream>

namespace {

bool isFlashHeader(const ByteView& header)
{
    const U32 checkWord = header.le32(FLASH_HDR_CHECK_WORD).value;
    if (checkWord == FLASH_CHECK_WORD_1 || checkWord == FLASH_CHECK_WORD_2)
        return true;
    return checkWord == FLASH_CHECK_WORD_APP
        && header.holds(FLASH_HDR_NAME_OFFSET, FLASH_APP_NAME, FLASH_HDR_NAME_SIZE);
}

}  // namespace

RAVNZEBDevice::RAVNZEBDevice(int ctrlId, int index, ZEBStoreLibTalker* talker)
    : ZEBControllerDevice(ctrlId, index, talker)
{
    m_DebugLog->line("RAVNZEBDevice created");
    m_TarvoRoolbackSupported = true;
}

RAVNZEBDevice::RAVNZEBDevice() : ZEBControllerDevice()
{
    m_TarvoRoolbackSupported = true;
}

RAVNZEBDevice::~RAVNZEBDevice() = default;

int RAVNZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    const int rc = loadFamilyImages(imageFiles, "FW*.rom", "RAVNZEBDevice::getFWImageFiles: Begin",
                                    "SRAVNZEBDevice::getFWImageFiles: Loading file(s) rc =");
    m_DebugLog->line("RAVNZEBDevice::getFWImageFiles: Complete");
    return rc;
}

int RAVNZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->line("RAVNZEBDevice::populateFileVersion: Begin");
    ImageFile* imageFile = imageFiles->getImage("FW*1.rom");
    if (imageFile == nullptr)
        imageFile = imageFiles->getImage("FW*.rom");
    static const ImageTexts texts = {"ImageFile not found.", "ImageFilesObject is empty!"};
    if (requireImage(imageFile, texts) == nullptr) {
        if (imageFile == nullptr)
            m_DebugLog->line("Got a null");
        return static_cast<int>(m_UpdateStatus);
    }
    m_ImageFileCount = imageFiles->getCount();
    m_DebugLog->line() << "RAVN:populateFileVersion: # of files = " << logNum(m_ImageFileCount);
    if (getFWVersionInfo(imageFile, m_ImageVersion, m_ImagePCIid) != 0) {
        m_DebugLog->line() << "RAVNZEBDevice::populateFileVersion: m_ImageVersion:" << m_ImageVersion;
        m_DebugLog->line() << "RAVNZEBDevice::populateFileVersion: m_ImagePCIid:" << m_ImagePCIid;
        m_DebugLog->line("Failed to find version info");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return ZEBSTATUS_INVALIDIMAGE;
    }
    return static_cast<int>(m_UpdateStatus);
}

int RAVNZEBDevice::getFWVersionInfo(ImageFile* imageFile, std::string& FWVersion, std::string& FWImagePCIid)
{
    const ByteView image = imageFile->bytes();
    ByteView header;
    bool found = false;
    for (std::size_t page = 0; page < image.size() && !found; page += FLASH_PAGE_SIZE) {
        m_DebugLog->line() << "checking addr = " << logNum(static_cast<unsigned long>(page));
        for (unsigned long i = 0; i < FLASH_LOCS_SIZE; ++i) {
            // The later places lie further on: a header that does not fit ends the page.
            const ByteView candidate = image.sub(page + flashLocs[i], FLASH_HDR_SIZE);
            if (!candidate)
                break;
            // The four name bytes as characters, not as numbers.
            const ByteView name = candidate.sub(FLASH_HDR_NAME_OFFSET, FLASH_HDR_NAME_SIZE);
            m_DebugLog->line() << "0=" << name.u8(0).value << " 1=" << name.u8(1).value << " 2=" << name.u8(2).value
                               << " 3=" << name.u8(3).value;
            if (isFlashHeader(candidate)) {
                m_DebugLog->unterminated("Found a APP section");
                header = image.from(page + flashLocs[i]);
                found = true;
                break;
            }
        }
        if (found)
            m_DebugLog->unterminated("Found the header tag");
        else
            m_DebugLog->unterminated("Checking next page");
    }
    if (!found)
        return ZEBSTATUS_SUCCESS;

    m_DebugLog->unterminated("Looking for tags");
    // An environment area that starts at or past the end of the image is empty.
    ByteView env = header.from(header.le32(FLASH_HDR_ENV_OFFSET).value);
    if (!env)
        env = ByteView();
    const char* envBytes = reinterpret_cast<const char*>(env.data());
    const long envSize = static_cast<long>(env.size());
    bool tagged = getFWImageValue(FWVersion, "PACKAGE=", IMAGEVERSIONSIZE, envSize, envBytes);
    if (tagged)
        tagged = getFWImageValue(FWImagePCIid, "Flashable=", PCI_ID_TEXT_SIZE, envSize, envBytes);
    m_DebugLog->line() << "RAVNZEBDevice:populatefileversion: pci-ids=" << m_ImagePCIid;
    m_DebugLog->line() << "RAVNZEBDevice:populatefileversion: FW=" << FWVersion;
    return tagged ? ZEBSTATUS_SUCCESS : ZEBSTATUS_INVALIDIMAGE;
}

bool RAVNZEBDevice::getFWImageValue(std::string& tagValue, std::string tag, int tagValueLength, long bufSize,
                                    const char* data)
{
    if (tag.empty() || bufSize <= 0 || tagValueLength < 0)
        return false;
    const ByteView area(reinterpret_cast<const unsigned char*>(data), static_cast<std::size_t>(bufSize));
    const U8 first = static_cast<U8>(tag[0]);
    for (std::size_t pos = 0; pos < area.size(); pos = area.find(first, pos + 1)) {
        if (area.holds(pos, tag.data(), tag.size())) {
            // The value's bytes that the area holds, NUL bytes included, then trimmed.
            tagValue = area.clippedText(pos + tag.size(), static_cast<std::size_t>(tagValueLength));
            trim(tagValue);
            return true;
        }
    }
    return false;
}

bool RAVNZEBDevice::depCheck()
{
    m_DebugLog->line("SRAVNZEBDevice::depCheck: Begin");
    m_DebugLog->line() << "m_ImagePCIid.length=" << logNum(m_ImagePCIid.length());
    m_DebugLog->line() << "m_ImagePCIid=" << m_ImagePCIid;
    if (m_ImagePCIid.length() < static_cast<std::size_t>(PCI_ID_TEXT_SIZE)) {
        m_DebugLog->unterminated("RAVN:depcheck: PCI IDs not defected in the image file");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return false;
    }
    U32 vendor = Hex2Dec(m_ImagePCIid.substr(0, 4));
    U32 device = Hex2Dec(m_ImagePCIid.substr(5, 4));
    U32 subVendor = Hex2Dec(m_ImagePCIid.substr(10, 4));
    U32 subDevice = Hex2Dec(m_ImagePCIid.substr(15, 4));
    m_DebugLog->line() << "RAVN:depcheck: image vendor=" << logNum(vendor) << " device=" << logNum(device)
                       << " subvendor=" << logNum(subVendor) << " subdevice=" << logNum(subDevice);
    m_DebugLog->line() << "RAVN:depcheck: controller vendor=" << logNum(m_VendorPciId)
                       << " device=" << logNum(m_DevicePciId) << " subvendor=" << logNum(m_SubVendorPciId)
                       << " subdevice=" << logNum(m_SubDevicePciId);
    if (vendor != m_VendorPciId || device != m_DevicePciId || subVendor != m_SubVendorPciId
        || subDevice != m_SubDevicePciId) {
        m_DebugLog->unterminated("RAVN:depCheck::PCI ids do not match FW file");
        m_UpdateStatus = ZEBSTATUS_NOTPRESENT;
        return false;
    }
    m_DebugLog->line() << "RAVN:depcheck: m_FirmwareLevel = " << m_FirmwareLevel;
    if (!m_FirmwareLevel.empty() && m_FirmwareLevel[0] == '5') {
        m_DebugLog->unterminated("RAVN:depcheck: checking version 5");
        m_DebugLog->line() << "RAVN:depcheck: # of files = " << logNum(m_ImageFileCount);
        if (m_ImageFileCount != 1) {
            m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
            return false;
        }
    }
    return true;
}

int RAVNZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->line("RAVNZEBDevice::updateDevice: Begin");
    // getCount writes an entry of its own: ask before this line starts.
    const int imageFileCount = imageFiles->getCount();
    m_DebugLog->line() << "RAVNZEBDevice::update: imagefilecount = " << logNum(imageFileCount);
    m_UpdateStatus = ZEBSTATUS_SUCCESS;
    std::vector<ImageFile*>* images = imageFiles->getImageVector();
    if (images == nullptr)
        return static_cast<int>(m_UpdateStatus);
    for (ImageFile* thisImage : *images) {
        if (m_UpdateStatus != ZEBSTATUS_SUCCESS)
            break;
        m_DebugLog->line() << "RAVNZEBDevice::update: ThisImage = " << thisImage->getName();
        U32 lFlashStatus =
            m_storeLibTalker->doProcessLibCommand(SL_CMD_TYPE_CTRL, SL_FLASH_CTRL_IMAGE, m_CtrlId, m_DeviceId,
                                                  thisImage->getBuffer(), static_cast<U32>(thisImage->getSize()),
                                                  SL_FLASH_TYPE_NONE);
        m_DebugLog->line() << "RAVNZEBDevice::update: lFlashStatus = " << logNum(lFlashStatus);
        if (lFlashStatus == 0)
            m_RebootRequired = true;
        else if (lFlashStatus >= 0x800F && lFlashStatus <= 0x8014)
            m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        else
            m_UpdateStatus = ZEBSTATUS_FAILED;
    }
    return static_cast<int>(m_UpdateStatus);
}

bool RAVNZEBDevice::isEnclosureHotPlugable()
{
    m_DebugLog->unterminated("RAVNZEBDevice:isEnclosureHotPlugable: checking hotplugable");
    if (m_VendorPciId == 0x1000 && m_DevicePciId == 0x0060 && m_SubDevicePciId == 0x1F0A && m_SubVendorPciId == 0x1028) {
        m_DebugLog->unterminated("RAVNZEBDevice:isEnclosureHotPlugable: returning true");
        return true;
    }
    return false;
}
