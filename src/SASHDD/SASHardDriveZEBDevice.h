// SAS and SATA disks behind the controllers of all three storage library
// generations: identity by INQUIRY and a vendor page (SAS) or a model table
// and an ATA log page (SATA), "*.fwh" images, WRITE BUFFER downloads, the
// patrol-read suspension around a run and the host kernel check.
#ifndef SASHARDDRIVEZEBDEVICE_H
#define SASHARDDRIVEZEBDEVICE_H

#include "ScsiCommands.h"
#include "ZEBHardDriveDevice.h"
#include "ZEBTypes.h"

#include <string>
#include <vector>

class ByteView;
class ImageFile;
class ImageFiles;
class ZEBStoreLibTalker;

// One controller whose patrol read this run changed.
struct CTRL_STRUCT {
    U32 ctrlId;
    U8 opcode;   // the patrol-read mode found before the change; 0 in the stopped list
};
typedef CTRL_STRUCT ctrl_Struct;

// Download sizes and limits.
const long SASHDD_FULL_TRANSFER = 100000000;
const long SASHDD_SEGMENT_TRANSFER = 0x8000;
// The buffer offset and parameter list length of WRITE BUFFER hold 24 bits.
const long SASHDD_MAX_PAYLOAD = 1L << 24;

class SASHardDriveZEBDevice : public ZEBHardDriveDevice {
public:
    // An enumerated disk: identified at once (INQUIRY, then the SAS or SATA route).
    SASHardDriveZEBDevice(unsigned int ctrlId, unsigned short deviceId, int diskType, ZEBStoreLibTalker* talker);
    // The family's image loader: no disk, no device traffic.
    explicit SASHardDriveZEBDevice(ZEBStoreLibTalker* talker);
    ~SASHardDriveZEBDevice() override;

    SASHardDriveZEBDevice(const SASHardDriveZEBDevice&) = delete;
    SASHardDriveZEBDevice& operator=(const SASHardDriveZEBDevice&) = delete;

    bool depCheck() override;
    int updateDevice(ImageFiles* imageFiles) override;
    int populateFileVersion(ImageFiles* imageFiles) override;
    int getFWImageFiles(ImageFiles* imageFiles) override;
    int checkFamilySystemDep() override;
    void setDeviceID(const std::string& deviceID) override;
    int getMultipleDeviceDelay() override;
    int preUpdateActions() override;
    int postUpdateActions() override;

    void setNameAndVersion();
    bool isPageSupported(int RequestedPage);
    void setSASDriveID();
    void setSATADriveID();
    int CheckDrivePreReqs();
    int writeBuffer(unsigned char* buffer, long bufferSize, bool UseSegmentedDownload);
    int stop_PR();
    int Disable_PR_If_enabled();
    int enable_PR_If_we_disabled();
    int start_PR();

    bool isSegmentedDownloadSupported() const { return m_segmentedDownloadSupported; }
    int getDiskType() const { return m_DiskType; }
    const std::vector<CTRL_STRUCT*>* getStoppedList() const { return m_PR_stopped; }
    const std::vector<CTRL_STRUCT*>* getDisabledList() const { return m_PR_disabled; }

private:
    ImageFile* diskImage(ImageFiles* imageFiles);
    void readImageHeader(const ByteView& file);
    void readImageDevices(const ByteView& file);
    void freeList(std::vector<CTRL_STRUCT*>*& list, const char* name);
    // The steps of CheckDrivePreReqs: each answers 0 or the refusing status,
    // which it also stores.
    int refuse(unsigned status);
    int checkCopyBack();
    int checkDiskLocked();
    int checkLdState(U8 targetId);
    int checkLdReconstruction(U8 targetId);
    int checkLdProgress(U8 targetId);
    U32 readLdRecord(U8 cmd, U8 targetId, void* record, U32 size);

    ZEBStoreLibTalker* m_ZEBStoreLibTalker;
    int m_DiskType;
    bool m_segmentedDownloadSupported;
    std::vector<CTRL_STRUCT*>* m_PR_stopped;
    std::vector<CTRL_STRUCT*>* m_PR_disabled;
};

#endif
