// RAID controllers of the first storage library: images "FW*.rom" carrying a
// flash header with the package version and the PCI ids they are made for.
#ifndef RAVNZEBDEVICE_H
#define RAVNZEBDEVICE_H

#include "RavnImageFormat.h"
#include "ZEBControllerDevice.h"

#include <string>

class ImageFile;

class RAVNZEBDevice : public ZEBControllerDevice {
public:
    RAVNZEBDevice(int ctrlId, int index, ZEBStoreLibTalker* talker);
    RAVNZEBDevice();
    ~RAVNZEBDevice() override;

    bool depCheck() override;
    int updateDevice(ImageFiles* imageFiles) override;
    int populateFileVersion(ImageFiles* imageFiles) override;
    int getFWImageFiles(ImageFiles* imageFiles) override;

    int getFWVersionInfo(ImageFile* imageFile, std::string& FWVersion, std::string& FWImagePCIid);
    bool getFWImageValue(std::string& tagValue, std::string tag, int tagValueLength, long bufSize, const char* data);
    bool isEnclosureHotPlugable();

private:
    std::string m_ImagePCIid;
};

#endif
