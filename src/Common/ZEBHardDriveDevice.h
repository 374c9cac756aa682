// Base of the disk family: installed version and product id, the facts of the
// disk image header and the devices a disk image lists.
#ifndef ZEBHARDDRIVEDEVICE_H
#define ZEBHARDDRIVEDEVICE_H

#include "ZEBDevice.h"

#include <string>
#include <vector>

class ImageDevice;

class ZEBHardDriveDevice : public ZEBDevice {
public:
    ZEBHardDriveDevice(unsigned int ctrlId, unsigned short deviceId, ZEBStoreLibTalker* talker);
    // An image loader: no device.
    ZEBHardDriveDevice();
    ~ZEBHardDriveDevice() override;

    ZEBHardDriveDevice(const ZEBHardDriveDevice&) = delete;
    ZEBHardDriveDevice& operator=(const ZEBHardDriveDevice&) = delete;

    // Text order, ignoring case: SN10 is newer than SN09, but 9 is newer than 10.
    bool isOutOfDate() override;
    // The first eight characters of the component id are spaces (or it ends before).
    bool hasBlankDeviceID();

    const std::string& getFirmwareVersion() { return m_FirmwareVersion; }
    const std::string& getProductID() { return m_ProductID; }

protected:
    std::string m_FirmwareVersion;
    // Owned with its elements; null until the disk family reads an image.
    std::vector<ImageDevice*>* m_ImageDeviceTypeVector;
    std::string m_ProductID;
    std::string m_minPrevVersion;
    bool m_StripHeader;
    bool m_OnlineDownloadEnable;
    int m_D_Method;
};

#endif
