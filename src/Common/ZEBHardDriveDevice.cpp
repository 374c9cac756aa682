#include "ZEBHardDriveDevice.h"

#include "DebugLog.h"
#include "ImageFiles.h"

ZEBHardDriveDevice::ZEBHardDriveDevice(unsigned int ctrlId, unsigned short deviceId, ZEBStoreLibTalker* talker)
    : ZEBDevice(ctrlId, deviceId, talker),
      m_ImageDeviceTypeVector(nullptr),
      m_StripHeader(false),
      m_OnlineDownloadEnable(false),
      m_D_Method(0)
{
}

ZEBHardDriveDevice::ZEBHardDriveDevice()
    : m_ImageDeviceTypeVector(nullptr), m_StripHeader(false), m_OnlineDownloadEnable(false), m_D_Method(0)
{
}

ZEBHardDriveDevice::~ZEBHardDriveDevice()
{
    if (m_ImageDeviceTypeVector != nullptr) {
        // The elements must go before the vector, which frees only its pointers. An object that
        // never read an image skips both.
        for (ImageDevice* device : *m_ImageDeviceTypeVector)
            delete device;
        m_ImageDeviceTypeVector->clear();
        delete m_ImageDeviceTypeVector;
        m_ImageDeviceTypeVector = nullptr;
    }
}

bool ZEBHardDriveDevice::isOutOfDate()
{
    m_DebugLog->line() << "ZEBHardDriveDevice(): Old Version:" << m_FirmwareVersion << ", New Version:"
                       << m_ImageVersion;
    const std::string installed = toLowerCase(m_FirmwareVersion);
    const std::string image = toLowerCase(m_ImageVersion);
    m_DebugLog->line() << "ZEBHardDriveDevice(): Old Version:" << installed << ", New Version:" << image;
    const int rc = image.compare(installed);
    if (rc > 0) {
        m_DebugLog->line("It is out of date");
        return true;
    }
    m_DebugLog->line() << "ZEBHardDriveDevice(): rc = " << logNum(rc);
    m_DebugLog->line("It is NOT out of date");
    return false;
}

bool ZEBHardDriveDevice::hasBlankDeviceID()
{
    // Three spaces followed by the end of the text are blank, and so is an empty id; one other
    // character among the first eight settles it as not blank.
    for (std::string::size_type i = 0; i < 8; ++i) {
        // The end of the text counts as a NUL.
        const char c = i < m_VselID.size() ? m_VselID[i] : '\0';
        if (c == '\0')
            return true;
        if (c != ' ')
            return false;
    }
    return true;
}
