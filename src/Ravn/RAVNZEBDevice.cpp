#include "RAVNZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "ImageFiles.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>
#include <iostream>

namespace {

// Where a flash header may start inside a 128 KiB page, tried in this order.
const unsigned long flashLocs[FLASH_LOCS_SIZE] = {0x0, 0x20, 0xFF80, 0x1FF80};
const unsigned long FLASH_PAGE_SIZE = 0x20000;
const unsigned long FLASH_HDR_SIZE = 48;
const unsigned long FLASH_HDR_NAME_OFFSET = 16;
const unsigned long FLASH_HDR_ENV_OFFSET = 40;

bool isFlashHeader(const unsigned char* header)
{
    U32 checkWord = getLE32(header);
    if (checkWord == 0x32424F44 || checkWord == 0x38373031)
        return true;
    return checkWord == 0x38303132 && std::memcmp(header + FLASH_HDR_NAME_OFFSET, "APP ", 4) == 0;
}

}  // namespace

RAVNZEBDevice::RAVNZEBDevice(int ctrlId, int index, ZEBStoreLibTalker* talker)
    : ZEBControllerDevice(ctrlId, index, talker)
{
    m_DebugLog->Log("RAVNZEBDevice created\n");
    m_myDeviceType = RAVN_FAMILY;
    m_TarvoRoolbackSupported = true;
}

RAVNZEBDevice::RAVNZEBDevice() : ZEBControllerDevice()
{
    m_myDeviceType = RAVN_FAMILY;
    m_TarvoRoolbackSupported = true;
}

RAVNZEBDevice::~RAVNZEBDevice() = default;

int RAVNZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    m_DebugLog->Log("RAVNZEBDevice::getFWImageFiles: Begin\n");
    int rc = imageFiles->loadImageFile("FW*.rom");
    m_DebugLog->Log() << "SRAVNZEBDevice::getFWImageFiles: Loading file(s) rc =" << logNum(rc) << std::endl;
    m_DebugLog->Log("RAVNZEBDevice::getFWImageFiles: Complete\n");
    return rc;
}

int RAVNZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->Log("RAVNZEBDevice::populateFileVersion: Begin\n");
    ImageFile* imageFile = imageFiles->getImage("FW*1.rom");
    if (imageFile == nullptr)
        imageFile = imageFiles->getImage("FW*.rom");
    static const ImageTexts texts = {"ImageFile not found.\n", "ImageFilesObject is empty!\n"};
    if (requireImage(imageFile, texts) == nullptr) {
        if (imageFile == nullptr)
            m_DebugLog->Log("Got a null\n");
        return static_cast<int>(m_UpdateStatus);
    }
    m_ImageFileCount = imageFiles->getCount();
    m_DebugLog->Log() << "RAVN:populateFileVersion: # of files = " << logNum(m_ImageFileCount) << std::endl;
    if (getFWVersionInfo(imageFile, m_ImageVersion, m_ImagePCIid) != 0) {
        m_DebugLog->Log() << "RAVNZEBDevice::populateFileVersion: m_ImageVersion:" << m_ImageVersion << std::endl;
        m_DebugLog->Log() << "RAVNZEBDevice::populateFileVersion: m_ImagePCIid:" << m_ImagePCIid << std::endl;
        m_DebugLog->Log("Failed to find version info\n");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return ZEBSTATUS_INVALIDIMAGE;
    }
    return static_cast<int>(m_UpdateStatus);
}

int RAVNZEBDevice::getFWVersionInfo(ImageFile* imageFile, std::string& FWVersion, std::string& FWImagePCIid)
{
    int result = ZEBSTATUS_SUCCESS;
    const unsigned char* image = imageFile->getBuffer();
    unsigned long size = imageFile->getSize() > 0 ? static_cast<unsigned long>(imageFile->getSize()) : 0;
    const unsigned char* header = nullptr;

    for (unsigned long page = 0; page < size && header == nullptr; page += FLASH_PAGE_SIZE) {
        m_DebugLog->Log() << "checking addr = " << logNum(page) << std::endl;
        for (unsigned long i = 0; i < FLASH_LOCS_SIZE; ++i) {
            // Compare against what remains, so a far offset cannot wrap past the end.
            unsigned long remaining = size - page;
            if (flashLocs[i] > remaining || remaining - flashLocs[i] < FLASH_HDR_SIZE)
                break;
            const unsigned char* candidate = image + page + flashLocs[i];
            // The four name bytes as characters, not as numbers.
            m_DebugLog->Log() << "0=" << candidate[16] << " 1=" << candidate[17] << " 2=" << candidate[18]
                              << " 3=" << candidate[19] << std::endl;
            if (isFlashHeader(candidate)) {
                m_DebugLog->Log("Found a APP section");
                header = candidate;
                break;
            }
        }
        if (header != nullptr)
            m_DebugLog->Log("Found the header tag");
        else
            m_DebugLog->Log("Checking next page");
    }
    if (header == nullptr)
        return ZEBSTATUS_SUCCESS;

    m_DebugLog->Log("Looking for tags");
    unsigned long headerAt = static_cast<unsigned long>(header - image);
    unsigned long envOffset = getLE32(header + FLASH_HDR_ENV_OFFSET);
    unsigned long afterHeader = size - headerAt;
    long envSize = 0;
    const char* env = reinterpret_cast<const char*>(image + size);
    if (envOffset < afterHeader) {
        envSize = static_cast<long>(afterHeader - envOffset);
        env = reinterpret_cast<const char*>(header + envOffset);
    }
    bool found = getFWImageValue(FWVersion, "PACKAGE=", IMAGEVERSIONSIZE, envSize, env);
    if (found)
        found = getFWImageValue(FWImagePCIid, "Flashable=", 19, envSize, env);
    if (!found)
        result = ZEBSTATUS_INVALIDIMAGE;
    m_DebugLog->Log() << "RAVNZEBDevice:populatefileversion: pci-ids=" << m_ImagePCIid << std::endl;
    m_DebugLog->Log() << "RAVNZEBDevice:populatefileversion: FW=" << FWVersion << std::endl;
    return result;
}

bool RAVNZEBDevice::getFWImageValue(std::string& tagValue, std::string tag, int tagValueLength, long bufSize,
                                    const char* data)
{
    if (tag.empty() || bufSize <= 0)
        return false;
    const unsigned long size = static_cast<unsigned long>(bufSize);
    unsigned long pos = 0;
    while (pos < size) {
        if (size - pos >= tag.size() && std::memcmp(data + pos, tag.data(), tag.size()) == 0) {
            unsigned long valueAt = pos + tag.size();
            unsigned long length = static_cast<unsigned long>(tagValueLength);
            if (length > size - valueAt)
                length = size - valueAt;
            tagValue.assign(data + valueAt, length);
            trim(tagValue);
            return true;
        }
        const void* next = std::memchr(data + pos + 1, tag[0], size - pos - 1);
        if (next == nullptr)
            return false;
        pos = static_cast<unsigned long>(static_cast<const char*>(next) - data);
    }
    return false;
}

bool RAVNZEBDevice::depCheck()
{
    m_DebugLog->Log("SRAVNZEBDevice::depCheck: Begin\n");
    m_DebugLog->Log() << "m_ImagePCIid.length=" << logNum(m_ImagePCIid.length()) << std::endl;
    m_DebugLog->Log() << "m_ImagePCIid=" << m_ImagePCIid << std::endl;
    if (m_ImagePCIid.length() < 19) {
        m_DebugLog->Log("RAVN:depcheck: PCI IDs not defected in the image file");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return false;
    }
    U32 vendor = Hex2Dec(m_ImagePCIid.substr(0, 4));
    U32 device = Hex2Dec(m_ImagePCIid.substr(5, 4));
    U32 subVendor = Hex2Dec(m_ImagePCIid.substr(10, 4));
    U32 subDevice = Hex2Dec(m_ImagePCIid.substr(15, 4));
    m_DebugLog->Log() << "RAVN:depcheck: image vendor=" << logNum(vendor) << " device=" << logNum(device)
                      << " subvendor=" << logNum(subVendor) << " subdevice=" << logNum(subDevice) << std::endl;
    m_DebugLog->Log() << "RAVN:depcheck: controller vendor=" << logNum(m_VendorPciId)
                      << " device=" << logNum(m_DevicePciId) << " subvendor=" << logNum(m_SubVendorPciId)
                      << " subdevice=" << logNum(m_SubDevicePciId) << std::endl;
    if (vendor != m_VendorPciId || device != m_DevicePciId || subVendor != m_SubVendorPciId
        || subDevice != m_SubDevicePciId) {
        m_DebugLog->Log("RAVN:depCheck::PCI ids do not match FW file");
        m_UpdateStatus = ZEBSTATUS_NOTPRESENT;
        return false;
    }
    m_DebugLog->Log() << "RAVN:depcheck: m_FirmwareLevel = " << m_FirmwareLevel << std::endl;
    if (!m_FirmwareLevel.empty() && m_FirmwareLevel[0] == '5') {
        m_DebugLog->Log("RAVN:depcheck: checking version 5");
        m_DebugLog->Log() << "RAVN:depcheck: # of files = " << logNum(m_ImageFileCount) << std::endl;
        if (m_ImageFileCount != 1) {
            m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
            return false;
        }
    }
    return true;
}

int RAVNZEBDevice::updateDevice(ImageFiles* imageFiles)
{
    m_DebugLog->Log("RAVNZEBDevice::updateDevice: Begin\n");
    // getCount writes an entry of its own: ask before this line starts.
    const int imageFileCount = imageFiles->getCount();
    m_DebugLog->Log() << "RAVNZEBDevice::update: imagefilecount = " << logNum(imageFileCount) << std::endl;
    m_UpdateStatus = ZEBSTATUS_SUCCESS;
    std::vector<ImageFile*>* images = imageFiles->getImageVector();
    if (images == nullptr)
        return static_cast<int>(m_UpdateStatus);
    for (ImageFile* thisImage : *images) {
        if (m_UpdateStatus != ZEBSTATUS_SUCCESS)
            break;
        m_DebugLog->Log() << "RAVNZEBDevice::update: ThisImage = " << thisImage->getName() << std::endl;
        U32 lFlashStatus = m_storeLibTalker->doProcessLibCommand(SL_CMD_TYPE_CTRL, SL_FLASH_CTRL_IMAGE, m_CtrlId, m_DeviceId, thisImage->getBuffer(),
                                                                 static_cast<U32>(thisImage->getSize()), 0xFF);
        m_DebugLog->Log() << "RAVNZEBDevice::update: lFlashStatus = " << logNum(lFlashStatus) << std::endl;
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
    m_DebugLog->Log("RAVNZEBDevice:isEnclosureHotPlugable: checking hotplugable");
    if (m_VendorPciId == 0x1000 && m_DevicePciId == 0x0060 && m_SubDevicePciId == 0x1F0A && m_SubVendorPciId == 0x1028) {
        m_DebugLog->Log("RAVNZEBDevice:isEnclosureHotPlugable: returning true");
        return true;
    }
    return false;
}
