// Base of the three controller families: identity read through the storage
// library, the numeric version comparison and the image word checksum.
#ifndef ZEBCONTROLLERDEVICE_H
#define ZEBCONTROLLERDEVICE_H

#include "ZEBDevice.h"

#include <cstddef>
#include <string>

class ImageFile;

// The device id that marks a controller itself.
const U16 ZEB_CONTROLLER_DEVICE_ID = 0xFFFE;

class ZEBControllerDevice : public ZEBDevice {
public:
    // ctrlId carries the library selector in bits 24-31; index is the
    // controller's position in its library's list.
    ZEBControllerDevice(int ctrlId, int index, ZEBStoreLibTalker* talker);
    // An image loader: no library access.
    ZEBControllerDevice();
    ~ZEBControllerDevice() override;

    ZEBControllerDevice(const ZEBControllerDevice&) = delete;
    ZEBControllerDevice& operator=(const ZEBControllerDevice&) = delete;

    bool isOutOfDate() override;
    void setDeviceID(const std::string& deviceID) override;

    // Sum of the 32-bit little-endian words of the buffer; 0xFFFFFFFF when the
    // size is not a positive multiple of 4.
    U32 setCheckSum(unsigned char* imageFileBuffer, unsigned int size);
    // setCheckSum over a whole loaded image, taken once per image.
    U32 imageCheckSum(ImageFile* image);

    int getSCSIBus() { return m_Bus; }
    int getSCSIDevice() { return m_Device; }
    int getSCSIFunction() { return m_Function; }
    U32 getVendorPciId() { return m_VendorPciId; }
    U32 getDevicePciId() { return m_DevicePciId; }
    U32 getSubDevicePciId() { return m_SubDevicePciId; }
    U32 getSubVendorPciId() { return m_SubVendorPciId; }
    const std::string& getFirmwareLevel() { return m_FirmwareLevel; }

    // The version tokens of the numeric comparison: up to 50 decimal runs, one
    // separator character skipped after each; a run beyond the signed 32-bit
    // range gives 2147483647. Returns the number of tokens made; the trace lines
    // go to log when it is given.
    static const int MAX_VERSION_TOKENS = 50;
    static int getVersionTokens(const std::string& version, S32 tokens[MAX_VERSION_TOKENS],
                                DebugLog* log = nullptr);

protected:
    U32 m_VendorPciId = 0;
    U32 m_DevicePciId = 0;
    U32 m_SubDevicePciId = 0;
    U32 m_SubVendorPciId = 0;
    std::string m_FirmwareLevel;
    int m_Bus = 0;
    int m_Device = 0;
    int m_Function = 0;

private:
    void GetFWVersion(int index);
    void GetDriverVersion();
    void GetPCIInfo();
    // A zero-filled command of type 1 for this controller, with its data record.
    U32 sendControllerCommand(U8 cmd, void* data, U32 size);
};

#endif
