#include "ZEBControllerDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "ImageFiles.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <climits>
#include <cstring>

namespace {

bool hasVersionSeparator(const std::string& version)
{
    return version.find_first_of(".-") != std::string::npos;
}

// A fixed-width text field of a library record, up to its first NUL and never
// beyond the field.
std::string fieldText(const char* field, std::size_t width)
{
    std::size_t length = 0;
    while (length < width && field[length] != '\0')
        ++length;
    return std::string(field, length);
}

}  // namespace

ZEBControllerDevice::ZEBControllerDevice(int ctrlId, int index, ZEBStoreLibTalker* talker)
    : ZEBDevice(static_cast<U32>(ctrlId), ZEB_CONTROLLER_DEVICE_ID, talker)
{
    LinePieces(m_DebugLog).piece("ZEBControllerDevice: Creating ZEBControllerDevice").end();
    GetDriverVersion();
    GetFWVersion(index);
    LinePieces(m_DebugLog).piece("ZEBControllerDevice: FW = ").piece(m_FirmwareLevel).end();
    LinePieces(m_DebugLog).piece("ZEBControllerDevice: Name = ").piece(m_DeviceName).end();
    GetPCIInfo();
}

ZEBControllerDevice::ZEBControllerDevice() = default;

ZEBControllerDevice::~ZEBControllerDevice() = default;

void ZEBControllerDevice::setDeviceID(const std::string&)
{
}

void ZEBControllerDevice::GetDriverVersion()
{
}

int ZEBControllerDevice::getVersionTokens(const std::string& version, S32 tokens[MAX_VERSION_TOKENS],
                                          DebugLog* log)
{
    for (int i = 0; i < MAX_VERSION_TOKENS; ++i)
        tokens[i] = 0;
    int count = 0;
    std::string::size_type pos = 0;
    while (pos < version.size() && count < MAX_VERSION_TOKENS) {
        std::string run;
        // Over-long runs are clamped rather than overflowing the token.
        long long value = 0;
        while (pos < version.size() && version[pos] >= '0' && version[pos] <= '9') {
            run += version[pos];
            if (value <= INT_MAX)
                value = value * 10 + (version[pos] - '0');
            ++pos;
            if (log != nullptr)
                log->line() << "ZEBControllerDevice::isOutOfDate: buffer:" << run;
        }
        tokens[count++] = value > INT_MAX ? INT_MAX : static_cast<S32>(value);
        if (log != nullptr)
            log->line() << "ZEBControllerDevice::isOutOfDate:Final:" << run;
        if (pos < version.size())
            ++pos;  // the separator, whatever it is
    }
    return count;
}

bool ZEBControllerDevice::isOutOfDate()
{
    if (!(hasVersionSeparator(m_ImageVersion) && hasVersionSeparator(m_FirmwareLevel))) {
        LinePieces(m_DebugLog).piece("ZEBControllerDevice::isOutOfDate: Using Ascii compare").end();
        return m_ImageVersion.compare(m_FirmwareLevel) > 0;
    }
    m_DebugLog->line("ZEBControllerDevice::isOutOfDate: versions have '.' and/or '-' chars");

    S32 installed[MAX_VERSION_TOKENS];
    S32 image[MAX_VERSION_TOKENS];
    m_DebugLog->line("ZEBControllerDevice::isOutOfDate:Getting FirmwareLevel tokens");
    m_DebugLog->line() << "ZEBControllerDevice::isOutOfDate:FirmwareLevel =" << m_FirmwareLevel;
    int count = getVersionTokens(m_FirmwareLevel, installed, m_DebugLog);
    m_DebugLog->line("ZEBControllerDevice::isOutOfDate:Finished:FirmwareLevel");
    m_DebugLog->line() << "ZEBControllerDevice::isOutOfDate:Token count = " << logNum(count);
    m_DebugLog->line("ZEBControllerDevice::isOutOfDate:Getting m_ImageVersion tokens");
    m_DebugLog->line() << "ZEBControllerDevice::isOutOfDate:m_ImageVersion =" << m_ImageVersion;
    count = getVersionTokens(m_ImageVersion, image, m_DebugLog);
    m_DebugLog->line("ZEBControllerDevice::isOutOfDate:Finished: m_ImageVersion");
    m_DebugLog->line() << "ZEBControllerDevice::isOutOfDate:Token count = " << logNum(count);

    for (int i = 0; i < MAX_VERSION_TOKENS; ++i) {
        m_DebugLog->line() << "ZEBControllerDevice::isOutOfDate: Comparing: index:" << logNum(i)
                           << " Value:" << logNum(image[i]) << " with " << logNum(installed[i]);
        if (image[i] > installed[i]) {
            m_DebugLog->line("ZEBControllerDevice::isOutOfDate: Version is newer");
            return true;
        }
        if (image[i] < installed[i]) {
            m_DebugLog->line("ZEBControllerDevice::isOutOfDate: Version is Older");
            return false;
        }
    }
    m_DebugLog->line("ZEBControllerDevice::isOutOfDate: Version is same");
    return false;
}

U32 ZEBControllerDevice::setCheckSum(unsigned char* imageFileBuffer, unsigned int size)
{
    if (imageFileBuffer == nullptr || size < 4 || size % 4 != 0)
        return 0xFFFFFFFFu;
    // Eight running sums side by side, which the compiler keeps in registers
    // (or vector lanes) in both widths: an image is summed at memory speed.
    const std::size_t words = size / 4;
    const unsigned char* at = imageFileBuffer;
    U32 s0 = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, s5 = 0, s6 = 0, s7 = 0;
    std::size_t i = 0;
    for (; i + 8 <= words; i += 8, at += 32) {
        s0 += getLE32(at);
        s1 += getLE32(at + 4);
        s2 += getLE32(at + 8);
        s3 += getLE32(at + 12);
        s4 += getLE32(at + 16);
        s5 += getLE32(at + 20);
        s6 += getLE32(at + 24);
        s7 += getLE32(at + 28);
    }
    U32 sum = s0 + s1 + s2 + s3 + s4 + s5 + s6 + s7;
    for (; i < words; ++i, at += 4)
        sum += getLE32(at);
    return sum;
}

U32 ZEBControllerDevice::imageCheckSum(ImageFile* image)
{
    if (!image->hasCheckSum())
        image->keepCheckSum(setCheckSum(image->getBuffer(), static_cast<unsigned int>(image->getSize())));
    return image->getCheckSum();
}

U32 ZEBControllerDevice::sendControllerCommand(U8 cmd, void* data, U32 size)
{
    // An image loader has no adapter: the library cannot be reached.
    if (m_storeLibTalker == nullptr)
        return SL_ERR_LIB_NOT_LOADED;
    SL_LIB_CMD_PARAM_T lcp = slCommandBlock(SL_CMD_TYPE_CTRL, cmd, m_CtrlId, data, size);
    return m_storeLibTalker->ProcessLibCommand(&lcp);
}

void ZEBControllerDevice::GetFWVersion(int index)
{
    MR_CTRL_INFO info;
    std::memset(&info, 0, sizeof info);
    const U32 rc = sendControllerCommand(SL_GET_CTRL_INFO, &info, sizeof info);
    if (rc != SL_SUCCESS) {
        m_DebugLog->line() << "ZEBControllerDevice::GetFWVersion: ProcessLibCommand failed rc = " << logNum(rc);
        m_UpdateStatus = ZEBSTATUS_FAILED;
        m_FirmwareLevel = "Not Defined";
        m_VendorPciId = m_DevicePciId = m_SubDevicePciId = m_SubVendorPciId = 0;
        return;
    }

    m_FirmwareLevel = fieldText(info.packageVersion, sizeof info.packageVersion);
    trim(m_FirmwareLevel);
    if (m_FirmwareLevel.empty()) {
        // The count comes from the controller: never look past the array.
        const U32 count = info.imageComponentCount < MR_MAX_IMAGE_COMPONENTS ? info.imageComponentCount
                                                                             : MR_MAX_IMAGE_COMPONENTS;
        for (U32 i = 0; i < count; ++i) {
            const MR_FLASH_COMP_INFO& component = info.imageComponent[i];
            if (fieldText(component.name, sizeof component.name).find("APP") == std::string::npos)
                continue;
            // No break: the last matching component wins.
            m_FirmwareLevel = fieldText(component.version, sizeof component.version);
            trim(m_FirmwareLevel);
        }
    }
    if (m_FirmwareLevel.empty())
        m_FirmwareLevel = "Not Defined";

    m_DeviceName = fieldText(info.productName, sizeof info.productName) + " Controller " + std::to_string(index);
    m_VendorPciId = info.pci.vendorId;
    m_DevicePciId = info.pci.devId;
    m_SubDevicePciId = info.pci.subDevId;
    m_SubVendorPciId = info.pci.subVendorId;
}

void ZEBControllerDevice::GetPCIInfo()
{
    MR_DRV_PCI_INFORMATION pci;
    std::memset(&pci, 0, sizeof pci);
    const U32 rc = sendControllerCommand(SL_GET_PCI_INFO, &pci, sizeof pci);
    if (rc != SL_SUCCESS) {
        m_DebugLog->line() << "ZEBControllerDevice::GetPCIInfo: ProcessLibCommand failed rc = " << logNum(rc);
        m_UpdateStatus = ZEBSTATUS_FAILED;
        m_Bus = m_Device = m_Function = 0;
        return;
    }
    m_Bus = static_cast<int>(pci.busNumber);
    m_Device = pci.deviceNumber;
    m_Function = pci.functionNumber;
}
