// SAS and SATA disks behind the controllers of all three storage library
// generations: identity by INQUIRY and a vendor page (SAS) or a model table
// and an ATA log page (SATA), "*.fwh" images, WRITE BUFFER downloads, the
// patrol-read suspension around a run and the host kernel check.
#ifndef SASHARDDRIVEZEBDEVICE_H
#define SASHARDDRIVEZEBDEVICE_H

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

// ATA PASS-THROUGH (16): one byte per field group, the bit fields packed by
// the helpers below so that the layout does not depend on the compiler.
struct ATA_PASSTHROUGH_CDB {
    U8 op_code;
    U8 multiple_count_protocol_extend;   // bits 7-5, 4-1, 0
    U8 offline_ckcond_tdir_byteblock_tlength;   // bits 7-6, 5, 4 reserved, 3, 2, 1-0
    U8 features_15_8;
    U8 features_7_0;
    U8 sector_count_15_8;
    U8 sector_count_7_0;
    U8 lba_low_15_8;
    U8 lba_low_7_0;
    U8 lba_mid_15_8;
    U8 lba_mid_7_0;
    U8 lba_high_15_8;
    U8 lba_high_7_0;
    U8 device;
    U8 command;
    U8 control;
};
static_assert(sizeof(ATA_PASSTHROUGH_CDB) == 16, "ATA_PASSTHROUGH_CDB size");

inline U8 ataProtocolByte(U8 multipleCount, U8 protocol, U8 extend)
{
    return static_cast<U8>(((multipleCount & 0x7) << 5) | ((protocol & 0xF) << 1) | (extend & 0x1));
}

inline U8 ataTransferByte(U8 offLine, U8 ckCond, U8 tDir, U8 byteBlock, U8 tLength)
{
    return static_cast<U8>(((offLine & 0x3) << 6) | ((ckCond & 0x1) << 5) | ((tDir & 0x1) << 3)
                           | ((byteBlock & 0x1) << 2) | (tLength & 0x3));
}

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

    ZEBStoreLibTalker* m_ZEBStoreLibTalker;
    int m_DiskType;
    bool m_segmentedDownloadSupported;
    std::vector<CTRL_STRUCT*>* m_PR_stopped;
    std::vector<CTRL_STRUCT*>* m_PR_disabled;
};

#endif
