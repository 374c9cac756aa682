// Creating the drop box, the one dynamic partition, in 32 KiB chunks.
#include "kavl.h"

#include <cstring>

namespace {

// The chunk count is a 16-bit field: 65535 chunks are the most a request
// can carry.
constexpr uint32_t largestDropBox = 65535u * DYNCHUNK_SZ;

}  // namespace

bool secureTarvo::CreateDropBox(const char* /*label*/, unsigned int size, unsigned int* granted)
{
    auto cleanUp = [this](uint8_t code) {
        if (code == KAVL_DYNPARTEXISTS) {
            // A partition may have been made that cannot be used.
            KAVL_DBG("Deleting created partition");
            if (!sendDropBoxDelete(tarvoPartInfo[dynPartSlot].mask))
                KAVL_DBG("DeleteDynamicPartition failed");
        }
    };
    bool created = kavlGuard(*this, KAVL_OPERATION().first("CreateDropBox failed"), false, [&] {
        std::memset(&IPMIReqBuf, 0, sizeof IPMIReqBuf);
        if (!IsSessionActive()) {
            KAVL_DBG("CreateDropBox called with NO active session");
            throw KAVL_NOTARVOSESS;
        }
        unsigned short before = getDynPartIndexInfo();
        std::memcpy(IPMIReqBuf.data + 7, dynDriveName, 6);
        if (size > MAXCHUNK_SZ || size > largestDropBox) {
            KAVL_DBG("KAVL size greater than 2GB");
            throw KAVL_SIZEGT2GB;
        }
        uint16_t chunks = static_cast<uint16_t>(size / DYNCHUNK_SZ + (size % DYNCHUNK_SZ != 0 ? 1 : 0));
        putBlockWordLE(IPMIReqBuf, 5, chunks);
        putBlockHandle(IPMIReqBuf, m_session.handle);
        IPMIReqBuf.data[13] = USB_KEY;
        if (IPMIRequest(CREATEDYNPART, &IPMIReqBuf, CREATEDYNPART_REQLEN, CREATEDYNPART_RSPLEN) != 0) {
            KAVL_DBG("CreateDropBox failed");
            throw KAVL_DYNPARTERR;
        }
        KAVL_DBG("CreateDynamicPartition succeeded");
        unsigned short after = getDynPartIndexInfo();
        if (after == before) {
            KAVL_DBG("getDynPartIndexInfo BitMap = 0. Partition Invalid");
            tarvoPartInfo[dynPartSlot].mask = 0;
            throw KAVL_DYNPARTEXISTS;
        }
        KAVL_DBG("getDynPartIndexInfo BitMap != 0. Partition is Valid");
        getDynPartInfo(static_cast<unsigned short>(before ^ after));
        m_curPartition = tarvoPartInfo[dynPartSlot].label;
        if (tarvoPartInfo[dynPartSlot].mask == 0) {
            KAVL_DBG("DynPartInfo bitmap = 0");
            throw KAVL_DYNPARTEXISTS;
        }
        if (granted)
            *granted = static_cast<unsigned int>(chunks) * DYNCHUNK_SZ;
        KAVL_DBG("CreateDropBox succeeded");
        return true;
    }, cleanUp);
    if (!created && granted)
        *granted = 0;
    return created;
}
