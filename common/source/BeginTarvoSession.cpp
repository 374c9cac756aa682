#include "kavl.h"

#include <cstring>

bool secureTarvo::BeginTarvoSession(unsigned short timeout)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (IsSessionActive()) {
            KAVL_DBG("Session is already active");
            throw KAVL_SESSIONACTIVE;
        }
        storeErr(KAVL_OK_CODE);
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        // No handle yet: the timeout stands where later requests carry parameters.
        putBlockWordLE(IPMIReqBuf, 4, timeout);
        if (IPMIRequest(BEGINTARVOSESS, &IPMIReqBuf, BEGINTARVOSESS_REQLEN, BEGINTARVOSESS_RSPLEN) != 0) {
            KAVL_DBG("Error starting session");
            throw KAVL_GETSESSFAIL;
        }
        KAVL_DBG("Session started successfully");
        m_session.active = 1;
        return true;
    }, [](uint8_t) { KAVL_DBG("BeginTarvoSession failed"); });
}
