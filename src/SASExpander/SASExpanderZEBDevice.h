// The SAS expanders on the server's drive backplane: classified by their
// INQUIRY text into four board types, each flashed with its own firmware and
// manufacturing-pages images through WRITE BUFFER (mode 2).
#ifndef SASEXPANDERZEBDEVICE_H
#define SASEXPANDERZEBDEVICE_H

#include "ZEBDevice.h"

#include <string>

// Board types (m_ExpanderType).
const int SAS_EXPANDER_3GB = 0;
const int SAS_EXPANDER_6GB_PIRRA = 1;
const int SAS_EXPANDER_6GB_ORVID = 2;
const int SAS_EXPANDER_6GB_KELV = 3;
const int SAS_EXPANDER_UNKNOWN = 4;

// The WRITE BUFFER offset and length fields are 24 bits wide: an image must
// end at offset 0xFFFFFF at the latest.
const long SAS_EXPANDER_MAX_IMAGE = 0x1000000;

class SASExpanderZEBDevice : public ZEBDevice {
public:
    SASExpanderZEBDevice(unsigned int ctrlId, unsigned short deviceId, ZEBStoreLibTalker* talker);
    // The family's image loader.
    SASExpanderZEBDevice();
    ~SASExpanderZEBDevice() override;

    bool setNameAndVersion();
    bool depCheck() override;
    int updateDevice(ImageFiles* imageFiles) override;
    int populateFileVersion(ImageFiles* imageFiles) override;
    bool isOutOfDate() override;
    int getFWImageFiles(ImageFiles* imageFiles) override;
    void setDeviceID(const std::string& deviceID) override;
    int writeBuffer(unsigned char* buffer, long bufferSize, unsigned char bufferid);

    const std::string& getFirmwareVersion() { return m_FirmwareVersion; }
    // The display name stands for the product id.
    const std::string& getProductID() { return m_DeviceName; }
    int getExpanderType() const { return m_ExpanderType; }

private:
    // The firmware and pages patterns of this board; false for an unknown one.
    bool imagePatterns(const char*& firmware, const char*& pages) const;

    std::string m_FirmwareVersion;
    std::string m_ProductID;
    int m_ExpanderType;
    int m_ImageFileCount;
};

#endif
