#include "kavl.h"

#include <cstring>

bool secureTarvo::EndTarvoSession()
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (!IsSessionActive()) {
            KAVL_DBG("No Active Session Found");
            throw KAVL_NOTARVOSESS;
        }
        putBlockHandle(IPMIReqBuf, m_session.handle);
        if (IPMIRequest(ENDTARVOSESS, &IPMIReqBuf, ENDTARVOSESS_REQLEN, ENDTARVOSESS_RSPLEN) != 0) {
            KAVL_DBG("EndTarvoSession failed");
            throw KAVL_ENDSESSERR;
        }
        m_session = sessionHandle();
        KAVL_DBG("EndTarvoSession succeeded");
        return true;
    }, [](uint8_t) { KAVL_DBG("EndTarvoSession failed"); });
}
