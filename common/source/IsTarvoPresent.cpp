// The two questions asked before a session: which flash store, and is it enabled.
#include "kavl.h"

#include <cstring>

tarvoSupport_t secureTarvo::GetTarvoType()
{
    return kavlGuard(*this, KAVL_OPERATION(), noTarvoPresent, [&] {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (OEMIPMIRequest(GETTARVOTYPE, 0, &IPMIReqBuf, GETTARVOTYPE_REQLEN, GETTARVOTYPE_RSPLEN) != 0) {
            KAVL_DBG("There is no tarvo present on this system.");
            throw KAVL_NOTARVOPRESENT;
        }
        tarvoSupport_t type = noTarvoPresent;
        switch (IPMIReqBuf.data[3]) {
        case 0: type = fullTarvoPresent; break;
        case 1: type = TarvoLite; break;
        case 2: type = Liter; break;
        default: type = noTarvoPresent; break;
        }
        storeErr(KAVL_OK_CODE);
        return type;
    });
}

bool secureTarvo::IsTarvoEnabled()
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (OEMIPMIRequest(GETTARVOACCESSSTATE, 0, &IPMIReqBuf, GETTARVOACCESSSTATE_REQLEN,
                           GETTARVOACCESSSTATE_RSPLEN) != 0) {
            KAVL_DBG("The getTarvoAccessState IPMI command failed.");
            throw KAVL_GTRVFAILED;
        }
        bool enabled = IPMIReqBuf.data[3] == 0;
        storeErr(KAVL_OK_CODE);
        return enabled;
    });
}
