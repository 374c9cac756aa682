// The partition queries: which partitions the controller has, and their masks.
#include "kavl.h"

#include <cstring>

// The result travels through the two bitmaps in m_session, not through the return value. A missing
// session is thrown, so callers need their own handlers.
unsigned short secureTarvo::queryPartIndex()
{
    if (!IsSessionActive()) {
        KAVL_DBG("TARVO session not started");
        throw KAVL_NOTARVOSESS;
    }
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, m_session.handle);
    // A bitmap sent as the bytes 00 05 is read as 0x0500 and swapped to 0x0005, which stands for
    // partitions 0 and 2.
    if (IPMIRequest(GETPARTINDEX, &IPMIReqBuf, GETPARTINDEX_REQLEN, GETPARTINDEX_RSPLEN) == 0) {
        // Both bitmaps come big-endian.
        m_session.statBitmap = swapBytes(getBlockWordLE(IPMIReqBuf, 5));
        m_session.dynBitmap = swapBytes(getBlockWordLE(IPMIReqBuf, 9));
    }
    return 0;
}

unsigned short secureTarvo::getPartIndexInfo()
{
    return kavlGuard(*this, KAVL_OPERATION(), 0, [&] {
        queryPartIndex();
        return m_session.statBitmap;
    });
}

unsigned short secureTarvo::getDynPartIndexInfo()
{
    return kavlGuard(*this, KAVL_OPERATION(), 0, [&] {
        queryPartIndex();
        return m_session.dynBitmap;
    });
}

namespace {

// The request has to be built afresh for each bit, because the answer to the previous one came
// back in the same IPMIReqBuf. OEMIPMIRequest fills the first three data bytes later.
void buildInfoRequest(uint16_t handle, uint8_t partType, unsigned bit)
{
    std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
    putBlockHandle(IPMIReqBuf, handle);
    IPMIReqBuf.data[5] = partType;
    IPMIReqBuf.data[6] = static_cast<uint8_t>(bit);
}

// The mask is the byte-swapped form of the bitmap bit: bit 0 gives 0x0100, bit 2 gives 0x0400 and
// bit 7 gives 0x8000. A bit above 7 would be cut off to 0.
uint16_t maskOfBit(unsigned bit)
{
    return static_cast<uint16_t>(0x0100u << bit);
}

}  // namespace

bool secureTarvo::getPartInfo(unsigned short bitmap)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (!IsSessionActive()) {
            KAVL_DBG("TARVO session not started");
            throw KAVL_NOTARVOSESS;
        }
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((bitmap & (1u << bit)) == 0)
                continue;
            buildInfoRequest(m_session.handle, staticPartType, bit);
            if (IPMIRequest(GETPARTINFO, &IPMIReqBuf, GETPARTINFO_REQLEN, GETPARTINFO_RSPLEN) != 0)
                continue;
            std::string label;
            for (std::size_t i = 7; i < 13 && IPMIReqBuf.data[i] != 0; ++i)
                label += static_cast<char>(IPMIReqBuf.data[i]);
            unsigned short slot = getPartIndex(label);
            if (slot >= 1 && slot <= 256) {
                tarvoPartInfo[slot].mask = maskOfBit(bit);
                tarvoPartInfo[slot].present = 1;
            } else {
                KAVL_DBG("The partition name [" + label + "]is inconsistent with the standard.");
            }
        }
        return true;
    });
}

bool secureTarvo::getDynPartInfo(unsigned short bitmap)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (!IsSessionActive()) {
            KAVL_DBG("TARVO session not started");
            throw KAVL_NOTARVOSESS;
        }
        for (unsigned bit = 0; bit < 8; ++bit) {
            if ((bitmap & (1u << bit)) == 0)
                continue;
            buildInfoRequest(m_session.handle, dynamicPartType, bit);
            if (IPMIRequest(GETPARTINFO, &IPMIReqBuf, GETPARTINFO_REQLEN, GETPARTINFO_RSPLEN) == 0) {
                tarvoPartInfo[dynPartSlot].mask = maskOfBit(bit);
                tarvoPartInfo[dynPartSlot].present = 1;
            }
            // Only the lowest set bit is asked about.
            break;
        }
        return true;
    });
}
