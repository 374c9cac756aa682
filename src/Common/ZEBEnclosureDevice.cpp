#include "ZEBEnclosureDevice.h"

#include "DebugLog.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>

namespace {

const std::string EMPTY_TEXT;

bool validSlot(int index)
{
    return index >= 0 && index < ZEB_MAX_SIMS;
}

// A request record with the command block set and everything else zero.
scsi_config_struct makeRequest(const U8 (&cdb)[6], U32 length, U8 direction)
{
    scsi_config_struct request;
    std::memset(&request, 0, sizeof request);
    request.cdb_length = 6;
    std::memcpy(request.cdb, cdb, sizeof cdb);
    request.output_length = length;
    request.dataDirection = direction;
    return request;
}

}  // namespace

ZEBEnclosureDevice::ZEBEnclosureDevice(unsigned int ctrlId, unsigned short deviceId, int maxdeviceSims,
                                       ZEBStoreLibTalker* talker)
    : ZEBDevice(ctrlId, deviceId, talker),
      // The slot arrays hold ten modules; a larger count would read past them.
      m_numberOfSims(maxdeviceSims < 0 ? 0 : (maxdeviceSims > ZEB_MAX_SIMS ? ZEB_MAX_SIMS : maxdeviceSims)),
      m_SerialNumbersize(0),
      m_TPI(0)
{
    // Each family sets the status of its slots when it reads the module
    // versions; until then a slot counts as not updated.
    for (unsigned int& status : m_UpdateStatus_Sim)
        status = ZEBSTATUS_NOTUPDATED;
}

ZEBEnclosureDevice::ZEBEnclosureDevice() : m_numberOfSims(0), m_SerialNumbersize(0), m_TPI(0)
{
    for (unsigned int& status : m_UpdateStatus_Sim)
        status = ZEBSTATUS_NOTUPDATED;
}

ZEBEnclosureDevice::~ZEBEnclosureDevice() = default;

void ZEBEnclosureDevice::setDeviceID(const std::string&)
{
}

const std::string& ZEBEnclosureDevice::getFw_Sim_Initial(int index)
{
    return validSlot(index) ? m_Fw_Sim_Initial[index] : EMPTY_TEXT;
}

unsigned int ZEBEnclosureDevice::getUpdateStatus_Sim(int index)
{
    return validSlot(index) ? m_UpdateStatus_Sim[index] : ZEBSTATUS_NOTPRESENT;
}

const std::string& ZEBEnclosureDevice::getSIM_Names(int index)
{
    return validSlot(index) ? m_SIM_Names[index] : EMPTY_TEXT;
}

bool ZEBEnclosureDevice::isOutOfDate()
{
    m_DebugLog->Log("ZEBWrapper: starting isOutOfDate\n");
    const std::string image = toLowerCase(m_ImageVersion);
    for (int i = 0; i < m_numberOfSims && i < ZEB_MAX_SIMS; ++i) {
        if (m_UpdateStatus_Sim[i] == ZEBSTATUS_NOTPRESENT)
            continue;
        const std::string module = toLowerCase(m_Fw_Sim_Initial[i]);
        m_DebugLog->Log() << "ZEBEnclosureDevice::isOutOfDate m_ImageVersion=" << image << std::endl;
        m_DebugLog->Log() << "ZEBEnclosureDevice::isOutOfDate m_Fw_Sim_Initial_lower=" << module << std::endl;
        if (image.compare(module) > 0) {
            m_DebugLog->Log("ZEBWrapper: isOutOfDate True\n");
            return true;
        }
    }
    m_DebugLog->Log("ZEBWrapper: isOutOfDate FALSE\n");
    return false;
}

bool ZEBEnclosureDevice::hasBlankSerialNumber()
{
    for (std::string::size_type i = 0; i < m_SerialNumber.size() && m_SerialNumber[i] != '\0'; ++i) {
        if (m_SerialNumber[i] != ' ')
            return false;
    }
    return true;
}

void ZEBEnclosureDevice::setSerialNumber()
{
    static const U8 INQUIRY[6] = {0x12, 0x00, 0x00, 0x00, 0x30, 0x00};
    scsi_config_struct request = makeRequest(INQUIRY, 48, 2);
    // The result is not looked at: the answer area starts zero-filled, so a
    // failed request leaves an empty serial number.
    sendScsiRequest(m_CtrlId, m_DeviceId, request);
    m_SerialNumbersize = 8;
    m_SerialNumber.assign(reinterpret_cast<const char*>(request.output_data + 36), 8);
    trim(m_SerialNumber);
    m_DebugLog->Log() << "m_SerialNumber: " << m_SerialNumber << std::endl;
}

void ZEBEnclosureDevice::setTPI()
{
    static const U8 INQUIRY_DEVICE_ID[6] = {0x12, 0x01, 0x83, 0x00, 0x30, 0x00};
    scsi_config_struct request = makeRequest(INQUIRY_DEVICE_ID, 48, 2);
    if (sendScsiRequest(m_CtrlId, m_DeviceId, request) != 0) {
        m_DebugLog->Log("Could not obtain TPI");
        m_DebugLog->Log("\n");
        return;
    }
    U64 value = 0;
    for (int i = 20; i < 28; ++i)
        value = (value << 8) | request.output_data[i];
    // Only bits 8 to 11 are kept: the low four bits of byte 26.
    m_TPI = static_cast<std::int64_t>(value & 0xF00);
    m_DebugLog->Log() << "m_TPI: " << logHex(m_TPI) << std::endl;
}

U32 ZEBEnclosureDevice::doTestUnitReady(unsigned int ctrlId, unsigned short deviceId)
{
    static const U8 TEST_UNIT_READY[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    scsi_config_struct request = makeRequest(TEST_UNIT_READY, 0, 0);
    return static_cast<U32>(sendScsiRequest(ctrlId, deviceId, request));
}

U32 ZEBEnclosureDevice::doRequestSense(unsigned int ctrlId, unsigned short deviceId)
{
    static const U8 REQUEST_SENSE[6] = {0x03, 0x00, 0x00, 0x00, 0x12, 0x00};
    scsi_config_struct request = makeRequest(REQUEST_SENSE, 18, 2);
    const int result = sendScsiRequest(ctrlId, deviceId, request);
    const U8* sense = request.output_data;
    U32 word;
    if (sense[0] != 0) {
        word = static_cast<U32>(sense[0]) << 24 | static_cast<U32>(sense[2]) << 16 |
               static_cast<U32>(sense[12]) << 8 | sense[13];
        // Current error without sense key or additional code: no sense.
        if (word == 0x70000000u)
            word = 0;
    } else {
        word = static_cast<U32>(result);
    }
    m_DebugLog->Log() << "ZEBEnclosureDevice::doRequestSense sensecode=" << logHex(word) << std::endl;
    return word;
}

int ZEBEnclosureDevice::sendScsiRequest(unsigned int ctrlId, unsigned short deviceId, scsi_config_struct& request)
{
    // An image loader has no adapter: nothing can be sent, as when no packet
    // can be built.
    if (m_storeLibTalker == nullptr)
        return SL_PASSTHRU_NOT_SENT;
    return m_storeLibTalker->SCSIPassThrough(ctrlId, deviceId, request.cdb, request.cdb_length, request.output_data,
                                             static_cast<int>(request.output_length), request.dataDirection);
}

void ZEBEnclosureDevice::setPresentModulesStatus(unsigned status, int count)
{
    for (int i = 0; i < m_numberOfSims && i < count && i < ZEB_MAX_SIMS; ++i) {
        if (m_UpdateStatus_Sim[i] != ZEBSTATUS_NOTPRESENT)
            m_UpdateStatus_Sim[i] = status;
    }
}

int ZEBEnclosureDevice::setDeviceAndModulesStatus(unsigned status, int count)
{
    m_UpdateStatus = status;
    setPresentModulesStatus(status, count);
    return static_cast<int>(status);
}

void ZEBEnclosureDevice::logModuleScan(int i)
{
    m_DebugLog->Log() << "Set SIM firmware for SIM " << logDec(i) << " " << getFw_Sim_Initial(i) << std::endl;
    m_DebugLog->Log() << "SIM Update status for SIM" << logDec(i) << " " << logDec(getUpdateStatus_Sim(i))
                      << std::endl;
}
