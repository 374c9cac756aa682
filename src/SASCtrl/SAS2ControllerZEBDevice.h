// Second-generation SAS host adapters (the IR gen 2 storage library): adapter
// firmware "QN40*.FW" or "6GBPSAS.FW" whose file name names the model, boot ROM
// "mptsas2.rom" and BSD image "x64sas2.rom", flashed through the library and
// then reset through mpt2ctl.
#ifndef SAS2CONTROLLERZEBDEVICE_H
#define SAS2CONTROLLERZEBDEVICE_H

#include "MPTReset.h"
#include "ZEBControllerDevice.h"

#include <string>

class ImageFile;

class SAS2ControllerZEBDevice : public ZEBControllerDevice {
public:
    SAS2ControllerZEBDevice(int ctrlId, int index, ZEBStoreLibTalker* talker);
    SAS2ControllerZEBDevice();
    ~SAS2ControllerZEBDevice() override;

    bool depCheck() override;
    int updateDevice(ImageFiles* imageFiles) override;
    int populateFileVersion(ImageFiles* imageFiles) override;
    int getFWImageFiles(ImageFiles* imageFiles) override;

    U32 GetDriverVersion();
    void GetNVDataVersion();
    bool CheckMinDriverVersion();
    bool DoesDeviceMatchImage();
    bool ResetController();
    MPTPortPtr findPort();

    // "07.15.00.00" from the firmware's bytes 31, 30, 29 and 28.
    static std::string versionFromBytes(const U8 bytes[4]);
    // The subsystem device id a firmware file name stands for; 0 when none.
    static U32 deviceIdFromFileName(const std::string& lowerCaseName);

protected:
    ImageFile* getFirmwareImage(ImageFiles* imageFiles);

    U32 m_ImageFileDeviceID = 0;
    std::string m_DriverVersion;
    U32 m_CheckSum_FW = 0;
};

#endif
