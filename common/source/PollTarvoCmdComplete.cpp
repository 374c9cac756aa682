// The status poll of a long-running flash-store sub-command.
#include "kavl.h"

#include <cstring>

// Asks for the status of subCommand once a second, at most rounds times, and returns 1 only when
// an answer carries TARVO_SUCCESS. Without a session, with rounds at 0, or if the status stays
// pending, it returns 0.
unsigned char secureTarvo::PollTarvoCmdComplete(int rounds, unsigned char subCommand)
{
    if (!IsSessionActive())
        return 0;
    bool answered = false;
    uint8_t lastStatus = TARVO_PENDING;
    for (int round = 0; round < rounds; ++round) {
        cm_sleep(1);
        std::memset(&PollReqBuf, 0, sizeof PollReqBuf);
        putBlockHandle(PollReqBuf, m_session.handle);
        PollReqBuf.data[5] = subCommand;
        unsigned char result = OEMIPMIRequest(TARVO_IPMI_OEM_CMD, GETTARVOSTATUS, &PollReqBuf,
                                              GETTARVOSTATUS_REQLEN, GETTARVOSTATUS_RSPLEN);
        if (result == 1) {
            KAVL_DBG("GetTARVOStatus Command returned: FAILURE.  Breaking out of Poll Loop");
            break;
        }
        // A result other than 0 or 1 is neither counted nor fatal: the loop asks again.
        if (result == 0) {
            answered = true;
            lastStatus = PollReqBuf.data[5];
            IPMIReqBuf.data[2] = lastStatus;
            if (lastStatus != TARVO_PENDING)
                break;
        }
    }
    return answered && lastStatus == TARVO_SUCCESS ? 1 : 0;
}
