#include "DeviceEnumerator.h"

#include "ZEBDevice.h"

DeviceEnumerator::DeviceEnumerator(ZEBStoreLibTalker* talker)
    : m_storeLibTalker(talker), m_deviceVector(new std::vector<ZEBDevice*>()), m_enumStatus(1)
{
}

DeviceEnumerator::~DeviceEnumerator()
{
    for (ZEBDevice* device : *m_deviceVector)
        delete device;
    delete m_deviceVector;
}

std::vector<ZEBDevice*>* DeviceEnumerator::populateDeviceVector()
{
    return nullptr;
}
