/*
 * Opens the controller session that the attach, drop box and hash requests depend on. A session
 * that is already active is refused before the request buffer is touched. Otherwise the stored
 * error is reset, the timeout is sent, and the session is marked active only once the controller
 * has accepted the request.
 */
#include "kavl.h"

#include <cstring>

bool secureTarvo::BeginTarvoSession(unsigned short timeout)
{
    try {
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
    } catch (uint8_t code) {
        storeErr(code);
        KAVL_DBG("BeginTarvoSession failed");
        return false;
    } catch (...) {
        KAVL_DBG("KAVL internal error");
        storeErr(KAVL_INTERROR);
        return false;
    }
}
