// The inventory and update actions and the rollback staging. (Placeholder: the
// actions come with the device enumeration and update work; until then a run
// with -i or -u writes the XML declaration only.)
#include "ZEBWrapper.h"

#include "DebugLog.h"

void ZEBWrapper::takeInventoryAction()
{
    m_DebugLog->Log("ZEBWrapper::takeInventoryAction: not built yet\n");
}

void ZEBWrapper::takeUpdateAction()
{
    m_DebugLog->Log("ZEBWrapper::takeUpdateAction: not built yet\n");
}

ZEBDevice* ZEBWrapper::getFamilyDevice(int)
{
    return nullptr;
}

bool ZEBWrapper::UpdateRollBackRepository(ImageFiles*, bool, bool)
{
    return false;
}
