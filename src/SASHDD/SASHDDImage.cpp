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
    static const ImageTexts texts = {"ImageFilesObject does not exist!\n", "ImageFilesObject is empty!\n"};
    return requireImage(imageFiles->getImage(kImagePattern), texts);
}

int SASHardDriveZEBDevice::getFWImageFiles(ImageFiles* imageFiles)
{
    m_DebugLog->Log() << "SASHardDriveZEBDevice: Loading file(s) =" << kImagePattern << std::endl;
    int rc = imageFiles->loadImageFile(kImagePattern);
    m_DebugLog->Log() << "SASHardDriveZEBDevice: Loading file(s) rc =" << logNum(rc) << std::endl;
    return rc;
}

int SASHardDriveZEBDevice::populateFileVersion(ImageFiles* imageFiles)
{
    m_DebugLog->Log("SASHardDriveZEBDevice: Enter populateFileVersion\n");
    m_ImageFileCount = imageFiles->getCount();

    ImageFile* image = diskImage(imageFiles);
    if (image == nullptr)
        return static_cast<int>(m_UpdateStatus);

    const ByteView file = image->bytes();
    if (file.size() < DISKIMG_MIN_SIZE) {
        m_DebugLog->Log("PopulateFileVersion: InvalidImage2\n");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
    } else {
        readImageHeader(file);
        readImageDevices(file);
    }
    m_DebugLog->Log() << "SASHardDriveZEBDevice: Image version set: " << m_ImageVersion << std::endl;
    return static_cast<int>(m_UpdateStatus);
}

// The flags, versions and process time of a header whose 68 bytes are there.
void SASHardDriveZEBDevice::readImageHeader(const ByteView& file)
{
    const U8 flags = file.u8(DISKIMG_FLAGS).value;
    if ((flags & DISKIMG_FLAG_STRIP) != 0) {
        m_StripHeader = true;
        m_DebugLog->Log("SASHardDriveZEBDevice: Strip Header Set\n");
    }
    if ((flags & DISKIMG_FLAG_ONLINE) != 0) {
        m_OnlineDownloadEnable = true;
        m_DebugLog->Log("SASHardDriveZEBDevice: Online Download Enabled\n");
    }
    if ((flags & DISKIMG_FLAG_METHOD2) != 0)
        m_D_Method = 2;
    else if ((flags & DISKIMG_FLAG_METHOD99) != 0)
        m_D_Method = 99;
    else
        m_D_Method = 1;
    m_DebugLog->Log() << "m_D_Method = " << logHex(m_D_Method) << std::endl;

    m_ImageVersion = file.text(DISKIMG_VERSION, DISKIMG_VERSION_SIZE).value;
    m_minPrevVersion = file.text(DISKIMG_MIN_VERSION, DISKIMG_VERSION_SIZE).value;
    trim(m_ImageVersion);
    trim(m_minPrevVersion);
    m_ProcessTime = file.u8(DISKIMG_PROCESS_TIME).value;
    m_DebugLog->Log() << "Image version = " << m_ImageVersion << std::endl;
    m_DebugLog->Log() << "Min Image version = " << m_minPrevVersion << std::endl;
    m_DebugLog->Log() << "m_ProcessTime = " << logNum(m_ProcessTime) << std::endl;
}

// The device list: a new one, filled only when the entries end before the
// file does (at least one payload byte follows them).
void SASHardDriveZEBDevice::readImageDevices(const ByteView& file)
{
    const U8 n = file.u8(DISKIMG_ENTRY_COUNT).value;
    m_DebugLog->Log() << "# of devices = " << logNum(static_cast<long>(n)) << std::endl;
    if (m_ImageDeviceTypeVector != nullptr) {
        for (ImageDevice* device : *m_ImageDeviceTypeVector)
            delete device;
        delete m_ImageDeviceTypeVector;
    }
    m_ImageDeviceTypeVector = new std::vector<ImageDevice*>();

    if (!file.has(DISKIMG_ENTRIES, DISKIMG_ENTRY_SIZE * n + 1)) {
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        m_DebugLog->Log("PopulateFileVersion: InvalidImage1\n");
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const ByteView entry = file.sub(DISKIMG_ENTRIES + DISKIMG_ENTRY_SIZE * i, DISKIMG_ENTRY_SIZE);
        const std::string id = entryId(entry.sub(0, DISKIMG_ENTRY_ID_SIZE));
        const std::string name = entry.textUpToNul(DISKIMG_ENTRY_ID_SIZE, DISKIMG_ENTRY_NAME_SIZE).value;
        m_DebugLog->Log() << "Image device ID = " << id << std::endl;
        m_DebugLog->Log() << "Image device name = " << name << std::endl;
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
        m_DebugLog->Log("depCheck: ERROR: Image not for SAS HDD!\n");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return false;
    }
    if (!m_OnlineDownloadEnable) {
        m_DebugLog->Log("depCheck: New FW Image does not support FW download\n");
        m_DebugLog->Log("depCheck: ERROR: New FW Image is invalid!\n");
        m_UpdateStatus = ZEBSTATUS_INVALIDIMAGE;
        return false;
    }

    bool listed = false;
    if (m_ImageDeviceTypeVector != nullptr) {
        for (ImageDevice* device : *m_ImageDeviceTypeVector) {
            m_DebugLog->Log() << "Comparing device ID:" << device->getID() << " with " << m_VselID << std::endl;
            if (device->getID() == m_VselID) {
                m_DebugLog->Log("depCheck: Found matching device\n");
                listed = true;
            }
        }
    }
    if (!listed) {
        m_DebugLog->Log("depCheck: NO Find matching device\n");
        m_UpdateStatus = ZEBSTATUS_NOTPRESENT;
        return false;
    }

    const std::string installed = toLowerCase(m_FirmwareVersion);
    const std::string minimum = toLowerCase(m_minPrevVersion);
    if (installed.compare(minimum) < 0) {
        m_DebugLog->Log() << "depCheck: Installed FW version:" << m_FirmwareVersion << " does not support FW update"
                          << std::endl;
        m_DebugLog->Log() << "depCheck: Min required version:" << m_minPrevVersion << std::endl;
        m_DebugLog->Log("depCheck: Min version check failed");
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

    m_DebugLog->Log() << "SASHardDriveZEBDevice::CheckDrivePreReqs: ctrlId=" << logHex(m_CtrlId)
                      << " deviceId=" << logHex(m_DeviceId) << std::endl;
    SL_LD_OF_PD_T ldsOfPd;
    std::memset(&ldsOfPd, 0, sizeof ldsOfPd);
    const U32 rc = m_ZEBStoreLibTalker->doProcessLibCommand(SL_CMD_TYPE_PD, SL_GET_LD_OF_PD, m_CtrlId, m_DeviceId,
                                                            &ldsOfPd, sizeof ldsOfPd, 0xFF);
    // A disk in no logical drive has no array to harm.
    if (rc == SL_ERR_PD_NOT_IN_LD)
        return ZEBSTATUS_SUCCESS;
    if (rc != SL_SUCCESS) {
        m_DebugLog->Log() << "SASHardDriveZEBDevice::CheckDrivePreReqs: SL_GET_LD_OF_PD failed: rc ="
                          << logNum(rc) << std::endl;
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
    m_DebugLog->Log("SASHArdDriveZEBDevice::CheckDrivePreReqs::is CopyBack Running: calling SL_GET_PD_PROGRESS\n");
    SL_PD_REF pdRef;
    std::memset(&pdRef, 0, sizeof pdRef);
    pdRef.deviceId = m_DeviceId;
    MR_PD_PROGRESS pdProgress;
    std::memset(&pdProgress, 0, sizeof pdProgress);
    const U32 rc = m_ZEBStoreLibTalker->ProcessLibCommand(SL_CMD_TYPE_PD, SL_GET_PD_PROGRESS, m_CtrlId, &pdRef,
                                                          &pdProgress, sizeof pdProgress, 0xFF);
    if (rc != SL_SUCCESS) {
        m_DebugLog->Log() << "SASHArdDriveZEBDevice::CheckDrivePreReqs: SL_GET_PD_PROGRESS failed: rc=" << logNum(rc)
                          << std::endl;
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    if ((pdProgress.active & MR_PD_PROGRESS_COPYBACK) != 0) {
        m_DebugLog->Log("SASHArdDriveZEBDevice::CheckDrivePreReqs: .active.copyBack\n");
        return refuse(ZEBSTATUS_COPYBACKRUNNING);
    }
    return ZEBSTATUS_SUCCESS;
}

// A locked self-encrypting disk (its information record).
int SASHardDriveZEBDevice::checkDiskLocked()
{
    MR_PD_INFO pdInfo;
    const U32 rc = readPdInfo(pdInfo);
    m_DebugLog->Log("SASHArdDriveZEBDevice::CheckDrivePreReqs::is disk locked: calling SL_GET_PD_INFO\n");
    if (rc != SL_SUCCESS) {
        m_DebugLog->Log() << "SASHArdDriveZEBDevice::CheckDrivePreReqs: SL_GET_PD_INFO failed: rc=" << logNum(rc)
                          << std::endl;
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    if ((pdInfo.security & MR_PD_SECURITY_LOCKED) != 0) {
        m_DebugLog->Log("SASHArdDriveZEBDevice::CheckDrivePreReqs: .security.locked\n");
        return refuse(ZEBSTATUS_FAILED);
    }
    return ZEBSTATUS_SUCCESS;
}

// The state of one logical drive in the whole list, which is read again for
// every drive; a drive the list does not hold passes.
int SASHardDriveZEBDevice::checkLdState(U8 targetId)
{
    m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: Getting LD list\n");
    MR_LD_LIST ldList;
    std::memset(&ldList, 0, sizeof ldList);
    const U32 rc = m_ZEBStoreLibTalker->doProcessLibCommand(SL_CMD_TYPE_CTRL, SL_GET_LD_LIST, m_CtrlId, 0, &ldList,
                                                            sizeof ldList, 0xFF);
    if (rc != SL_SUCCESS) {
        m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: SL_GET_LD_LIST failed\n");
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    const U32 listed = ldList.ldCount < SL_MAX_LD ? ldList.ldCount : SL_MAX_LD;
    for (U32 j = 0; j < listed; ++j) {
        if (ldList.ldList[j].ref.targetId != targetId)
            continue;
        if (ldList.ldList[j].state == MR_LD_STATE_DEGRADED) {
            m_DebugLog->Log(
                "SASHardDriveZEBDevice::CheckDrivePreReqs: ld_list.ldList[j].state = MR_LD_STATE_DEGRADED\n");
            return refuse(ZEBSTATUS_LDDEGRADED);
        }
        if (ldList.ldList[j].state == MR_LD_STATE_PARTIALLY_DEGRADED) {
            m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: ld_list.ldList[j].state = "
                            "MR_LD_STATE_PARTIALLY_DEGRADED\n");
            return refuse(ZEBSTATUS_LDPARTIALLYDEGRADED);
        }
        break;
    }
    return ZEBSTATUS_SUCCESS;
}

// A reconstruction of one logical drive (its information record).
int SASHardDriveZEBDevice::checkLdReconstruction(U8 targetId)
{
    SL_LD_REF ldRef;
    std::memset(&ldRef, 0, sizeof ldRef);
    ldRef.targetId = targetId;
    m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: Getting LD info\n");
    MR_LD_INFO ldInfo;
    std::memset(&ldInfo, 0, sizeof ldInfo);
    const U32 rc = m_ZEBStoreLibTalker->ProcessLibCommand(SL_CMD_TYPE_LD, SL_GET_LD_INFO, m_CtrlId, &ldRef, &ldInfo,
                                                          sizeof ldInfo, 0xFF);
    if (rc != SL_SUCCESS) {
        m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: SL_GET_LD_INFO failed\n");
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    if (ldInfo.reconstructActive != 0) {
        m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: ld_info.reconstructActive\n");
        return refuse(ZEBSTATUS_LDRECONFIGURING);
    }
    return ZEBSTATUS_SUCCESS;
}

// Background initialisation, reconstruction or consistency check running on
// one logical drive (its progress record); the first that runs decides.
int SASHardDriveZEBDevice::checkLdProgress(U8 targetId)
{
    SL_LD_REF ldRef;
    std::memset(&ldRef, 0, sizeof ldRef);
    ldRef.targetId = targetId;
    m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: Getting LD progress\n");
    MR_LD_PROGRESS ldProgress;
    std::memset(&ldProgress, 0, sizeof ldProgress);
    const U32 rc = m_ZEBStoreLibTalker->ProcessLibCommand(SL_CMD_TYPE_LD, SL_GET_LD_PROGRESS, m_CtrlId, &ldRef,
                                                          &ldProgress, sizeof ldProgress, 0xFF);
    if (rc != SL_SUCCESS) {
        m_DebugLog->Log() << "SASHardDriveZEBDevice::CheckDrivePreReqs: SL_GET_LD_PROGRESS failed: rc = " << logNum(rc)
                          << std::endl;
        return refuse(ZEBSTATUS_LDSTATUSFAILED);
    }
    if ((ldProgress.active & MR_LD_PROGRESS_BGI) != 0) {
        m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: BGI running\n");
        return refuse(ZEBSTATUS_BGIRUNNING);
    }
    if ((ldProgress.active & MR_LD_PROGRESS_RECON) != 0) {
        m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: recon running\n");
        return refuse(ZEBSTATUS_LDRECONFIGURING);
    }
    if ((ldProgress.active & MR_LD_PROGRESS_CC) != 0) {
        m_DebugLog->Log("SASHardDriveZEBDevice::CheckDrivePreReqs: CC running\n");
        return refuse(ZEBSTATUS_CCRUNNING);
    }
    return ZEBSTATUS_SUCCESS;
}
