// The dispatcher of the flash-store command 0xA2.
#include "kavl.h"

#include <cstdio>

unsigned char secureTarvo::IPMIRequest(unsigned char subCommand, void* block, unsigned short reqLen,
                                       unsigned short rspLen)
{
    VorIPMICmdIoctlReq* request = static_cast<VorIPMICmdIoctlReq*>(block);
    unsigned char result = OEMIPMIRequest(TARVO_IPMI_OEM_CMD, subCommand, request, reqLen, rspLen);
    if (result == 0) {
        uint16_t handle = getBlockHandle(*request);
        if (handle != 0) {
            m_session.handle = handle;
            if (DebugFlag)
                KAVL_DBG("New Tarvo Handle = " + std::to_string(handle));
        }
    } else if (request->data[2] == TARVO_PENDING) {
        // The poll copies the last status it read into IPMIReqBuf.
        if (PollTarvoCmdComplete(static_cast<int>(KAVL_MAXPOLLCNT), subCommand) == 1)
            result = IPMIReqBuf.data[2];
    }
    if (DebugFlag) {
        char text[8];
        std::snprintf(text, sizeof text, " 0x%02x", subCommand);
        std::string line = std::string(text) + " IPMIReq[";
        // The response is read only within the data area.
        std::size_t shown = rspLen < IPMI_DATASIZE ? rspLen : IPMI_DATASIZE;
        for (std::size_t i = 0; i < shown; ++i) {
            std::snprintf(text, sizeof text, " 0x%02x", request->data[i]);
            line += text;
        }
        line += "]";
        KAVL_DBG(line);
    }
    return result;
}
