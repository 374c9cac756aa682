#include "ZEBDevice.h"

#include "DebugLog.h"
#include "ImageFiles.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <cctype>
#include <cstring>
#include <iostream>
#include <sstream>

ZEBDevice::ZEBDevice(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker) : ZEBDevice()
{
    m_CtrlId = ctrlId;
    m_DeviceId = deviceId;
    // Leaves the log's number base at hexadecimal for later writers.
    m_DebugLog->line() << "ZEBDevice::ZEBDevice: New Device m_CtrlId=" << logHex(m_CtrlId)
                       << " DeviceID=" << logHex(m_DeviceId);
    std::ostringstream enumId;
    enumId << "CtrlId " << std::hex << m_CtrlId << " DeviceId " << m_DeviceId;
    m_strEnumId = enumId.str();
    m_DebugLog->line() << "ZEBDevice::ZEBDevice: m_strEnumId =" << m_strEnumId;
    m_storeLibTalker = talker;
}

ZEBDevice::ZEBDevice()
    : m_storelibError(0),
      m_DebugLog(DebugLog::getInstance()),
      m_storeLibTalker(nullptr),
      m_ImageFileCount(0),
      m_RebootRequired(false),
      m_PowerCycleRebootRequired(false),
      m_AbortErrorOccured(false),
      m_CtrlId(0),
      m_DeviceId(0),
      m_UpdateStatus(ZEBSTATUS_NOTUPDATED),
      m_ProcessTime(0),
      m_myDeviceType(0),
      m_TarvoRoolbackSupported(false)
{
}

ZEBDevice::~ZEBDevice() = default;

int ZEBDevice::checkFamilySystemDep()
{
    m_UpdateStatus = ZEBSTATUS_SUCCESS;
    return ZEBSTATUS_SUCCESS;
}

int ZEBDevice::getMultipleDeviceDelay()
{
    return 0;
}

int ZEBDevice::preUpdateActions()
{
    return ZEBSTATUS_SUCCESS;
}

int ZEBDevice::postUpdateActions()
{
    return ZEBSTATUS_SUCCESS;
}

int ZEBDevice::loadFamilyImages(ImageFiles* imageFiles, const char* pattern, const char* beginText,
                                const char* rcText)
{
    m_DebugLog->line(beginText);
    const int rc = imageFiles->loadImageFile(pattern);
    m_DebugLog->line() << rcText << logNum(rc);
    return rc;
}

ImageFile* ZEBDevice::requireImage(ImageFile* image, const ImageTexts& texts)
{
    if (image == nullptr) {
        m_DebugLog->line(texts.notFound);
        m_UpdateStatus = texts.notFoundStatus;
        return nullptr;
    }
    if (texts.empty != nullptr && !image->hasData()) {
        m_DebugLog->line(texts.empty);
        m_UpdateStatus = texts.emptyStatus;
        return nullptr;
    }
    return image;
}

U32 ZEBDevice::readPdInfo(MR_PD_INFO& info)
{
    std::memset(&info, 0, sizeof info);
    if (m_storeLibTalker == nullptr)
        return SL_ERR_LIB_NOT_LOADED;
    SL_LIB_CMD_PARAM_T lcp = slCommandBlock(SL_CMD_TYPE_PD, SL_GET_PD_INFO, m_CtrlId, &info, sizeof info);
    lcp.pdRef.deviceId = m_DeviceId;
    return m_storeLibTalker->ProcessLibCommand(&lcp);
}

// Text that does not start with a hexadecimal number gives 0, and only the low 16 bits are kept:
// "12345" gives 0x2345.
U16 ZEBDevice::Hex2Dec(std::string text)
{
    std::istringstream in(text);
    unsigned long value = 0;
    if (!(in >> std::hex >> value))
        return 0;
    return static_cast<U16>(value);
}

std::string ZEBDevice::toLowerCase(const std::string& text)
{
    m_DebugLog->line("toLowerCase: begin");
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    m_DebugLog->line("toLowerCase: begin");
    return lower;
}

// Cuts at the first NUL, then strips blanks only, not tabs. The tail goes first because erasing
// the head would shift the position held in last.
void ZEBDevice::trim(std::string& text)
{
    std::string::size_type nul = text.find('\0');
    if (nul != std::string::npos)
        text.erase(nul);
    std::string::size_type first = text.find_first_not_of(' ');
    if (first == std::string::npos) {
        text.clear();
        return;
    }
    std::string::size_type last = text.find_last_not_of(' ');
    text.erase(last + 1);
    text.erase(0, first);
}
