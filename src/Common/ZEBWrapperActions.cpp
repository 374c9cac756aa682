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

void ZEBWrapper::takeInventoryAction()
{
    int invError = 0;
    m_DebugLog->Log("ZEBWrapper: Inventory Mode\n");
    m_zebXmlWriter->addInventoryHeader();
    if (m_zebDeviceEnumerator->getEnumStatus() != 0) {
        m_zebXmlWriter->addError(m_zebDeviceEnumerator->getEnumStatus());
        m_returnCode = 1;
    } else {
        m_DebugLog->Log("ZEBWrapper: No Error from Enumeration\n");
        if (m_zebDeviceVector == nullptr) {
            m_DebugLog->Log("ZEBWrapper: Inventory vector is NULL\n");
        } else {
            m_DebugLog->Log() << "ZEBWrapper: DeviceVector size=" << m_zebDeviceVector->size() << std::endl;
            for (ZEBDevice* currDevice : *m_zebDeviceVector) {
                unsigned status = currDevice->getUpdateStatus();
                if (status != ZEBSTATUS_SUCCESS && status != ZEBSTATUS_NOTUPDATED) {
                    m_DebugLog->Log() << "ZEBWrapper: Device status bad after enum rc=" << status << std::endl;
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
    m_DebugLog->Log("ZEBWrapper: After INVENTORY\n");
}

ZEBDevice* ZEBWrapper::getFamilyDevice(int targetDeviceFamily)
{
    const FamilyRow* row = findFamily(targetDeviceFamily);
    if (row == nullptr) {
        m_DebugLog->Log("ERROR: ZEBWrapper: unknown target device\n");
        return nullptr;
    }
    m_DebugLog->Log(std::string("ZEBWrapper: target device is ") + row->name + "\n");
    if (row->makeImageLoader == nullptr) {
        // A family whose device class is not part of this build yet.
        m_DebugLog->Log(std::string("ZEBWrapper: no image loader for ") + row->name + " in this build\n");
        return nullptr;
    }
    return row->makeImageLoader(m_ZEBStoreLibTalker);
}

void ZEBWrapper::takeUpdateAction()
{
    ZEBDevice* ImageLoader = nullptr;
    bool AbortAllUpdates = false;
    bool firstDevice = true;
    bool PreUpdateRun = false;
    U8 deviceProcessWaitTime = 0;
    bool blRebootRequired = false;
    bool blPowerCycleRebootRequired = false;

    m_DebugLog->Log("ZEBWrapper: Execution Mode\n");
    m_DebugLog->LogTime();
    m_zebXmlWriter->addUpdateHeader();

    if (m_zebDeviceEnumerator->getEnumStatus() != 0) {
        m_zebXmlWriter->addError(m_zebDeviceEnumerator->getEnumStatus());
        m_returnCode = 2;
    } else {
        m_DebugLog->Log("ZEBWrapper: Creating new ImageFile\n");
        m_DebugLog->LogTime();
        m_imageFiles = new ImageFiles(m_imageDir);

        m_DebugLog->Log("ZEBWrapper: Ready to detect target device family\n");
        m_DebugLog->LogTime();
        m_DebugLog->Log("ZEBWrapper: Before getTargetDeviceFromImageFiles()\n");
        int targetDeviceFamily = m_imageFiles->getTargetDeviceFromImageFiles();
        m_DebugLog->Log("ZEBWrapper: After getTargetDeviceFromImageFiles()\n");

        ImageLoader = getFamilyDevice(targetDeviceFamily);
        if (ImageLoader == nullptr) {
            // A family this build has no class for yet is reported as not
            // supported; any other code is the detection's own status.
            const FamilyRow* row = findFamily(targetDeviceFamily);
            m_zebXmlWriter->addError(row != nullptr ? 21 : targetDeviceFamily);
            m_zebXmlWriter->addUpdateFooter(false);
            return;
        }
        if (ImageLoader->checkFamilySystemDep() != 0) {
            m_zebXmlWriter->addError(static_cast<int>(ImageLoader->getUpdateStatus()));
            m_zebXmlWriter->addUpdateFooter(false);
            delete ImageLoader;
            return;
        }

        m_DebugLog->Log("ZEBWrapper: getting FWImageFiles\n");
        int imageLoadRC = ImageLoader->getFWImageFiles(m_imageFiles);
        if (imageLoadRC != 0) {
            m_zebXmlWriter->addError(imageLoadRC);
            m_returnCode = 2;
        } else if (m_zebDeviceVector == nullptr) {
            m_DebugLog->Log("ZEBWrapper:Enumeration did not find any devices\n");
        } else {
            AbortAllUpdates = false;
            m_DebugLog->Log("ZEBWrapper: Begin loop thru SAS devices\n");
            firstDevice = true;
            for (ZEBDevice* currDevice : *m_zebDeviceVector) {
                m_DebugLog->Log("ZEBWrapper: Begin Device update ------------------\n");
                m_DebugLog->LogTime();
                m_DebugLog->Log("ZEBWrapper: Begin Device name=");
                if (!currDevice->isFamilyDeviceType(targetDeviceFamily)) {
                    m_DebugLog->Log("ZEBWrapper: Wrong Device Class. This is not the target device.\n");
                    continue;
                }
                m_DebugLog->Log() << "ZEBWrapper: checking Device 4 update ctrlid:" << currDevice->getCtrlId()
                                  << " deviceid:" << currDevice->getDeviceId() << std::endl;
                currDevice->setDeviceID(m_zebCliParser->getDeviceId());
                m_DebugLog->Log("ZEBWrapper: after setting DeviceID\n");

                int status = currDevice->populateFileVersion(m_imageFiles);
                m_DebugLog->Log() << "ZEBWrapper: populate rc=" << std::hex << status << std::endl;
                if (status != static_cast<int>(ZEBSTATUS_SUCCESS) && status != static_cast<int>(ZEBSTATUS_NOTUPDATED)) {
                    m_DebugLog->Log("ZEBWrapper: error from populateFileVersion\n");
                    m_zebXmlWriter->addUpdateDeviceInfo(currDevice);
                    m_returnCode = 2;
                    continue;
                }
                if (!currDevice->depCheck()) {
                    if (currDevice->getUpdateStatus() == ZEBSTATUS_NOTPRESENT)
                        continue;
                    m_DebugLog->Log() << "ZEBWrapper: error from depCheck:" << currDevice->getUpdateStatus() << std::endl;
                    m_zebXmlWriter->addUpdateDeviceInfo(currDevice);
                    m_returnCode = 2;
                    continue;
                }
                m_DebugLog->Log("ZEBWrapper: after depCheck");
                if (m_zebCliParser->isForceMode() || currDevice->isOutOfDate()) {
                    bool aborted = false;
                    if (AbortAllUpdates) {
                        currDevice->setAbortedState();
                        aborted = true;
                    } else if (firstDevice) {
                        PreUpdateRun = true;
                        int r = ImageLoader->preUpdateActions();
                        if (r != 0) {
                            m_zebXmlWriter->addError(r);
                            m_returnCode = 2;
                            break;
                        }
                        firstDevice = false;
                    } else {
                        int d = currDevice->getMultipleDeviceDelay();
                        if (d != 0) {
                            m_DebugLog->Log() << "ZEBWrapper: TakeUpdateAction: Waiting between devices for " << d
                                              << " seconds" << std::endl;
                            host().sleepSeconds(static_cast<unsigned>(d));
                        }
                    }
                    if (!aborted) {
                        m_DebugLog->Log("ZEBWrapper: before update");
                        currDevice->updateDevice(m_imageFiles);
                        m_DebugLog->Log("ZEBWrapper: updateDevice complete\n");
                        m_DebugLog->LogTime();
                        AbortAllUpdates = currDevice->isAbortError();
                        if (currDevice->getUpdateStatus() != ZEBSTATUS_SUCCESS) {
                            m_DebugLog->Log("ZEBWrapper:Device failed to update successfully\n");
                            m_returnCode = 2;
                        } else {
                            m_DebugLog->Log("ZEBWrapper:Device updated successfully\n");
                            AtLeastOneDeviceUpdatedSuccessfully = true;
                            if (currDevice->getProcessTime() > deviceProcessWaitTime)
                                deviceProcessWaitTime = currDevice->getProcessTime();
                        }
                    }
                } else {
                    m_DebugLog->Log("ZEBWrapper: No update needed\n");
                }
                m_zebXmlWriter->addUpdateDeviceInfo(currDevice);
                m_zebXmlWriter->addJVLUpdateDeviceInfo(currDevice);
                std::string thisJVL = m_zebXmlWriter->xmlStr.str();
                m_DebugLog->Log() << "ZEBWrapper: addJVLUpdateDeviceInfo xmlStr = " << thisJVL << std::endl;
                m_JVLDeviceVector->push_back(thisJVL);
                m_DebugLog->Log("ZEBWrapper: JVLUpdateDevice complete 6\n");
                if (currDevice->getRebootRequired())
                    blRebootRequired = true;
                if (currDevice->isPowerCycleRebootRequired())
                    blPowerCycleRebootRequired = true;
            }
        }

        if (AtLeastOneDeviceUpdatedSuccessfully) {
            m_DebugLog->Log("ZEBWrapper:At least one device updated.\n");
            if (ImageLoader->TarvoRoolbackSupported() || blPowerCycleRebootRequired) {
                m_DebugLog->Log("ZEBWrapper:Device supports rolback.\n");
                if (!UpdateRollBackRepository(m_imageFiles, ImageLoader->TarvoRoolbackSupported(),
                                              blPowerCycleRebootRequired))
                    m_DebugLog->Log("ZEBWrapper: IE failed to update rollback repository\n");
            }
        } else {
            m_DebugLog->Log("ZEBWrapper:No devicea updated.\n");
        }
        if (PreUpdateRun)
            ImageLoader->postUpdateActions();
        m_DebugLog->Log("ZEBWrapper:Deleting ImageLoader.\n");
        delete ImageLoader;
        ImageLoader = nullptr;
    }

    if (m_ZEBStoreLibTalker != nullptr) {
        m_DebugLog->Log() << "ZEBWrapper:deleting m_ZEBStoreLibTalker" << std::endl;
        m_DebugLog->Log("Deleting storelib talker");
        delete m_ZEBStoreLibTalker;
        m_ZEBStoreLibTalker = nullptr;
        m_DebugLog->Log("ZEBWrapper:Finished deleting m_ZEBStoreLibTalker");
    }
    m_DebugLog->Log("ZEBWrapper: Checking for process time delay\n");
    m_DebugLog->Log() << "ZEBWrapper: deviceProcessWaitTime=" << static_cast<unsigned>(deviceProcessWaitTime)
                      << std::endl;
    m_DebugLog->Log() << "ZEBWrapper: AtLeastOneDeviceUpdatedSuccessfully="
                      << (AtLeastOneDeviceUpdatedSuccessfully ? 1 : 0) << std::endl;
    if (deviceProcessWaitTime != 0 && AtLeastOneDeviceUpdatedSuccessfully) {
        m_DebugLog->Log("ZEBWrapper: Waiting for Process Time\n");
        host().sleepSeconds(deviceProcessWaitTime);
    }
    m_zebXmlWriter->addUpdateFooter(blRebootRequired);
}

bool ZEBWrapper::UpdateRollBackRepository(ImageFiles* imageFiles, bool preformrollback, bool stagePowerCycleReboot)
{
    m_DebugLog->Log("ZEBWrapper::UpdateRollBackRepository:Attempting to update the rollback repository\n");
    // From here on SIGINT is ignored for the rest of the process.
    secureTarvo* kavl_obj = new secureTarvo();
    // The client goes on every path; the code is read before it goes.
    auto fail = [&](const char* text) {
        unsigned rc = kavl_obj->getKAVLError();
        delete kavl_obj;
        m_DebugLog->Log() << text << logNum(rc) << std::endl;
        return false;
    };
    if (!kavl_obj->m_initOk)
        return fail("ZEBWrapper::3: KAVL creation failed rc:");
    if (kavl_obj->IsTarvoPresent() != fullTarvoPresent) {
        delete kavl_obj;
        m_DebugLog->Log("ZEBWrapper::UpdateRollBackRepository: System does not support system rollback\n");
        return true;
    }
    if (!kavl_obj->secureTarvoInit())
        return fail("ZEBWrapper::UpdateRollBackRepository: KAVL init failed rc:");

    if (preformrollback) {
        if (!kavl_obj->StartCopyFile())
            return fail("ZEBWrapper::UpdateRollBackRepository: StartCopyFile failed rc:");
        std::vector<ImageFile*>* images = imageFiles != nullptr ? imageFiles->getImageVector() : nullptr;
        std::size_t imageCount = images != nullptr ? images->size() : 0;
        m_DebugLog->Log() << "ZEBWrapper::UpdateRollBackRepository: imagefilecount = " << logNum(imageCount)
                          << std::endl;
        for (std::size_t i = 0; i < imageCount; ++i) {
            std::string fullPath = (*images)[i]->getFullPath();
            m_DebugLog->Log() << "ZEBWrapper::UpdateRollBackRepository:AddNFile adding:" << fullPath << std::endl;
            if (!kavl_obj->AddNFile(fullPath))
                return fail("ZEBWrapper::UpdateRollBackRepository:AddNFile failed rc:");
        }
        if (!kavl_obj->CompleteCopyFile())
            return fail("ZEBWrapper::UpdateRollBackRepository:CompleteCopyFile failed rc:");
        if (!kavl_obj->EndCopyFile())
            return fail("ZEBWrapper::UpdateRollBackRepository:EndCopyFile failed rc:");
    }

    for (const std::string& thisJVL : *m_JVLDeviceVector) {
        m_DebugLog->Log() << "ZEBWrapper: In UPDATEROLL Str = " << thisJVL << std::endl;
        if (!kavl_obj->UpdateJVL("0", jvl_update_records, thisJVL))
            m_DebugLog->Log("UpdRollBack: WriteJVL call failed\n");
    }

    if (stagePowerCycleReboot) {
        m_DebugLog->Log("ZEBWrapper::UpdateRollBackRepository: calling to stage power cycle:\n");
        int rc = kavl_obj->regPowerCycle();
        m_DebugLog->Log() << "ZEBWrapper::UpdateRollBackRepository: stage power cycle: rc=" << logNum(rc) << std::endl;
    }
    delete kavl_obj;
    return true;
}
