// Patrol read is the RAID controllers' background scan of their disks. Before
// the first disk of a run is flashed, every running patrol read is stopped and
// every controller's patrol-read mode set to disabled; after the last disk the
// modes are put back and the stopped patrol reads started again. Only the
// controllers of the first library generation have patrol read.
#include "SASHardDriveZEBDevice.h"

#include "DebugLog.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>
#include <ostream>

namespace {

// The two constants share a value but belong to different fields: the first is compared with the
// state in MR_PR_STATUS, the second with opMode in MR_PR_PROPERTIES.
const U8 kPatrolReadRunning = 2;
const U8 kPatrolReadDisabled = 2;

U32 readCtrlList(ZEBStoreLibTalker* talker, SL_CTRL_LIST_T& list)
{
    std::memset(&list, 0, sizeof list);
    return talker->doProcessLibCommand(SL_CMD_TYPE_LIBRARY, SL_GET_CTRL_LIST, 0, 0, &list, sizeof list,
                                       SL_FLASH_TYPE_NONE);
}

// Caps the reported count so that callers never index beyond SL_MAX_CONTROLLERS entries.
unsigned listedControllers(const SL_CTRL_LIST_T& list)
{
    return list.count < SL_MAX_CONTROLLERS ? list.count : SL_MAX_CONTROLLERS;
}

U32 readCtrlProperties(ZEBStoreLibTalker* talker, U32 ctrlId, MR_CTRL_PROP& prop)
{
    std::memset(&prop, 0, sizeof prop);
    return talker->ProcessLibCommand(SL_CMD_TYPE_CTRL, SL_GET_CTRL_PROPERTIES, ctrlId, nullptr, &prop, sizeof prop,
                                     SL_FLASH_TYPE_NONE);
}

U32 readPatrolReadProperties(ZEBStoreLibTalker* talker, U32 ctrlId, MR_PR_PROPERTIES& prop)
{
    std::memset(&prop, 0, sizeof prop);
    return talker->ProcessLibCommand(SL_CMD_TYPE_CTRL, SL_GET_PATROL_READ_PROPERTIES, ctrlId, nullptr, &prop,
                                     sizeof prop, SL_FLASH_TYPE_NONE);
}

// The write carries the first 8 bytes of the controller properties just read
// as its reference: the library refuses a write based on stale properties.
U32 writePatrolReadProperties(ZEBStoreLibTalker* talker, U32 ctrlId, MR_PR_PROPERTIES& prop, MR_CTRL_PROP& ctrlProp)
{
    return talker->ProcessLibCommand(SL_CMD_TYPE_CTRL, SL_SET_PATROL_READ_PROPERTIES, ctrlId, &ctrlProp, &prop,
                                     sizeof prop, SL_FLASH_TYPE_NONE);
}

}  // namespace

int SASHardDriveZEBDevice::preUpdateActions()
{
    m_DebugLog->unterminated("SASHardDriveZEBDevice::preUpdateActions: Begin");
    int rc = stop_PR();
    if (rc != ZEBSTATUS_SUCCESS) {
        m_DebugLog->line() << "SASHardDriveZEBDevice::preUpdateActions: Failed to stop PR, abort: rc = " << logNum(rc);
        m_UpdateStatus = static_cast<unsigned>(rc);
        return rc;
    }
    rc = Disable_PR_If_enabled();
    if (rc != ZEBSTATUS_SUCCESS) {
        m_DebugLog->line() << "SASHardDriveZEBDevice::preUpdateActions: Failed to disable PR, abort: rc = "
                           << logNum(rc);
        m_UpdateStatus = static_cast<unsigned>(rc);
        return rc;
    }
    m_DebugLog->unterminated("SASHardDriveZEBDevice::preUpdateActions: Exit");
    return ZEBSTATUS_SUCCESS;
}

int SASHardDriveZEBDevice::postUpdateActions()
{
    m_DebugLog->unterminated("SASHardDriveZEBDevice::postUpdateActions: Begin");
    m_DebugLog->unterminated("SASHardDriveZEBDevice::postUpdateActions: Enable PR if needed");
    if (m_PR_disabled != nullptr && !m_PR_disabled->empty())
        enable_PR_If_we_disabled();
    m_DebugLog->unterminated("SASHardDriveZEBDevice::postUpdateActions: Start PR if needed");
    if (m_PR_stopped != nullptr && !m_PR_stopped->empty())
        start_PR();
    m_DebugLog->unterminated("SASHardDriveZEBDevice::postUpdateActions: Exit");
    return ZEBSTATUS_SUCCESS;
}

int SASHardDriveZEBDevice::stop_PR()
{
    m_DebugLog->line("SASHardDriveZEBDevice::stop_PR: Getting controller list");
    SL_CTRL_LIST_T list;
    U32 rc = readCtrlList(m_ZEBStoreLibTalker, list);
    if (rc == SL_ERR_NO_CONTROLLERS) {
        m_DebugLog->line("SASHardDriveZEBDevice::stop_PR: No devices of this lib");
        m_UpdateStatus = ZEBSTATUS_SUCCESS;
        return ZEBSTATUS_SUCCESS;
    }
    if (rc != 0) {
        m_DebugLog->line("SASHardDriveZEBDevice::stop_PR: SL_GET_CTRL_LIST failed");
        m_UpdateStatus = ZEBSTATUS_LDSTATUSFAILED;
        m_storelibError = rc;
        return ZEBSTATUS_LDSTATUSFAILED;
    }
    for (unsigned i = 0; i < listedControllers(list); ++i) {
        const U32 ctrlId = list.ctrlId[i];
        m_DebugLog->line("SASHardDriveZEBDevice::stop_PR: Getting Patrol Read status");
        MR_PR_STATUS status;
        std::memset(&status, 0, sizeof status);
        rc = m_ZEBStoreLibTalker->doProcessLibCommand(SL_CMD_TYPE_CTRL, SL_GET_PATROL_READ_STATUS_INFO, ctrlId, 0,
                                                      &status, sizeof status, SL_FLASH_TYPE_NONE);
        if (rc != 0) {
            m_DebugLog->line("SASHardDriveZEBDevice::stop_PR: SL_GET_PATROL_READ_STATUS_INFO failed");
            m_UpdateStatus = ZEBSTATUS_LDSTATUSFAILED;
            m_storelibError = rc;
            return ZEBSTATUS_LDSTATUSFAILED;
        }
        if (status.state != kPatrolReadRunning)
            continue;
        m_DebugLog->line() << "SASHardDriveZEBDevice::stop_PR: Found PR running on ctrl" << logNum(ctrlId);
        rc = m_ZEBStoreLibTalker->ProcessLibCommand(SL_CMD_TYPE_CTRL, SL_STOP_PATROL_READ_OPERATION, ctrlId, nullptr,
                                                    nullptr, 0, SL_FLASH_TYPE_NONE);
        if (rc != 0) {
            m_DebugLog->line() << "SASHardDriveZEBDevice::stop_PR: SL_STOP_PATROL_READ_OPERATION failed: rc = "
                               << logNum(rc);
            m_UpdateStatus = ZEBSTATUS_PRSTOPFAILED;
            m_storelibError = rc;
            return ZEBSTATUS_PRSTOPFAILED;
        }
        m_DebugLog->unterminated("SASHardDriveZEBDevice::stop_PR: Stopped PR");
        m_PR_stopped->push_back(new CTRL_STRUCT{ctrlId, 0});
    }
    return ZEBSTATUS_SUCCESS;
}

int SASHardDriveZEBDevice::Disable_PR_If_enabled()
{
    m_DebugLog->line("SASHardDriveZEBDevice::Disable_PR_If_enabled: Getting controller list");
    SL_CTRL_LIST_T list;
    U32 rc = readCtrlList(m_ZEBStoreLibTalker, list);
    m_DebugLog->line() << "SASHardDriveZEBDevice::Disable_PR_If_enabled: count = " << logNum(list.count)
                       << " rc = " << logNum(rc);
    if (rc == SL_ERR_NO_CONTROLLERS) {
        m_DebugLog->line("SASHardDriveZEBDevice::Disable_PR_If_enabled: No dcontrollers for this lib");
        m_UpdateStatus = ZEBSTATUS_SUCCESS;
        return ZEBSTATUS_SUCCESS;
    }
    if (rc != 0) {
        m_DebugLog->line("SASHardDriveZEBDevice::Disable_PR_If_enabled: SL_GET_CTRL_LIST failed");
        m_UpdateStatus = ZEBSTATUS_LDSTATUSFAILED;
        m_storelibError = rc;
        return ZEBSTATUS_LDSTATUSFAILED;
    }
    for (unsigned i = 0; i < listedControllers(list); ++i) {
        const U32 ctrlId = list.ctrlId[i];
        m_DebugLog->line() << "SASHardDriveZEBDevice::Disable_PR_If_enabled: index = " << logNum(i)
                           << " ctrlId = " << logNum(ctrlId);
        MR_PR_PROPERTIES prProp;
        rc = readPatrolReadProperties(m_ZEBStoreLibTalker, ctrlId, prProp);
        if (rc != 0) {
            m_DebugLog->line() << "SASHardDriveZEBDevice::Disable_PR_If_enabled: SL_GET_PATROL_READ_PROPERTIES "
                                  "failed: rc = "
                               << logNum(rc);
            m_UpdateStatus = ZEBSTATUS_LDSTATUSFAILED;
            return ZEBSTATUS_LDSTATUSFAILED;
        }
        if (prProp.opMode == kPatrolReadDisabled)
            continue;

        CTRL_STRUCT record{ctrlId, prProp.opMode};
        MR_CTRL_PROP ctrlProp;
        rc = readCtrlProperties(m_ZEBStoreLibTalker, ctrlId, ctrlProp);
        if (rc != 0) {
            // This controller keeps its mode; the others are still disabled.
            m_DebugLog->line() << "SASHardDriveZEBDevice::Disable_PR_If_enabled: SL_GET_CTRL_PROPERTIES failed: rc = "
                               << logNum(rc);
            continue;
        }
        prProp.opMode = kPatrolReadDisabled;
        rc = writePatrolReadProperties(m_ZEBStoreLibTalker, ctrlId, prProp, ctrlProp);
        if (rc != 0) {
            m_DebugLog->line() << "SASHardDriveZEBDevice::Disable_PR_If_enabled: SL_SET_CTRL_PROPERTIES failed: rc = "
                               << logNum(rc);
            m_UpdateStatus = ZEBSTATUS_PRDISABLEFAILED;
            m_storelibError = rc;
            return ZEBSTATUS_PRDISABLEFAILED;
        }
        m_PR_disabled->push_back(new CTRL_STRUCT(record));
    }
    return ZEBSTATUS_SUCCESS;
}

int SASHardDriveZEBDevice::enable_PR_If_we_disabled()
{
    int result = ZEBSTATUS_SUCCESS;
    for (CTRL_STRUCT* record : *m_PR_disabled) {
        m_DebugLog->line() << "SASHardDriveZEBDevice::enable_PR_If_we_disabled: ctrlId = " << logHex(record->ctrlId);
        MR_CTRL_PROP ctrlProp;
        U32 rc = readCtrlProperties(m_ZEBStoreLibTalker, record->ctrlId, ctrlProp);
        if (rc != 0) {
            m_DebugLog->line() << "SASHardDriveZEBDevice::enable_PR_If_we_disabled: SL_GET_CTRL_PROPERTIES "
                                  "failed: rc = "
                               << logNum(rc);
            continue;
        }
        MR_PR_PROPERTIES prProp;
        rc = readPatrolReadProperties(m_ZEBStoreLibTalker, record->ctrlId, prProp);
        if (rc != 0) {
            // The later controllers must not stay disabled for good because
            // of this one: report it and go on.
            m_DebugLog->line() << "SASHardDriveZEBDevice::enable_PR_If_we_disabled: SL_GET_PATROL_READ_PROPERTIES "
                                  "failed: rc = "
                               << logNum(rc);
            m_UpdateStatus = ZEBSTATUS_LDSTATUSFAILED;
            result = ZEBSTATUS_LDSTATUSFAILED;
            continue;
        }
        prProp.opMode = record->opcode;
        rc = writePatrolReadProperties(m_ZEBStoreLibTalker, record->ctrlId, prProp, ctrlProp);
        if (rc != 0)
            m_DebugLog->line() << "SASHardDriveZEBDevice::enable_PR_If_we_disabled: SL_SET_PATROL_READ_PROPERTIES "
                                  "failed: rc = "
                               << logNum(rc);
    }
    return result;
}

int SASHardDriveZEBDevice::start_PR()
{
    for (CTRL_STRUCT* record : *m_PR_stopped) {
        m_DebugLog->line() << "SASHardDriveZEBDevice::start_PR: ctrlId = " << logHex(record->ctrlId);
        U32 rc = m_ZEBStoreLibTalker->ProcessLibCommand(SL_CMD_TYPE_CTRL, SL_START_PATROL_READ_OPERATION,
                                                        record->ctrlId, nullptr, nullptr, 0, SL_FLASH_TYPE_NONE);
        if (rc != 0)
            m_DebugLog->line() << "SASHardDriveZEBDevice::start_PR: SL_START_PATROL_READ_OPERATION failed: rc = "
                               << logNum(rc);
    }
    return ZEBSTATUS_SUCCESS;
}
