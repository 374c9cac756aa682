#include "kavl.h"

#include <cstring>

int secureTarvo::setStateFlag(unsigned char flag)
{
    return kavlGuard(*this, KAVL_OPERATION(), 1, [&] {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        IPMIReqBuf.data[6] = flag;
        // No session test: the handle goes out as it stands.
        putBlockHandle(IPMIReqBuf, m_session.handle);
        IPMIReqBuf.data[5] = 0;
        if (IPMIRequest(SETFLAGSTATUS, &IPMIReqBuf, SETFLAGSTATUS_REQLEN, SETFLAGSTATUS_RSPLEN) != 0) {
            KAVL_DBG("IPMI call for setStateFlag failed.");
            throw KAVL_SETSTATEERROR;
        }
        storeErr(KAVL_OK_CODE);
        return 0;
    });
}
