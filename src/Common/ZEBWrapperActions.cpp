// The two actions of the driver: the inventory and the update, and the
// hand-over of an update's results to the management controller's flash store.
#include "ZEBWrapper.h"

#include "CLIParser.h"
#include "DebugLog.h"
#include "DeviceEnumerator.h"
#include "FamilyTable.h"
#include "ImageFiles.h"
#include "XMLWriter.h"
#include "ZEBDevice.h"
#include "ZEBStoreLibTalker.h"

#include "Host.h"
#include "kavl.h"

#include <iostream>
#include <memory>

void ZEBWrapper::takeInventoryAction()
{
    int invError = 0;
    m_DebugLog->line("ZEBWrapper: Inventory Mode");
    m_zebXmlWriter->addInventoryHeader();
    if (m_zebDeviceEnumerator->getEnumStatus() != 0) {
        m_zebXmlWriter->addError(m_zebDeviceEnumerator->getEnumStatus());
        m_returnCode = 1;
    } else {
        m_DebugLog->line("ZEBWrapper: No Error from Enumeration");
        if (m_zebDeviceVector == nullptr) {
            m_DebugLog->line("ZEBWrapper: Inventory vector is NULL");
        } else {
            m_DebugLog->line() << "ZEBWrapper: DeviceVector size=" << logNum(m_zebDeviceVector->size());
            for (ZEBDevice* currDevice : *m_zebDeviceVector) {
                unsigned status = currDevice->getUpdateStatus();
                if (status != ZEBSTATUS_SUCCESS && status != ZEBSTATUS_NOTUPDATED) {
                    m_DebugLog->line() << "ZEBWrapper: Device status bad after enum rc=" << logNum(status);
                    if (invError == 0)
                        invError = static_cast<int>(status);
                } else {
                    m_zebXmlWriter->addInventoryDeviceInfo(currDevice);
                }
            }
            if (invError != 0)
                m_zebXmlWriter->addError(invError);
        }
    }
    m_zebXmlWriter->addInventoryFooter();
    m_DebugLog->line("ZEBWrapper: After INVENTORY");
}

ZEBDevice* ZEBWrapper::getFamilyDevice(const FamilyRow* family)
{
    if (family == nullptr) {
        m_DebugLog->line("ERROR: ZEBWrapper: unknown target device");
        return nullptr;
    }
    m_DebugLog->line() << "ZEBWrapper: target device is " << family->name;
    if (family->makeImageLoader == nullptr) {
        // A family whose device class is not part of this build yet.
        m_DebugLog->line() << "ZEBWrapper: no image loader for " << family->name << " in this build";
        return nullptr;
    }
    return family->imageLoader(m_ZEBStoreLibTalker);
}

// The working state of one update action.
struct ZEBWrapper::UpdateRun {
    int targetDeviceFamily = 0;
    const FamilyRow* family = nullptr;
    ZEBDevice* ImageLoader = nullptr;  // owned; it stands for no device
    bool AbortAllUpdates = false;
    bool firstDevice = true;  // no device has reached the flash step yet
    bool PreUpdateRun = false;
    U8 deviceProcessWaitTime = 0;  // the slowest successful device, in seconds
    bool blRebootRequired = false;
    bool blPowerCycleRebootRequired = false;
};

void ZEBWrapper::takeUpdateAction()
{
    UpdateRun run;
    m_DebugLog->line("ZEBWrapper: Execution Mode");
    m_DebugLog->LogTime();
    m_zebXmlWriter->addUpdateHeader();

    if (m_zebDeviceEnumerator->getEnumStatus() != 0) {
        m_zebXmlWriter->addError(m_zebDeviceEnumerator->getEnumStatus());
        m_returnCode = 2;
    } else {
        createImageSet();
        detectTargetFamily(run);
        if (!chooseImageLoader(run))
            return;  // the report is closed; the adapter is left to the destructor
        if (loadImages(run))
            updateDevices(run);
        stageUpdatedImages(run);
        finishImageLoader(run);
    }
    releaseStorageLibraries();
    waitForSlowestDevice(run);
    m_zebXmlWriter->addUpdateFooter(run.blRebootRequired);
}

void ZEBWrapper::createImageSet()
{
    m_DebugLog->line("ZEBWrapper: Creating new ImageFile");
    m_DebugLog->LogTime();
    m_imageFiles = new ImageFiles(m_imageDir);
}

void ZEBWrapper::detectTargetFamily(UpdateRun& run)
{
    m_DebugLog->line("ZEBWrapper: Ready to detect target device family");
    m_DebugLog->LogTime();
    m_DebugLog->line("ZEBWrapper: Before getTargetDeviceFromImageFiles()");
    run.targetDeviceFamily = m_imageFiles->getTargetDeviceFromImageFiles();
    m_DebugLog->line("ZEBWrapper: After getTargetDeviceFromImageFiles()");
}

// Makes the family's image loader and checks the host for it. False when the
// run ends here: the error record and the closing element are written, the
// exit code is left as it was.
bool ZEBWrapper::chooseImageLoader(UpdateRun& run)
{
    run.family = findFamily(run.targetDeviceFamily);
    run.ImageLoader = getFamilyDevice(run.family);
    if (run.ImageLoader == nullptr) {
        // A family this build has no class for yet is reported as not
        // supported; any other code is the detection's own status.
        m_zebXmlWriter->addError(run.family != nullptr ? 21 : run.targetDeviceFamily);
        m_zebXmlWriter->addUpdateFooter(false);
        return false;
    }
    if (run.ImageLoader->checkFamilySystemDep() != 0) {
        m_zebXmlWriter->addError(static_cast<int>(run.ImageLoader->getUpdateStatus()));
        m_zebXmlWriter->addUpdateFooter(false);
        delete run.ImageLoader;
        run.ImageLoader = nullptr;
        return false;
    }
    return true;
}

// True when there are images and devices to go through.
bool ZEBWrapper::loadImages(UpdateRun& run)
{
    m_DebugLog->line("ZEBWrapper: getting FWImageFiles");
    int imageLoadRC = run.ImageLoader->getFWImageFiles(m_imageFiles);
    if (imageLoadRC != 0) {
        m_zebXmlWriter->addError(imageLoadRC);
        m_returnCode = 2;
        return false;
    }
    if (m_zebDeviceVector == nullptr) {
        m_DebugLog->line("ZEBWrapper:Enumeration did not find any devices");
        return false;
    }
    return true;
}

void ZEBWrapper::updateDevices(UpdateRun& run)
{
    run.AbortAllUpdates = false;
    m_DebugLog->line("ZEBWrapper: Begin loop thru SAS devices");
    run.firstDevice = true;
    for (ZEBDevice* currDevice : *m_zebDeviceVector) {
        if (!updateOneDevice(run, currDevice))
            break;
    }
}

// One device through the update sequence. False only when the pre-update step
// failed: the loop ends and this device gets no record.
bool ZEBWrapper::updateOneDevice(UpdateRun& run, ZEBDevice* currDevice)
{
    if (!isTargetDevice(run, currDevice) || !readImageVersion(currDevice) || !checkDependencies(currDevice))
        return true;
    if (!flashIfNeeded(run, currDevice))
        return false;
    recordDevice(run, currDevice);
    return true;
}

bool ZEBWrapper::isTargetDevice(const UpdateRun& run, ZEBDevice* currDevice)
{
    m_DebugLog->line("ZEBWrapper: Begin Device update ------------------");
    m_DebugLog->LogTime();
    m_DebugLog->unterminated("ZEBWrapper: Begin Device name=");
    if (currDevice->isFamilyDeviceType(run.targetDeviceFamily))
        return true;
    m_DebugLog->line("ZEBWrapper: Wrong Device Class. This is not the target device.");
    return false;
}

// Hands the device the -useid value and reads the image's version for it; a
// failure is recorded with the device's own status.
bool ZEBWrapper::readImageVersion(ZEBDevice* currDevice)
{
    m_DebugLog->line() << "ZEBWrapper: checking Device 4 update ctrlid:" << logNum(currDevice->getCtrlId())
                       << " deviceid:" << logNum(currDevice->getDeviceId());
    currDevice->setDeviceID(m_zebCliParser->getDeviceId());
    m_DebugLog->line("ZEBWrapper: after setting DeviceID");

    int status = currDevice->populateFileVersion(m_imageFiles);
    m_DebugLog->line() << "ZEBWrapper: populate rc=" << logHex(status);
    if (status == static_cast<int>(ZEBSTATUS_SUCCESS) || status == static_cast<int>(ZEBSTATUS_NOTUPDATED))
        return true;
    m_DebugLog->line("ZEBWrapper: error from populateFileVersion");
    m_zebXmlWriter->addUpdateDeviceInfo(currDevice);
    m_returnCode = 2;
    return false;
}

bool ZEBWrapper::checkDependencies(ZEBDevice* currDevice)
{
    if (currDevice->depCheck())
        return true;
    // Not present (an image made for another model): left alone, unreported.
    if (currDevice->getUpdateStatus() == ZEBSTATUS_NOTPRESENT)
        return false;
    m_DebugLog->line() << "ZEBWrapper: error from depCheck:" << logNum(currDevice->getUpdateStatus());
    m_zebXmlWriter->addUpdateDeviceInfo(currDevice);
    m_returnCode = 2;
    return false;
}

// Flashes the device when forced or out of date. False when the pre-update
// step failed.
bool ZEBWrapper::flashIfNeeded(UpdateRun& run, ZEBDevice* currDevice)
{
    m_DebugLog->unterminated("ZEBWrapper: after depCheck");
    if (!m_zebCliParser->isForceMode() && !currDevice->isOutOfDate()) {
        m_DebugLog->line("ZEBWrapper: No update needed");
        return true;
    }
    switch (prepareFlash(run, currDevice)) {
    case FlashStep::Flash:
        flashDevice(run, currDevice);
        return true;
    case FlashStep::Aborted:
        return true;
    case FlashStep::StopLoop:
        break;
    }
    return false;
}

// What comes before a flash: nothing more once a device aborted, the family's
// pre-update step before the first device, the family's delay before any later one.
ZEBWrapper::FlashStep ZEBWrapper::prepareFlash(UpdateRun& run, ZEBDevice* currDevice)
{
    if (run.AbortAllUpdates) {
        currDevice->setAbortedState();
        return FlashStep::Aborted;
    }
    if (run.firstDevice) {
        run.PreUpdateRun = true;
        int r = run.ImageLoader->preUpdateActions();
        if (r != 0) {
            m_zebXmlWriter->addError(r);
            m_returnCode = 2;
            return FlashStep::StopLoop;
        }
        run.firstDevice = false;
        return FlashStep::Flash;
    }
    int d = currDevice->getMultipleDeviceDelay();
    if (d != 0) {
        m_DebugLog->line() << "ZEBWrapper: TakeUpdateAction: Waiting between devices for " << logNum(d) << " seconds";
        host().sleepSeconds(static_cast<unsigned>(d));
    }
    return FlashStep::Flash;
}

void ZEBWrapper::flashDevice(UpdateRun& run, ZEBDevice* currDevice)
{
    m_DebugLog->unterminated("ZEBWrapper: before update");
    currDevice->updateDevice(m_imageFiles);  // the status read back tells the outcome
    m_DebugLog->line("ZEBWrapper: updateDevice complete");
    m_DebugLog->LogTime();
    run.AbortAllUpdates = currDevice->isAbortError();
    if (currDevice->getUpdateStatus() != ZEBSTATUS_SUCCESS) {
        m_DebugLog->line("ZEBWrapper:Device failed to update successfully");
        m_returnCode = 2;
        return;
    }
    m_DebugLog->line("ZEBWrapper:Device updated successfully");
    AtLeastOneDeviceUpdatedSuccessfully = true;
    if (currDevice->getProcessTime() > run.deviceProcessWaitTime)
        run.deviceProcessWaitTime = currDevice->getProcessTime();
}

// The device's record, its journal device string and its reboot flags.
void ZEBWrapper::recordDevice(UpdateRun& run, ZEBDevice* currDevice)
{
    m_zebXmlWriter->addUpdateDeviceInfo(currDevice);
    m_zebXmlWriter->addJVLUpdateDeviceInfo(currDevice);
    std::string thisJVL = m_zebXmlWriter->xmlStr.str();
    m_DebugLog->line() << "ZEBWrapper: addJVLUpdateDeviceInfo xmlStr = " << thisJVL;
    m_JVLDeviceVector->push_back(thisJVL);
    m_DebugLog->line("ZEBWrapper: JVLUpdateDevice complete 6");
    if (currDevice->getRebootRequired())
        run.blRebootRequired = true;
    if (currDevice->isPowerCycleRebootRequired())
        run.blPowerCycleRebootRequired = true;
}

void ZEBWrapper::stageUpdatedImages(UpdateRun& run)
{
    if (!AtLeastOneDeviceUpdatedSuccessfully) {
        m_DebugLog->line("ZEBWrapper:No devicea updated.");
        return;
    }
    m_DebugLog->line("ZEBWrapper:At least one device updated.");
    if (run.ImageLoader->TarvoRoolbackSupported() || run.blPowerCycleRebootRequired) {
        m_DebugLog->line("ZEBWrapper:Device supports rolback.");
        if (!UpdateRollBackRepository(m_imageFiles, run.ImageLoader->TarvoRoolbackSupported(),
                                      run.blPowerCycleRebootRequired))
            m_DebugLog->line("ZEBWrapper: IE failed to update rollback repository");
    }
}

// The family's post-update step (also after a failed pre-update step), then
// the image loader goes.
void ZEBWrapper::finishImageLoader(UpdateRun& run)
{
    if (run.PreUpdateRun)
        run.ImageLoader->postUpdateActions();
    m_DebugLog->line("ZEBWrapper:Deleting ImageLoader.");
    delete run.ImageLoader;
    run.ImageLoader = nullptr;
}

// No storage-library call can follow this.
void ZEBWrapper::releaseStorageLibraries()
{
    if (m_ZEBStoreLibTalker == nullptr)
        return;
    m_DebugLog->line() << "ZEBWrapper:deleting m_ZEBStoreLibTalker";
    m_DebugLog->unterminated("Deleting storelib talker");
    delete m_ZEBStoreLibTalker;
    m_ZEBStoreLibTalker = nullptr;
    m_DebugLog->unterminated("ZEBWrapper:Finished deleting m_ZEBStoreLibTalker");
}

void ZEBWrapper::waitForSlowestDevice(const UpdateRun& run)
{
    m_DebugLog->line("ZEBWrapper: Checking for process time delay");
    m_DebugLog->line() << "ZEBWrapper: deviceProcessWaitTime=" << logNum(run.deviceProcessWaitTime);
    m_DebugLog->line() << "ZEBWrapper: AtLeastOneDeviceUpdatedSuccessfully="
                       << logNum(AtLeastOneDeviceUpdatedSuccessfully ? 1 : 0);
    if (run.deviceProcessWaitTime != 0 && AtLeastOneDeviceUpdatedSuccessfully) {
        m_DebugLog->line("ZEBWrapper: Waiting for Process Time");
        host().sleepSeconds(run.deviceProcessWaitTime);
    }
}

struct ZEBWrapper::RollbackOutcome {
    const char* failedText = nullptr;  // the failed step's line; its Kavl code follows it
    unsigned code = 0;
    bool noFullStore = false;          // no flash store of the full kind: nothing was done
};

bool ZEBWrapper::UpdateRollBackRepository(ImageFiles* imageFiles, bool preformrollback, bool stagePowerCycleReboot)
{
    m_DebugLog->line("ZEBWrapper::UpdateRollBackRepository:Attempting to update the rollback repository");
    // From here on SIGINT is ignored for the rest of the process.
    std::unique_ptr<secureTarvo> kavl_obj(new secureTarvo());
    RollbackOutcome outcome = handOverToClient(*kavl_obj, imageFiles, preformrollback, stagePowerCycleReboot);
    // The one release point of the client, on every way out: the session
    // ends and the host set-up is undone here, before the outcome is logged.
    kavl_obj.reset();
    if (outcome.failedText != nullptr) {
        m_DebugLog->line() << outcome.failedText << logNum(outcome.code);
        return false;
    }
    if (outcome.noFullStore)
        m_DebugLog->line("ZEBWrapper::UpdateRollBackRepository: System does not support system rollback");
    return true;
}

ZEBWrapper::RollbackOutcome ZEBWrapper::handOverToClient(secureTarvo& kavl_obj, ImageFiles* imageFiles,
                                                         bool preformrollback, bool stagePowerCycleReboot)
{
    RollbackOutcome outcome;
    // A failed step ends the hand-over; its code is read while the client exists.
    auto failed = [&](const char* text) {
        outcome.failedText = text;
        outcome.code = kavl_obj.getKAVLError();
        return outcome;
    };
    if (!kavl_obj.m_initOk)
        return failed("ZEBWrapper::3: KAVL creation failed rc:");
    if (kavl_obj.IsTarvoPresent() != fullTarvoPresent) {
        outcome.noFullStore = true;
        return outcome;
    }
    if (!kavl_obj.secureTarvoInit())
        return failed("ZEBWrapper::UpdateRollBackRepository: KAVL init failed rc:");
    if (preformrollback) {
        if (const char* text = copyImagesToClient(kavl_obj, imageFiles))
            return failed(text);
    }

    for (const std::string& thisJVL : *m_JVLDeviceVector) {
        m_DebugLog->line() << "ZEBWrapper: In UPDATEROLL Str = " << thisJVL;
        if (!kavl_obj.UpdateJVL("0", jvl_update_records, thisJVL))
            m_DebugLog->line("UpdRollBack: WriteJVL call failed");
    }

    if (stagePowerCycleReboot) {
        m_DebugLog->line("ZEBWrapper::UpdateRollBackRepository: calling to stage power cycle:");
        int rc = kavl_obj.regPowerCycle();
        m_DebugLog->line() << "ZEBWrapper::UpdateRollBackRepository: stage power cycle: rc=" << logNum(rc);
    }
    return outcome;
}

// The copy transaction of every loaded image; the failed step's log text, or null.
const char* ZEBWrapper::copyImagesToClient(secureTarvo& kavl_obj, ImageFiles* imageFiles)
{
    if (!kavl_obj.StartCopyFile())
        return "ZEBWrapper::UpdateRollBackRepository: StartCopyFile failed rc:";
    std::vector<ImageFile*>* images = imageFiles != nullptr ? imageFiles->getImageVector() : nullptr;
    std::size_t imageCount = images != nullptr ? images->size() : 0;
    m_DebugLog->line() << "ZEBWrapper::UpdateRollBackRepository: imagefilecount = " << logNum(imageCount);
    for (std::size_t i = 0; i < imageCount; ++i) {
        std::string fullPath = (*images)[i]->getFullPath();
        m_DebugLog->line() << "ZEBWrapper::UpdateRollBackRepository:AddNFile adding:" << fullPath;
        if (!kavl_obj.AddNFile(fullPath))
            return "ZEBWrapper::UpdateRollBackRepository:AddNFile failed rc:";
    }
    if (!kavl_obj.CompleteCopyFile())
        return "ZEBWrapper::UpdateRollBackRepository:CompleteCopyFile failed rc:";
    if (!kavl_obj.EndCopyFile())
        return "ZEBWrapper::UpdateRollBackRepository:EndCopyFile failed rc:";
    return nullptr;
}
