#include "kavl.h"

bool secureTarvo::DetachTarvoPartition(std::string label)
{
    return DetachTarvoPartition(getPartIndex(label));
}

bool secureTarvo::DetachTarvoPartition(unsigned short slot)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        requireReportedSlot(slot);
        if (!DetachPartition(tarvoPartInfo[slot].mask, 0, slot)) {
            KAVL_DBG("Tarvo partition did not got detached.");
            throw KAVL_DETACHFAILED;
        }
        KAVL_DBG("Tarvo partition got detached.");
        return true;
    });
}
