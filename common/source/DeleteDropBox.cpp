#include "kavl.h"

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
