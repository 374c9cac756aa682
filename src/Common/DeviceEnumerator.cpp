#include "DeviceEnumerator.h"

#include "DebugLog.h"
#include "FamilyTable.h"
#include "Ravn/RAVNZEBDevice.h"
#include "StoreLibRecords.h"
#include "ZEBDevice.h"
#include "ZEBEnclosureDevice.h"
#include "ZEBStoreLibTalker.h"

#include "Host.h"

#include <cstring>
#include <iostream>
#include <memory>

namespace {

// This table, kLibraryTraces and kControllerFamilies are indexed by the same library number, so
// their entries must stay in step. The selector also serves as the top byte of the controller ids
// of its library.
const U32 kLibrarySelectors[3] = {0x00000000, 0x01000000, 0x02000000};
const char* const kLibraryTraces[3] = {
    "DeviceEnum::populateDeviceVector: Using StoreLib",
    "DeviceEnumerator::populateDeviceVector: Using StoreLibIR",
    "DeviceEnumerator::populateDeviceVector: Using StoreLibIR Gen 2",
};
// The controller family of each library.
const int kControllerFamilies[3] = {RAVN_FAMILY, SAS_FAMILY, SAS2_FAMILY};

}  // namespace

DeviceEnumerator::DeviceEnumerator(ZEBStoreLibTalker* talker)
    : m_ZEBDeviceVector(nullptr),
      m_EnumStatus(ZEBSTATUS_FAILED),
      m_DebugLog(DebugLog::getInstance()),
      m_ZEBStoreLibTalker(talker)
{
}

DeviceEnumerator::~DeviceEnumerator()
{
    m_DebugLog->line("Started ~DeviceEnumerator");
    if (m_ZEBDeviceVector != nullptr) {
        for (ZEBDevice* device : *m_ZEBDeviceVector)
            delete device;
        m_ZEBDeviceVector->clear();
        delete m_ZEBDeviceVector;
        m_ZEBDeviceVector = nullptr;
    }
    m_DebugLog->line("Finished ~DeviceEnumerator");
}

void DeviceEnumerator::logNotBuilt(const FamilyRow* family, const char* what)
{
    m_DebugLog->line() << "DeviceEnum:populateDeviceVector: " << (family ? family->name : "?")
                       << " devices are not supported by this build; " << what << " left out";
}

bool DeviceEnumerator::keepDevice(ZEBDevice* device)
{
    if (device->getUpdateStatus() != ZEBSTATUS_NOTSUPPORTED && isValidDevice(device)) {
        m_ZEBDeviceVector->push_back(device);
        return true;
    }
    delete device;
    return false;
}

std::vector<ZEBDevice*>* DeviceEnumerator::populateDeviceVector()
{
    m_ZEBDeviceVector = new std::vector<ZEBDevice*>();
    m_DebugLog->line("DeviceEnum::populateDeviceVector2: Begin");
    host().runCommand("modprobe mptctl > /dev/null 2>&1");
    host().sleepSeconds(1);
    int backplaneCounter = 0;

    for (int lib = 0; lib < 3; ++lib) {
        m_DebugLog->line() << "DeviceEnum::populateDeviceVector: Using Lib index:" << logNum(lib);
        m_DebugLog->line() << kLibraryTraces[lib];
        SL_CTRL_LIST_T ctrlList;
        std::memset(&ctrlList, 0, sizeof ctrlList);
        U32 rc = m_ZEBStoreLibTalker->doProcessLibCommand(SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, kLibrarySelectors[lib],
                                                          0, &ctrlList, sizeof ctrlList, SL_FLASH_TYPE_NONE);
        if (rc == 0x8002) {
            m_DebugLog->line() << "DeviceEnum::populateDeviceVector: Storelib init failed";
            m_DebugLog->line() << "DeviceEnum::populateDeviceVector: storelib errorcode=" << logHex(rc);
            continue;
        }
        if (rc != 0) {
            m_DebugLog->line() << "DeviceEnum::populateDeviceVector: Storelib init other error";
            continue;
        }
        if (ctrlList.count == 0) {
            m_DebugLog->line() << "DeviceEnum:populateDeviceVector: No Controllers found";
            continue;
        }
        m_DebugLog->line() << "DeviceEnum::populateDeviceVector: Got some controllers";

        // The list never holds more than its 16 slots, whatever count it claims.
        unsigned count = ctrlList.count < SL_MAX_CONTROLLERS ? ctrlList.count : SL_MAX_CONTROLLERS;
        for (unsigned i = 0; i < count; ++i) {
            m_DebugLog->line() << "DeviceEnum::populateDeviceVector: Begin new controller ---------";
            int enclosureCounter = 0;
            bool hotPlugable = false;
            U32 ctrlId = ctrlList.ctrlId[i];
            if (lib != 0)
                ctrlId |= kLibrarySelectors[lib];
            m_DebugLog->line() << "DeviceEnum:populateDeviceVector: ctrlid:" << logNum(ctrlId) << " index:"
                               << logNum(i);

            const FamilyRow* family = findFamily(kControllerFamilies[lib]);
            if (family == nullptr || family->makeController == nullptr) {
                logNotBuilt(family, "controller");
            } else {
                ZEBDevice* controller = family->controller(ctrlId, static_cast<int>(i), m_ZEBStoreLibTalker);
                // Read the hot-plug answer before the keep rule may delete the object.
                if (lib == 0) {
                    RAVNZEBDevice* ravn = dynamic_cast<RAVNZEBDevice*>(controller);
                    if (ravn != nullptr)
                        hotPlugable = ravn->isEnclosureHotPlugable();
                }
                keepDevice(controller);
            }

            m_DebugLog->line() << "DeviceEnum::populateDeviceVector: Querying physical devices attached to Controller";
            SL_LIB_CMD_PARAM_T lcp;
            std::memset(&lcp, 0, sizeof lcp);
            std::unique_ptr<MR_PD_LIST> pdList(new MR_PD_LIST());
            std::memset(pdList.get(), 0, sizeof(MR_PD_LIST));
            lcp.cmdType = SL_CMD_TYPE_CTRL;
            lcp.cmd = SL_GET_PD_LIST;
            lcp.ctrlId = ctrlId;
            lcp.dataSize = sizeof(MR_PD_LIST);
            lcp.pData = pdList.get();
            rc = m_ZEBStoreLibTalker->ProcessLibCommand(&lcp);
            if (rc != 0) {
                if (rc == 0x800A)
                    m_DebugLog->line() << "DeviceEnum:populateDeviceVector: Invalid controller";
                else
                    m_DebugLog->line() << "DeviceEnum:populateDeviceVector: Default 10";
                m_EnumStatus = ZEBSTATUS_DLLERROR;
                return nullptr;
            }
            unsigned pdCount = pdList->count < MR_MAX_PD ? pdList->count : MR_MAX_PD;
            m_DebugLog->line() << "DeviceEnum:populateDeviceVector:There are " << logNum(pdCount)
                               << " Devices attached";
            for (unsigned j = 0; j < pdCount; ++j) {
                const MR_PD_ADDRESS& entry = pdList->addr[j];
                m_DebugLog->line() << "DeviceEnum:populateDeviceVector: deviceId:" << logNum(entry.deviceId)
                                   << " scsiDevType:" << logNum(entry.scsiDevType);
                addPhysicalDevice(ctrlId, entry.deviceId, entry.scsiDevType, enclosureCounter, backplaneCounter,
                                  hotPlugable);
            }
        }
    }
    m_EnumStatus = ZEBSTATUS_SUCCESS;
    return m_ZEBDeviceVector;
}

void DeviceEnumerator::addPhysicalDevice(U32 ctrlId, U16 deviceId, U8 scsiDevType, int& enclosureCounter,
                                         int& backplaneCounter, bool hotPlugable)
{
    switch (scsiDevType) {
    case 0: {
        int diskType = getDiskType(ctrlId, deviceId);
        if (diskType != MR_PD_INTF_SAS && diskType != MR_PD_INTF_SATA) {
            m_DebugLog->line() << "DeviceEnum:populateDeviceVector: Disk is not SAS or SATA so non-supported";
            return;
        }
        m_DebugLog->line() << "DeviceEnumerator::"
                           << (diskType == MR_PD_INTF_SAS ? "got a SAS disk" : "got a SAS->SATA disk");
        const FamilyRow* family = findFamily(SASHDD_FAMILY);
        if (family->makeDisk == nullptr) {
            logNotBuilt(family, "disk");
            return;
        }
        keepDevice(family->disk(ctrlId, deviceId, diskType, m_ZEBStoreLibTalker));
        return;
    }
    case 13: {
        int encType = getEnclosureType(ctrlId, deviceId);
        if (encType == -1) {
            m_DebugLog->line() << "DeviceEnum:populateDeviceVector: unknown enclosure";
            return;
        }
        int code = enclosureFamily(encType);
        if (code == 0)
            return;
        bool backplane = code == BP_FAMILY;
        int& counter = backplane ? backplaneCounter : enclosureCounter;
        const FamilyRow* family = findFamily(code);
        if (family->makeEnclosure == nullptr) {
            logNotBuilt(family, "enclosure");
            return;
        }
        keepDevice(family->enclosure(ctrlId, deviceId, counter, hotPlugable, m_ZEBStoreLibTalker, encType));
        // The counters count objects made, kept or not.
        ++counter;
        return;
    }
    case 15:
    case 42:
    case 127: {
        const FamilyRow* family = findFamily(SASEXPANDER_FAMILY);
        if (family->makeExpander == nullptr) {
            logNotBuilt(family, "expander");
            return;
        }
        if (keepDevice(family->expander(ctrlId, deviceId, m_ZEBStoreLibTalker)))
            m_DebugLog->line() << "DeviceEnum:populateDeviceVector: SAS Expander valid";
        return;
    }
    case 1:
        m_DebugLog->line() << "DeviceEnum:populateDeviceVector: Got a Tape";
        return;
    case 3:
        m_DebugLog->line() << "DeviceEnum:populateDeviceVector: Got a Processor";
        return;
    case 5:
        m_DebugLog->line() << "DeviceEnum:populateDeviceVector: Got a CDROM";
        return;
    case 31:
        m_DebugLog->line() << "DeviceEnum:populateDeviceVector: Got a Unknown";
        return;
    default:
        m_DebugLog->line() << "DeviceEnum:populateDeviceVector: Got a default (unknown)";
        return;
    }
}

int DeviceEnumerator::getEnclosureType(unsigned int ctrlId, unsigned short deviceId)
{
    MR_PD_INFO info;
    std::memset(&info, 0, sizeof info);
    U32 rc = m_ZEBStoreLibTalker->doProcessLibCommand(SL_CMD_TYPE_PD, SL_GET_PD_INFO, ctrlId, deviceId, &info,
                                                      sizeof info, SL_FLASH_TYPE_NONE);
    if (rc != 0) {
        if (rc == 0x800A)
            m_DebugLog->line() << "DeviceEnumerator::getEnclosureType: SL_GET_PD_INFO returns: Invalid Controller";
        else
            m_DebugLog->line() << "DeviceEnumerator::getEnclosureType: Other error";
        return -1;
    }
    // The product identification: INQUIRY byte 16 up to the first zero byte,
    // never past the inquiry data.
    const char* start = reinterpret_cast<const char*>(info.inquiryData) + 16;
    std::string model(start, strnlen(start, MR_PD_INQUIRY_SIZE - 16));
    m_DebugLog->line() << "DeviceEnumerator::getEnclosureType: Model number " << model;

    const EnclosureModel* found = findEnclosureModel(model);
    if (found == nullptr)
        return 0;
    if (found->traceName != nullptr)
        m_DebugLog->line() << "DeviceEnumerator:getEnclosureType: returning " << found->traceName;
    return found->encType;
}

int DeviceEnumerator::getDiskType(unsigned int ctrlId, unsigned short deviceId)
{
    MR_PD_INFO info;
    std::memset(&info, 0, sizeof info);
    U32 rc = m_ZEBStoreLibTalker->doProcessLibCommand(SL_CMD_TYPE_PD, SL_GET_PD_INFO, ctrlId, deviceId, &info,
                                                      sizeof info, SL_FLASH_TYPE_NONE);
    if (rc != 0) {
        m_DebugLog->line() << "DeviceEnumerator::getDiskType: SL_GET_PD_INFO failed rc=" << logNum(rc);
        return -1;
    }
    return mrPdInterface(info);
}

bool DeviceEnumerator::isValidDevice(ZEBDevice* currDevice)
{
    m_DebugLog->line("Begin DeviceEnumerator:isValidDevice");
    ZEBEnclosureDevice* enclosure = dynamic_cast<ZEBEnclosureDevice*>(currDevice);
    if (enclosure == nullptr) {
        m_DebugLog->line("ZEBEnumerator: Returning true.");
        return true;
    }
    if (enclosure->getTPI() != 0) {
        m_DebugLog->line() << "DeviceEnumerator::isValidDevice: TPI " << logNum(enclosure->getTPI());
        for (ZEBDevice* saved : *m_ZEBDeviceVector) {
            ZEBEnclosureDevice* other = dynamic_cast<ZEBEnclosureDevice*>(saved);
            if (other == nullptr) {
                m_DebugLog->line("DeviceEnumerator::isValidDevice: Device not an enclosure.");
                continue;
            }
            if (other->getTPI() == 0) {
                m_DebugLog->line("DeviceEnumerator::isValidDevice: Saved enclosure device does not have TPI.");
                continue;
            }
            if (other->getTPI() == enclosure->getTPI()) {
                m_DebugLog->line("DeviceEnumerator::isValidDevice: Device is duplicate");
                return false;
            }
            m_DebugLog->line("DeviceEnumerator::isValidDevice: Device is NOT duplicate");
        }
    }
    if (enclosure->getSerialNumberSize() != 0 && !enclosure->hasBlankSerialNumber()) {
        m_DebugLog->line() << "DeviceEnumerator::isValidDevice: serial number " << enclosure->getSerialNumber();
        for (ZEBDevice* saved : *m_ZEBDeviceVector) {
            ZEBEnclosureDevice* other = dynamic_cast<ZEBEnclosureDevice*>(saved);
            if (other == nullptr) {
                m_DebugLog->line("DeviceEnumerator::isValidDevice: Device not an enclosure.");
                continue;
            }
            if (other->getSerialNumberSize() == 0 || other->hasBlankSerialNumber()) {
                m_DebugLog->line(
                    "DeviceEnumerator::isValidDevice: Saved enclosure device does not have a serial number.");
                continue;
            }
            if (other->getSerialNumber() == enclosure->getSerialNumber()) {
                m_DebugLog->line("DeviceEnumerator::isValidDevice: Device is duplicate");
                return false;
            }
            m_DebugLog->line("DeviceEnumerator::isValidDevice: Device is NOT duplicate");
        }
    }
    m_DebugLog->line("ZEBEnumerator: Returning true.");
    return true;
}
