// Attaching a partition and mounting it on the host, with a bounded retry.
#include "kavl.h"

#include <cstring>

// The attach and detach requests: session handle, static mask, dynamic mask.
unsigned char secureTarvo::sendPartRequest(unsigned char subCommand, unsigned short statMask, unsigned short dynMask)
{
    // IPMIReqBuf is shared with the other requests, so it is zeroed first; otherwise bytes of an
    // earlier request would go out in the fields not set here.
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, m_session.handle);
    putBlockWordLE(IPMIReqBuf, 5, statMask);
    putBlockWordLE(IPMIReqBuf, 9, dynMask);
    return IPMIRequest(subCommand, &IPMIReqBuf, ATTACHPART_REQLEN, ATTACHPART_RSPLEN);
}

bool secureTarvo::AttachPartition(unsigned short statMask, unsigned short dynMask, unsigned short slot)
{
    auto cleanUp = [&](uint8_t code) {
        KAVL_DBG("AttachPartition failed");
        if (code == KAVL_FINDMOUNTERR) {
            if (statMask != 0)
                DetachPartition(statMask, 0, slot);
            else
                DetachPartition(0, dynMask, slot);
        }
    };
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (slot > 256) {
            KAVL_DBG("Invalid Partition Id specfied");
            throw KAVL_INVTARVOPART;
        }
        if (!IsSessionActive()) {
            KAVL_DBG("AttachPartition called with NO active session");
            throw KAVL_NOTARVOSESS;
        }
        int attempts = 0;
        while (attempts <= 4) {
            if (sendPartRequest(ATTACHPART, statMask, dynMask) != 0) {
                KAVL_DBG("AttachPartitions IPMI Request failed");
                throw KAVL_ATTACHPARTFAIL;
            }
            // The detaches of a retry name the same slot: its label is what
            // gets unmounted, its mount point what gets cleared.
            if (statMask != 0) {
                std::string label = tarvoPartInfo[slot].label;
                getPartDrive(label, &tarvoPartInfo[slot].mountPoint);
                if (!mountStatPartition(label)) {
                    KAVL_DBG("mountStatPartition did not succeed. Detaching partition and Retrying");
                    ++attempts;
                    DetachPartition(statMask, 0, slot);
                    continue;
                }
            }
            if (dynMask != 0 && !mountDynPartition()) {
                KAVL_DBG("mountDynPartition did not succeed. Detaching partition and Retrying");
                ++attempts;
                DetachPartition(0, dynMask, slot);
                continue;
            }
            KAVL_DBG("AttachPartition succeeded");
            break;
        }
        if (attempts > 4)
            throw KAVL_FINDMOUNTERR;
        cm_sleep(10);
        return true;
    }, cleanUp);
}

bool secureTarvo::getPartDrive(std::string label, std::string* out)
{
    *out = RHatPartDir + label + "/";
    return true;
}

bool secureTarvo::getDynPartDrive(const char* name, char* out)
{
    std::string drive = RHatPartDir + std::string(name) + "/";
    // The + 1 copies the terminating zero; out must have room for the path and that byte.
    std::memcpy(out, drive.c_str(), drive.size() + 1);
    return true;
}
