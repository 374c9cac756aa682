// The power-supply queries and the file-system sync.
#include "kavl.h"

#include <cstring>

// The outcome of the command is dropped and the result is 0 in either case.
int syncAll(std::string /*ignored*/)
{
    host().runCommand("sync");
    return 0;
}

// The block serves as request and reply, so callers read their answer from block.data afterwards.
// They set the payload from data[2] on; the first two bytes are written here. A missing pfnCommand
// or a zero return gives false.
bool directIPMIRequest(VorIPMICmdIoctlReq& block, uint8_t netfnLun, uint8_t command, uint16_t reqLen, uint16_t rspLen)
{
    block.data[0] = netfnLun;
    block.data[1] = command;
    block.reqType = IPMI_REQTYPE;
    block.rsSlaveAddr = TARVO_BMC_ADD;
    block.rsLun = 0;
    block.reqLen = reqLen;
    block.rspLen = rspLen;
    if (pfnCommand == nullptr || pfnCommand(&block, &block) == 0) {
        KAVL_DBG("VELX Command ERROR");
        return false;
    }
    return true;
}

// count is written only on success.
int secureTarvo::getPSCount(int& count)
{
    VorIPMICmdIoctlReq block;
    std::memset(&block, 0, sizeof block);
    block.data[3] = 0xEA;
    if (!directIPMIRequest(block, IPMI_APP_NETFUN_LUN, GETSYSINFOPARAM_CMD, GETPSCOUNT_REQLEN, GETPSCOUNT_RSPLEN))
        return -1;
    count = block.data[11];
    return 0;
}

// The three outputs keep their old values when the request fails.
int secureTarvo::getPSUVersion(unsigned char index, unsigned int& version, std::string& text, unsigned int& flag)
{
    VorIPMICmdIoctlReq block;
    std::memset(&block, 0, sizeof block);
    block.data[2] = 0x0A;
    block.data[3] = index;
    if (!directIPMIRequest(block, TARVO_NETFUN_LUN, PSUINFO_CMD, PSUINFO_REQLEN, PSUINFO_RSPLEN))
        return -1;
    flag = (block.data[4] != 0 || block.data[5] != 0) ? 1 : 0;
    // Four bytes, lowest first: 01 02 00 00 gives 0x0201, which is 513.
    version = static_cast<unsigned int>(block.data[9]) | (static_cast<unsigned int>(block.data[10]) << 8)
              | (static_cast<unsigned int>(block.data[11]) << 16) | (static_cast<unsigned int>(block.data[12]) << 24);
    // The text ends at the first zero byte, and at the latest at the end of the data area.
    text.clear();
    for (std::size_t i = 13; i < IPMI_DATASIZE && block.data[i] != 0; ++i)
        text += static_cast<char>(block.data[i]);
    return 0;
}
