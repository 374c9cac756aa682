/*
 * Reports the session's active flag, and stores KAVL_NOTARVOSESS when it is clear, so even asking
 * can change the stored error.
 */
#include "kavl.h"

bool secureTarvo::IsSessionActive()
{
    try {
        if (!m_session.active)
            throw KAVL_NOTARVOSESS;
        return true;
    } catch (uint8_t code) {
        storeErr(code);
        return false;
    } catch (...) {
        KAVL_DBG("KAVL internal error");
        storeErr(KAVL_INTERROR);
        return false;
    }
}
