// Copy completion: the drop box sized to the staged files, filled batch by
// batch, each batch's manifest handed over by its MD5; then the deletion of
// the drop box and the verification. The hash hand-over and the power-cycle
// request share this file.
#include "kavl.h"
#include "md5wrapper.h"

#include <cstring>

bool secureTarvo::SecureTarvoCopy(sessionHandle session, std::string md5)
{
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, session.handle);
    IPMIReqBuf.data[5] = 0;
    putBlockWordLE(IPMIReqBuf, 6, tarvoPartInfo[dynPartSlot].mask);
    IPMIRequest(UPDATEHASH, &IPMIReqBuf, UPDATEHASHHDR_REQLEN, UPDATEHASHHDR_RSPLEN);

    bool sent = false;
    for (std::size_t part = 0; part < 4; ++part) {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        putBlockHandle(IPMIReqBuf, session.handle);
        IPMIReqBuf.data[5] = 1;
        // Ten characters a request; the fourth carries the last two.
        std::size_t first = part * 10;
        std::size_t count = part < 3 ? 10 : 2;
        std::string line = std::to_string(part + 1);
        for (std::size_t i = 0; i < count && first + i < md5.size(); ++i) {
            IPMIReqBuf.data[6 + i] = static_cast<uint8_t>(md5[first + i]);
            line += ' ';
            line += md5[first + i];
        }
        KAVL_DBG(line);
        sent = IPMIRequest(UPDATEHASH, &IPMIReqBuf, SECTARVOUP_HASHDATA_REQLEN, SECTARVOUP_HASHDATA_RSPLEN) == 0;
    }
    // Only the last data request tells whether the controller took the text.
    return sent;
}

int secureTarvo::regPowerCycle()
{
    if (setStateFlag(5) == 0) {
        KAVL_DBG("Setting the SSM flag succeeded");
        return 0;
    }
    KAVL_DBG("Setting the SSM flag failed");
    return -1;
}
