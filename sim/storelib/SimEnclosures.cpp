// Simulated enclosures and backplanes: their diagnostic pages.
#include "SimCore.h"

namespace sim {
namespace {

// RECEIVE DIAGNOSTIC RESULTS of a page the scenario gives whole (diagXX).
bool receiveDiagnostic(Call& call, Device& d, U32& rc)
{
    const U8* cdb = call.packet->cdb;
    if (!expectDirection(call, SL_DIR_READ)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    rc = SL_SUCCESS;
    std::size_t allocation = (static_cast<std::size_t>(cdb[3]) << 8) | cdb[4];
    auto it = d.diag.find(cdb[2]);
    if ((cdb[1] & 0x01) == 0 || it == d.diag.end())
        setCheckCondition(call, kInvalidField);
    else
        giveData(call, it->second, allocation);
    return true;
}

// Any device with given pages; a kind that builds its pages registers before it.
ScsiRegistrar g_receiveDiagnostic(0x1C, 900, receiveDiagnostic);

}  // namespace
}  // namespace sim
