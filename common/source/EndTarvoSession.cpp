/*
 * Closes the session at the controller by its handle and then resets the local session record.
 */
#include "kavl.h"

#include <cstring>

bool secureTarvo::EndTarvoSession()
{
    try {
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
        // The reset waits for success, so a failed request keeps the handle for another try. It
        // also has to follow IPMIRequest, which can write a handle from the reply into m_session.
        m_session = sessionHandle();
        KAVL_DBG("EndTarvoSession succeeded");
        return true;
    } catch (uint8_t code) {
        storeErr(code);
        KAVL_DBG("EndTarvoSession failed");
        return false;
    } catch (...) {
        KAVL_DBG("KAVL internal error");
        storeErr(KAVL_INTERROR);
        return false;
    }
}
