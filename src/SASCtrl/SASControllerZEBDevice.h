// First-generation SAS host adapters (the IR storage library): adapter
// firmware "SAS*.FW" with the model named in its NVDATA, boot ROM
// "kzmsasir.rom", flashed through the library and then reset through mptctl.
#ifndef SASCONTROLLERZEBDEVICE_H
#define SASCONTROLLERZEBDEVICE_H

#include "MPTReset.h"
#include "ZEBControllerDevice.h"

#include <string>

class ImageFile;

class SASControllerZEBDevice : public ZEBControllerDevice {
public:
    SASControllerZEBDevice(int ctrlId, int index, ZEBStoreLibTalker* talker);
    SASControllerZEBDevice();
    ~SASControllerZEBDevice() override;

    bool depCheck() override;
    int updateDevice(ImageFiles* imageFiles) override;
    int populateFileVersion(ImageFiles* imageFiles) override;
    int getFWImageFiles(ImageFiles* imageFiles) override;

    U32 GetDriverVersion();
    bool CheckMinDriverVersion();
    bool DoesDeviceMatchImage();
    U32 getImageFileDeviceID();
    // The NVDATA version of the firmware image (0 when none is found); the ids
    // are filled only when the product block is found. Reads only inside the
    // size bytes of the image.
    U16 GetNvdataInfo(const U8* firmware, std::size_t size, std::string& venId, std::string& prodId);
    bool ResetController();
    MPTPortPtr findPort();

    // The boot ROM text after the "@(#)" marker; false when there is no marker.
    static bool getBootRomVersion(const U8* image, std::size_t size, std::string& version);

protected:
    U32 m_ImageFileDeviceID = 0;
    U32 m_ImageFileNvDataVersion = 0;
    std::string m_ImageFileProdID;
    std::string m_ImageFileVendID;
    std::string m_DriverVersion;
    U32 m_CheckSum = 0;
};

#endif
