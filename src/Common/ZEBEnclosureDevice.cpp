#include "ZEBEnclosureDevice.h"

#include "DebugLog.h"
#include "ScsiCommands.h"
#include "ScsiSense.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>

namespace {

// The text getters return references, so the fallback has to be an object that outlives the call;
// a temporary would dangle.
const std::string EMPTY_TEXT;

bool validSlot(int index)
{
    return index >= 0 && index < ZEB_MAX_SIMS;
}

const U16 INQUIRY_LENGTH = 48;
const U8 DEVICE_ID_PAGE = 0x83;
const U8 REQUEST_SENSE_LENGTH = 18;
// Standard INQUIRY data: the serial number field of the enclosure.
const std::size_t INQUIRY_SERIAL = 36;
const std::size_t INQUIRY_SERIAL_SIZE = 8;
// Device identification page: the eight bytes the identity value comes from.
const std::size_t DEVICE_ID_TPI = 20;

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
    m_DebugLog->line("ZEBWrapper: starting isOutOfDate");
    const std::string image = toLowerCase(m_ImageVersion);
    for (int i = 0; i < m_numberOfSims && i < ZEB_MAX_SIMS; ++i) {
        if (m_UpdateStatus_Sim[i] == ZEBSTATUS_NOTPRESENT)
            continue;
        const std::string module = toLowerCase(m_Fw_Sim_Initial[i]);
        m_DebugLog->line() << "ZEBEnclosureDevice::isOutOfDate m_ImageVersion=" << image;
        m_DebugLog->line() << "ZEBEnclosureDevice::isOutOfDate m_Fw_Sim_Initial_lower=" << module;
        if (image.compare(module) > 0) {
            m_DebugLog->line("ZEBWrapper: isOutOfDate True");
            return true;
        }
    }
    m_DebugLog->line("ZEBWrapper: isOutOfDate FALSE");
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
    scsi_config_struct request = makeScsiRequest(cdbInquiry(INQUIRY_LENGTH), INQUIRY_LENGTH, SL_DIR_READ);
    // The result is not looked at: the answer area starts zero-filled, so a
    // failed request leaves an empty serial number.
    sendScsiRequest(m_CtrlId, m_DeviceId, request);
    m_SerialNumbersize = static_cast<int>(INQUIRY_SERIAL_SIZE);
    m_SerialNumber = requestAnswer(request).text(INQUIRY_SERIAL, INQUIRY_SERIAL_SIZE).value;
    trim(m_SerialNumber);
    m_DebugLog->line() << "m_SerialNumber: " << m_SerialNumber;
}

void ZEBEnclosureDevice::setTPI()
{
    scsi_config_struct request =
        makeScsiRequest(cdbInquiryVpd(DEVICE_ID_PAGE, INQUIRY_LENGTH), INQUIRY_LENGTH, SL_DIR_READ);
    if (sendScsiRequest(m_CtrlId, m_DeviceId, request) != 0) {
        LinePieces(m_DebugLog).piece("Could not obtain TPI").end();
        return;
    }
    const U64 value = requestAnswer(request).be64(DEVICE_ID_TPI).value;
    // Only bits 8 to 11 are kept: the low four bits of byte 26.
    m_TPI = static_cast<std::int64_t>(value & 0xF00);
    m_DebugLog->line() << "m_TPI: " << logHex(m_TPI);
}

U32 ZEBEnclosureDevice::doTestUnitReady(unsigned int ctrlId, unsigned short deviceId)
{
    scsi_config_struct request = makeScsiRequest(cdbTestUnitReady(), 0, SL_DIR_NONE);
    return static_cast<U32>(sendScsiRequest(ctrlId, deviceId, request));
}

U32 ZEBEnclosureDevice::doRequestSense(unsigned int ctrlId, unsigned short deviceId)
{
    scsi_config_struct request =
        makeScsiRequest(cdbRequestSense(REQUEST_SENSE_LENGTH), REQUEST_SENSE_LENGTH, SL_DIR_READ);
    const int result = sendScsiRequest(ctrlId, deviceId, request);
    // Without sense data the request's own result is the answer.
    const ScsiSense sense(requestAnswer(request));
    const U32 word = sense.present() ? sense.word() : static_cast<U32>(result);
    m_DebugLog->line() << "ZEBEnclosureDevice::doRequestSense sensecode=" << logHex(word);
    return word;
}

scsi_config_struct ZEBEnclosureDevice::makeScsiRequest(const ScsiCdb& cdb, U32 length, U8 direction)
{
    scsi_config_struct request;
    std::memset(&request, 0, sizeof request);
    static_assert(sizeof request.cdb >= SCSI_CDB10, "the enclosure's command blocks fit");
    request.cdb_length = cdb.length < sizeof request.cdb ? cdb.length : static_cast<U8>(sizeof request.cdb);
    std::memcpy(request.cdb, cdb.bytes, request.cdb_length);
    request.output_length = length < sizeof request.output_data ? length : static_cast<U32>(sizeof request.output_data);
    request.dataDirection = direction;
    return request;
}

ByteView ZEBEnclosureDevice::requestAnswer(const scsi_config_struct& request)
{
    return ByteView(request.output_data, request.output_length);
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
        // Overwriting a not-present mark would make an empty slot take part in later comparisons.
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

void ZEBEnclosureDevice::scanModules()
{
    for (int i = 0; i < m_numberOfSims && i < ZEB_MAX_SIMS; ++i) {
        m_DebugLog->line("ZEBEnclosureDevice: scanning sims");
        const std::string& version = m_Fw_Sim_Initial[i];
        if (!version.empty() && version != "NONE" && version != "0.00") {
            m_UpdateStatus_Sim[i] = ZEBSTATUS_NOTUPDATED;
            m_DebugLog->line("ZEBEnclosureDevice: setting ZEBSTATUS_NOTUPDATED");
        } else {
            m_UpdateStatus_Sim[i] = ZEBSTATUS_NOTPRESENT;
            m_DebugLog->line("ZEBEnclosureDevice: setting ZEBSTATUS_NOTPRESENT");
        }
        logModuleScan(i);
    }
}

void ZEBEnclosureDevice::logModuleScan(int i)
{
    m_DebugLog->line() << "Set SIM firmware for SIM " << logDec(i) << " " << getFw_Sim_Initial(i);
    m_DebugLog->line() << "SIM Update status for SIM" << logDec(i) << " " << logDec(getUpdateStatus_Sim(i));
}
