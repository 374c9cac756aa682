// The disk image "*.fwh" and the checks before a disk may take it: the image
// header, the listed component ids, the minimum installed version and the
// health of the arrays the disk belongs to.
#include "SASHardDriveZEBDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "DiskImageFormat.h"
#include "ImageFiles.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>
#include <ostream>

namespace {

const char* const kImagePattern = "*.fwh";

// The id bytes in order, without NUL and blank bytes.
std::string entryId(const ByteView& id)
{
    std::string text;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const U8 byte = id.u8(i).value;
        if (byte != 0x00 && byte != 0x20)
            text += static_cast<char>(byte);
    }
    return text;
}

}  // namespace

ImageFile* SASHardDriveZEBDevice::diskImage(ImageFiles* imageFiles)
{
    static const ImageTexts texts = {"ImageFilesObject does not exist!", "ImageFilesObject is empty!"};
    return requireImage(imageFiles->getImage(kImagePattern), texts);
}

int SASHardDriveZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    m_DebugLog->line() << "SASHardDriveZEBDevice: Loading file(s) =" << kImagePattern;
    int rc = imageFiles->loadImageFile(kImagePattern);
    m_DebugLog->line() << "SASHardDriveZEBDevice: Loading file(s) rc =" << logNum(rc);
    return rc;
}

int SASHardDriveZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->line("SASHardDriveZEBDevice: Enter populateFileVersion");
    m_ImageFileCount = imageFiles->getCount();

    ImageFile* image = diskImage(imageFiles);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);

    const ByteView file = image->bytes();
    if (file.size() < DISKIMG_MIN_SIZE) {
        m_DebugLog->line("PopulateFileVersion: InvalidImage2");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
    } else {
        readImageHeader(file);
        readImageDevices(file);
    }
    m_DebugLog->line() << "SASHardDriveZEBDevice: Image version set: " << m_ImageVersion;
    return static_cast<int>(m_UpdateStatus);
}

// The flags, versions and process time of a header whose 68 bytes are there.
void SASHardDriveZEBDevice::readImageHeader(const ByteView& file)
{
    const U8 flags = file.u8(DISKIMG_FLAGS).value;
    if ((flags & DISKIMG_FLAG_STRIP) != 0) {
        m_StripHeader = true;
        m_DebugLog->line("SASHardDriveZEBDevice: Strip Header Set");
    }
    if ((flags & DISKIMG_FLAG_ONLINE) != 0) {
        m_OnlineDownloadEnable = true;
        m_DebugLog->line("SASHardDriveZEBDevice: Online Download Enabled");
    }
    if ((flags & DISKIMG_FLAG_METHOD2) != 0)
        m_D_Method = 2;
    else if ((flags & DISKIMG_FLAG_METHOD99) != 0)
        m_D_Method = 99;
    else
        m_D_Method = 1;
    m_DebugLog->line() << "m_D_Method = " << logHex(m_D_Method);

    m_ImageVersion = file.text(DISKIMG_VERSION, DISKIMG_VERSION_SIZE).value;
    m_minPrevVersion = file.text(DISKIMG_MIN_VERSION, DISKIMG_VERSION_SIZE).value;
    trim(m_ImageVersion);
    trim(m_minPrevVersion);
    m_ProcessTime = file.u8(DISKIMG_PROCESS_TIME).value;
    m_DebugLog->line() << "Image version = " << m_ImageVersion;
    m_DebugLog->line() << "Min Image version = " << m_minPrevVersion;
    m_DebugLog->line() << "m_ProcessTime = " << logNum(m_ProcessTime);
}

// The device list: a new one, filled only when the entries end before the
// file does (at least one payload byte follows them).
void SASHardDriveZEBDevice::readImageDevices(const ByteView& file)
{
    const U8 n = file.u8(DISKIMG_ENTRY_COUNT).value;
    m_DebugLog->line() << "# of devices = " << logNum(static_cast<long>(n));
    if (m_ImageDeviceTypeVector != nullptr) {
        for (ImageDevice* device : *m_ImageDeviceTypeVector)
            delete device;
        delete m_ImageDeviceTypeVector;
    }
    m_ImageDeviceTypeVector = new std::vector<ImageDevice*>();

    if (!file.has(DISKIMG_ENTRIES, DISKIMG_ENTRY_SIZE * n + 1)) {
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        m_DebugLog->line("PopulateFileVersion: InvalidImage1");
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const ByteView entry = file.sub(DISKIMG_ENTRIES + DISKIMG_ENTRY_SIZE * i, DISKIMG_ENTRY_SIZE);
        const std::string id = entryId(entry.sub(0, DISKIMG_ENTRY_ID_SIZE));
        const std::string name = entry.textUpToNul(DISKIMG_ENTRY_ID_SIZE, DISKIMG_ENTRY_NAME_SIZE).value;
        m_DebugLog->line() << "Image device ID = " << id;
        m_DebugLog->line() << "Image device name = " << name;
        m_ImageDeviceTypeVector->push_back(new ImageDevice(id, name));
    }
}

bool SASHardDriveZEBDevice::depCheck()
{
    if (m_ImageFileCount != 1) {
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return false;
    }
    if (m_D_Method != 1) {
        m_DebugLog->line("depCheck: ERROR: Image not for SAS HDD!");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return false;
    }
    if (!m_OnlineDownloadEnable) {
        m_DebugLog->line("depCheck: New FW Image does not support FW download");
        m_DebugLog->line("depCheck: ERROR: New FW Image is invalid!");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return false;
    }

    bool listed = false;
    if (m_ImageDeviceTypeVector != nullptr) {
        for (ImageDevice* device : *m_ImageDeviceTypeVector) {
            m_DebugLog->line() << "Comparing device ID:" << device->getID() << " with " << m_VselID;
            if (device->getID() == m_VselID) {
                m_DebugLog->line("depCheck: Found matching device");
                listed = true;
            }
        }
    }
    if (!listed) {
        m_DebugLog->line("depCheck: NO Find matching device");
        m_UpdateStatus = ZEBSTATUS_NOTPRESENT;
        return false;
    }

    const std::string installed = toLowerCase(m_FirmwareVersion);
    const std::string minimum = toLowerCase(m_minPrevVersion);
    if (installed.compare(minimum) < 0) {
        m_DebugLog->line() << "depCheck: Installed FW version:" << m_FirmwareVersion << " does not support FW update";
        m_DebugLog->line() << "depCheck: Min required version:" << m_minPrevVersion;
        m_DebugLog->unterminated("depCheck: Min version check failed");
        m_UpdateStatus = ZEBSTATUS_FWNOTUPGRADABLE;
        return false;
    }

    int rc = CheckDrivePreReqs();
    if (rc != ZEBSTATUS_SUCCESS) {
        m_UpdateStatus = static_cast<unsigned>(rc);
        return false;
    }
    return true;
}

namespace {

// A disk behind a controller of the first storage library generation.
bool isFirstGeneration(U32 ctrlId)
{
    return (ctrlId & SL_LIB_SELECTOR_MASK) == 0;
}

}  // namespace

int SASHardDriveZEBDevice::refuse(unsigned status)
{
    m_UpdateStatus = status;
    return static_cast<int>(status);
}

int SASHardDriveZEBDevice::CheckDrivePreReqs()
{
    if (isFirstGeneration(m_CtrlId)) {
        int rc = checkCopyBack();
        if (rc == ZEBSTATUS_SUCCESS)
            rc = checkDiskLocked();
        if (rc != ZEBSTATUS_SUCCESS)
            return rc;
    }

    m_DebugLog->line() << "SASHardDriveZEBDevice::CheckDrivePreReqs: ctrlId=" << logHex(m_CtrlId)
                       << " deviceId=" << logHex(m_DeviceId);
    SL_LD_OF_PD_T ldsOfPd;
    std::memset(&ldsOfPd, 0, sizeof ldsOfPd);
    const U32 rc = m_ZEBStoreLibTalker->doProcessLibCommand(SL_CMD_TYPE_PD, SL_GET_LD_OF_PD, m_CtrlId, m_DeviceId,
                                                            &ldsOfPd, sizeof ldsOfPd, SL_FLASH_TYPE_NONE);
    // A disk in no logical drive has no array to harm.
    if (rc == SL_ERR_PD_NOT_IN_LD)
        return ZEBSTATUS_SUCCESS;
    if (rc != SL_SUCCESS) {
        m_DebugLog->line() << "SASHardDriveZEBDevice::CheckDrivePreReqs: SL_GET_LD_OF_PD failed: rc ="
                           << logNum(rc);
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }

    const U32 ldCount = ldsOfPd.count < SL_MAX_LD ? ldsOfPd.count : SL_MAX_LD;
    for (U32 i = 0; i < ldCount; ++i) {
        int status = checkLdState(ldsOfPd.targetId[i]);
        if (status == ZEBSTATUS_SUCCESS)
            status = checkLdReconstruction(ldsOfPd.targetId[i]);
        if (status == ZEBSTATUS_SUCCESS && isFirstGeneration(m_CtrlId))
            status = checkLdProgress(ldsOfPd.targetId[i]);
        if (status != ZEBSTATUS_SUCCESS)
            return status;
    }
    return ZEBSTATUS_SUCCESS;
}

// A copyback running to the disk (its progress record).
int SASHardDriveZEBDevice::checkCopyBack()
{
    m_DebugLog->line("SASHArdDriveZEBDevice::CheckDrivePreReqs::is CopyBack Running: calling SL_GET_PD_PROGRESS");
    SL_PD_REF pdRef;
    std::memset(&pdRef, 0, sizeof pdRef);
    pdRef.deviceId = m_DeviceId;
    MR_PD_PROGRESS pdProgress;
    std::memset(&pdProgress, 0, sizeof pdProgress);
    const U32 rc = m_ZEBStoreLibTalker->ProcessLibCommand(SL_CMD_TYPE_PD, SL_GET_PD_PROGRESS, m_CtrlId, &pdRef,
                                                          &pdProgress, sizeof pdProgress, SL_FLASH_TYPE_NONE);
    if (rc != SL_SUCCESS) {
        m_DebugLog->line() << "SASHArdDriveZEBDevice::CheckDrivePreReqs: SL_GET_PD_PROGRESS failed: rc=" << logNum(rc);
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    if ((pdProgress.active & MR_PD_PROGRESS_COPYBACK) != 0) {
        m_DebugLog->line("SASHArdDriveZEBDevice::CheckDrivePreReqs: .active.copyBack");
        return refuse(ZEBSTATUS_COPYBACKRUNNING);
    }
    return ZEBSTATUS_SUCCESS;
}

// A locked self-encrypting disk (its information record).
int SASHardDriveZEBDevice::checkDiskLocked()
{
    MR_PD_INFO pdInfo;
    const U32 rc = readPdInfo(pdInfo);
    m_DebugLog->line("SASHArdDriveZEBDevice::CheckDrivePreReqs::is disk locked: calling SL_GET_PD_INFO");
    if (rc != SL_SUCCESS) {
        m_DebugLog->line() << "SASHArdDriveZEBDevice::CheckDrivePreReqs: SL_GET_PD_INFO failed: rc=" << logNum(rc);
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    if ((pdInfo.security & MR_PD_SECURITY_LOCKED) != 0) {
        m_DebugLog->line("SASHArdDriveZEBDevice::CheckDrivePreReqs: .security.locked");
        return refuse(ZEBSTATUS_FAILED);
    }
    return ZEBSTATUS_SUCCESS;
}

// The state of one logical drive in the whole list, which is read again for
// every drive; a drive the list does not hold passes.
int SASHardDriveZEBDevice::checkLdState(U8 targetId)
{
    m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: Getting LD list");
    MR_LD_LIST ldList;
    std::memset(&ldList, 0, sizeof ldList);
    const U32 rc = m_ZEBStoreLibTalker->doProcessLibCommand(SL_CMD_TYPE_CTRL, SL_GET_LD_LIST, m_CtrlId, 0, &ldList,
                                                            sizeof ldList, SL_FLASH_TYPE_NONE);
    if (rc != SL_SUCCESS) {
        m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: SL_GET_LD_LIST failed");
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    const U32 listed = ldList.ldCount < SL_MAX_LD ? ldList.ldCount : SL_MAX_LD;
    for (U32 j = 0; j < listed; ++j) {
        if (ldList.ldList[j].ref.targetId != targetId)
            continue;
        if (ldList.ldList[j].state == MR_LD_STATE_DEGRADED) {
            m_DebugLog->line(
                "SASHardDriveZEBDevice::CheckDrivePreReqs: ld_list.ldList[j].state = MR_LD_STATE_DEGRADED");
            return refuse(ZEBSTATUS_LDDEGRADED);
        }
        if (ldList.ldList[j].state == MR_LD_STATE_PARTIALLY_DEGRADED) {
            m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: ld_list.ldList[j].state = "
                            "MR_LD_STATE_PARTIALLY_DEGRADED");
            return refuse(ZEBSTATUS_LDPARTIALLYDEGRADED);
        }
        break;
    }
    return ZEBSTATUS_SUCCESS;
}

// One record of a logical drive, zero-filled before the library fills it.
U32 SASHardDriveZEBDevice::readLdRecord(U8 cmd, U8 targetId, void* record, U32 size)
{
    SL_LD_REF ldRef;
    std::memset(&ldRef, 0, sizeof ldRef);
    ldRef.targetId = targetId;
    std::memset(record, 0, size);
    return m_ZEBStoreLibTalker->ProcessLibCommand(SL_CMD_TYPE_LD, cmd, m_CtrlId, &ldRef, record, size,
                                                  SL_FLASH_TYPE_NONE);
}

// A reconstruction of one logical drive (its information record).
int SASHardDriveZEBDevice::checkLdReconstruction(U8 targetId)
{
    m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: Getting LD info");
    MR_LD_INFO ldInfo;
    const U32 rc = readLdRecord(SL_GET_LD_INFO, targetId, &ldInfo, sizeof ldInfo);
    if (rc != SL_SUCCESS) {
        m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: SL_GET_LD_INFO failed");
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    if (ldInfo.reconstructActive != 0) {
        m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: ld_info.reconstructActive");
        return refuse(ZEBSTATUS_LDRECONFIGURING);
    }
    return ZEBSTATUS_SUCCESS;
}

// Background initialisation, reconstruction or consistency check running on
// one logical drive (its progress record); the first that runs decides.
int SASHardDriveZEBDevice::checkLdProgress(U8 targetId)
{
    m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: Getting LD progress");
    MR_LD_PROGRESS ldProgress;
    const U32 rc = readLdRecord(SL_GET_LD_PROGRESS, targetId, &ldProgress, sizeof ldProgress);
    if (rc != SL_SUCCESS) {
        m_DebugLog->line() << "SASHardDriveZEBDevice::CheckDrivePreReqs: SL_GET_LD_PROGRESS failed: rc = "
                           << logNum(rc);
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    if ((ldProgress.active & MR_LD_PROGRESS_BGI) != 0) {
        m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: BGI running");
        return refuse(ZEBSTATUS_BGIRUNNING);
    }
    if ((ldProgress.active & MR_LD_PROGRESS_RECON) != 0) {
        m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: recon running");
        return refuse(ZEBSTATUS_LDRECONFIGURING);
    }
    if ((ldProgress.active & MR_LD_PROGRESS_CC) != 0) {
        m_DebugLog->line("SASHardDriveZEBDevice::CheckDrivePreReqs: CC running");
        return refuse(ZEBSTATUS_CCRUNNING);
    }
    return ZEBSTATUS_SUCCESS;
}
