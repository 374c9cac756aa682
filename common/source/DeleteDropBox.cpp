// Deleting drop boxes: this session's, named by row 0 of the partition
// table, and at the set-up those that earlier runs left.
#include "kavl.h"

#include <cstdio>
#include <cstring>

bool secureTarvo::sendDropBoxDelete(uint16_t mask)
{
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, m_session.handle);
    putBlockWordLE(IPMIReqBuf, 5, mask);
    return IPMIRequest(DELETEDYNPART, &IPMIReqBuf, DELETEDYNPART_REQLEN, DELETEDYNPART_SENTRSPLEN) == 0;
}

bool secureTarvo::DeleteDropBox()
{
    return kavlGuard(*this, KAVL_OPERATION().first("DeleteDropBox failed"), false, [&] {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (!IsSessionActive()) {
            KAVL_DBG("DeleteDropBox called with NO active session");
            throw KAVL_NOTARVOSESS;
        }
        if (!sendDropBoxDelete(tarvoPartInfo[dynPartSlot].mask)) {
            KAVL_DBG("DeleteDynamicPartition failed");
            throw KAVL_DELDYNPARTERR;
        }
        KAVL_DBG("DeleteDynamicPartition succeeded");
        KAVL_DBG("DeleteDropBox succeeded");
        return true;
    });
}

// Drop boxes that earlier runs left on the controller: a run killed while it
// held one, or one whose deletion the controller did not carry out. The
// controller keeps one session at a time and this one has made none yet, so
// none of them is in use; left there, they would take its eight dynamic
// partitions one by one until no drop box can be made. The bitmap is the one
// the partition-index query of the set-up read. Neither outcome changes the
// set-up's result or its code.
void secureTarvo::deleteLeftDropBoxes()
{
    for (unsigned bit = 0; bit < 8; ++bit) {
        if ((m_session.dynBitmap & (1u << bit)) == 0)
            continue;
        uint16_t mask = static_cast<uint16_t>(0x0100u << bit);
        char text[8];
        std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(mask));
        if (sendDropBoxDelete(mask))
            KAVL_DBG(std::string("Deleted the drop box an earlier run left, mask ") + text);
        else
            KAVL_DBG(std::string("Could not delete the drop box an earlier run left, mask ") + text);
    }
}
