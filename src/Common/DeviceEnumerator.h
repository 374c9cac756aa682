// Builds the device list from the storage libraries. (Placeholder: the walk
// itself comes with the device enumeration work; until then the list stays
// empty and the status stays 1.)
#ifndef DEVICEENUMERATOR_H
#define DEVICEENUMERATOR_H

#include <vector>

class ZEBDevice;
class ZEBStoreLibTalker;

class DeviceEnumerator {
public:
    explicit DeviceEnumerator(ZEBStoreLibTalker* talker);
    virtual ~DeviceEnumerator();

    std::vector<ZEBDevice*>* populateDeviceVector();
    int getEnumStatus() { return m_enumStatus; }

private:
    ZEBStoreLibTalker* m_storeLibTalker;
    std::vector<ZEBDevice*>* m_deviceVector;
    int m_enumStatus;
};

#endif
