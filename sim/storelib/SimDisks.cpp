// Simulated physical devices as the controller describes them: the device
// information of a disk (and of any other device on the controller's list).
#include "SimCore.h"

#include <cstring>

namespace sim {
namespace {

U32 getPdInfo(Call& call)
{
    if (findController(g_state.server, call.block->ctrlId) == nullptr)
        return SL_ERR_INVALID_CTRL;
    Device* d = findDevice(g_state.server, call.block->ctrlId, call.block->pdRef.deviceId);
    if (d == nullptr)
        return SIM_ERR_NO_DEVICE;
    MR_PD_INFO* info = static_cast<MR_PD_INFO*>(call.block->pData);
    std::memset(info, 0, sizeof *info);
    info->ref.deviceId = d->id;
    info->ref.seqNum = d->seq;
    std::vector<U8> inquiry = standardInquiry(*d);
    std::memcpy(info->inquiryData, inquiry.data(), MR_PD_INQUIRY_SIZE);
    info->deviceSpeed = d->speed;
    info->state = static_cast<U16>(d->intf << 12);
    info->security = d->locked ? MR_PD_SECURITY_LOCKED : 0;
    return SL_SUCCESS;
}

const CommandRow kDiskCommands[] = {
    {SL_CMD_TYPE_PD, SL_GET_PD_INFO, "SL_GET_PD_INFO", sizeof(MR_PD_INFO), RefUse::PdDevice, getPdInfo},
};
CommandRegistrar g_diskCommands(kDiskCommands, sizeof kDiskCommands / sizeof kDiskCommands[0]);

}  // namespace
}  // namespace sim
