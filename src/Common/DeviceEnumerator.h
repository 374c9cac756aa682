// Finds every device the system can update: walks the three storage libraries,
// their controllers and each controller's physical devices, and makes one
// device object of the matching family for each.
#ifndef DEVICEENUMERATOR_H
#define DEVICEENUMERATOR_H

#include "ZEBTypes.h"

#include <vector>

class DebugLog;
struct FamilyRow;
class ZEBDevice;
class ZEBStoreLibTalker;

// Enclosure type codes (getEnclosureType).
const int ENCLOSURE_JX7000 = 80;
const int ENCLOSURE_BACKPLANE = 81;
const int ENCLOSURE_JX7100 = 82;
const int ENCLOSURE_JX7020 = 83;
const int ENCLOSURE_JX7200 = 84;
const int ENCLOSURE_JX7220 = 85;
const int ENCLOSURE_JX7240 = 86;

class DeviceEnumerator {
public:
    explicit DeviceEnumerator(ZEBStoreLibTalker* talker);
    virtual ~DeviceEnumerator();

    // It owns the device list and its devices: one owner only.
    DeviceEnumerator(const DeviceEnumerator&) = delete;
    DeviceEnumerator& operator=(const DeviceEnumerator&) = delete;

    std::vector<ZEBDevice*>* populateDeviceVector();
    int getEnumStatus() { return m_EnumStatus; }
    bool isValidDevice(ZEBDevice* currDevice);
    int getEnclosureType(unsigned int ctrlId, unsigned short deviceId);
    int getDiskType(unsigned int ctrlId, unsigned short deviceId);

private:
    // Appends the object when it is supported and no second view of a listed
    // enclosure; deletes it otherwise. True when kept.
    bool keepDevice(ZEBDevice* device);
    // The debug line for a device of a family this build has no class for yet.
    void logNotBuilt(const FamilyRow* family, const char* what);
    void addPhysicalDevice(U32 ctrlId, U16 deviceId, U8 scsiDevType, int& enclosureCounter, int& backplaneCounter,
                           bool hotPlugable);

    std::vector<ZEBDevice*>* m_ZEBDeviceVector;
    int m_EnumStatus;
    DebugLog* m_DebugLog;
    ZEBStoreLibTalker* m_ZEBStoreLibTalker;
};

#endif
