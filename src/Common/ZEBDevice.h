// The abstract base of every updatable device and of every family's image
// loader (a device object that stands for no device).
#ifndef ZEBDEVICE_H
#define ZEBDEVICE_H

#include "ZEBStatus.h"
#include "ZEBTypes.h"

#include <string>

struct MR_PD_INFO;
struct WriteBufferPolicy;
struct WriteBufferTexts;
class DebugLog;
class ImageFile;
class ImageFiles;
class ZEBStoreLibTalker;

// Family codes (written once, in the family's row of FamilyTable.cpp; the
// target family of an image folder is one of them).
const int SAS_FAMILY = -1;
const int RAVN_FAMILY = -2;
const int BP_FAMILY = -3;
const int FERROW_FAMILY = -4;
const int SASHDD_FAMILY = -5;
// No constant here has the value -6, so the codes cannot be walked as a range.
const int QUARN_FAMILY = -7;
const int SAS2_FAMILY = -8;
const int SASEXPANDER_FAMILY = -9;

// How a family reports an image it needs but cannot use: its own log texts
// (each written as an entry that ends its line) and the statuses it stores.
// Without an empty text an image without data is not refused here.
struct ImageTexts {
    const char* notFound;
    const char* empty;
    unsigned notFoundStatus = ZEBSTATUS_IMAGENOTFOUND;
    unsigned emptyStatus = ZEBSTATUS_IMAGENOTFOUND;
};

class ZEBDevice {
public:
    // An enumerated device.
    ZEBDevice(U32 ctrlId, U16 deviceId, ZEBStoreLibTalker* talker);
    // An image loader: no device, no library access.
    ZEBDevice();

    // Virtual so that deleting a family object through a base pointer runs the family's
    // destructor.
    virtual ~ZEBDevice();
    virtual bool depCheck() = 0;
    virtual int updateDevice(ImageFiles* imageFiles) = 0;
    virtual int populateFileVersion(ImageFiles* imageFiles) = 0;
    virtual bool isOutOfDate() = 0;
    virtual int getFWImageFiles(ImageFiles* imageFiles) = 0;
    virtual int checkFamilySystemDep();
    virtual void setDeviceID(const std::string& deviceId) = 0;
    virtual int getMultipleDeviceDelay();
    virtual int preUpdateActions();
    virtual int postUpdateActions();

    bool getRebootRequired() { return m_RebootRequired; }
    bool isPowerCycleRebootRequired() { return m_PowerCycleRebootRequired; }
    bool isAbortError() { return m_AbortErrorOccured; }
    const std::string& getDeviceName() { return m_DeviceName; }
    U32 getCtrlId() { return m_CtrlId; }
    U16 getDeviceId() { return m_DeviceId; }
    unsigned getUpdateStatus() { return m_UpdateStatus; }
    const std::string& getImageVersion() { return m_ImageVersion; }
    U8 getProcessTime() { return m_ProcessTime; }
    const std::string& getVselID() { return m_VselID; }
    const std::string& getstrEnumId() { return m_strEnumId; }
    bool isFamilyDeviceType(int code) { return code == m_myDeviceType; }
    bool TarvoRoolbackSupported() { return m_TarvoRoolbackSupported; }
    void setAbortedState() { m_UpdateStatus = ZEBSTATUS_ABORTED; }

    U32 m_storelibError;

protected:
    // Loads every image that fits the pattern into the set, after the entry
    // beginText and before rcText followed by the set's result, which it
    // answers.
    int loadFamilyImages(ImageFiles* imageFiles, const char* pattern, const char* beginText, const char* rcText);
    // The image when it is there and holds data; otherwise null, after the
    // family's entry and with its status stored.
    ImageFile* requireImage(ImageFile* image, const ImageTexts& texts);
    // Sends size bytes of image to this device with WRITE BUFFER, chunk by
    // chunk (ScsiWriteBuffer.h); stops at the first chunk that fails. Stores
    // and answers the update status: 0, 2, 11 (no memory for a packet) or 18
    // (the device buffer write failed: a last word 0x8009 or 46); the SCSI
    // status of a chunk the device refused goes to m_storelibError.
    int sendWriteBuffer(const unsigned char* image, long size, const WriteBufferPolicy& policy,
                        const WriteBufferTexts& texts);
    // SL_GET_PD_INFO for this device, in the block form with the record
    // zeroed first; 0x8002 when there is no adapter.
    U32 readPdInfo(MR_PD_INFO& info);
    U16 Hex2Dec(std::string text);
    std::string toLowerCase(const std::string& text);
    void trim(std::string& text);

    std::string m_VselIdOverride;
    DebugLog* m_DebugLog;
    ZEBStoreLibTalker* m_storeLibTalker;
    int m_ImageFileCount;
    bool m_RebootRequired;
    bool m_PowerCycleRebootRequired;
    bool m_AbortErrorOccured;
    std::string m_DeviceName;
    U32 m_CtrlId;
    U16 m_DeviceId;
    unsigned m_UpdateStatus;
    std::string m_ImageVersion;
    U8 m_ProcessTime;
    std::string m_VselID;
    std::string m_strEnumId;
    // The family code, given by the family table's row that made the object.
    int m_myDeviceType;
    friend struct FamilyRow;
    bool m_TarvoRoolbackSupported;
};

#endif
