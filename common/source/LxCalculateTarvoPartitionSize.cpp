// The volume size of a static partition (no caller in this program).
#include "kavl.h"

#include <cstring>
#include <sys/statfs.h>

namespace {
// These file-wide numbers carry the sizes from LxGetVolNameInfo to CalculateTarvoPartitionSize,
// which copies them into the partition table.
uint32_t lpTotalNumberOfBytes = 0;
uint32_t lpTotalNumberOfFreeBytes = 0;
uint32_t lpUsedBytes = 0;
uint32_t partitionCnt = 0;
}  // namespace

// The partition must be attached before statfs runs; on a bare directory statfs would measure the
// file system that holds it.
void secureTarvo::LxGetVolNameInfo(unsigned short slot, const char* /*name*/)
{
    if (!AttachTarvoPartition(slot))
        throw KAVL_ATTACHPARTFAIL;
    struct statfs volume;
    // Zeroed first, so that a statfs call that writes nothing yields sizes of 0 and not stack
    // contents.
    std::memset(&volume, 0, sizeof volume);
    ::statfs(host().path(RHatPartDir + tarvoPartInfo[slot].label).c_str(), &volume);
    uint32_t blockSize = static_cast<uint32_t>(volume.f_bsize);
    // With 4096-byte blocks, 1000 in all and 400 free, the total is 4096000, free 1638400 and used
    // 2457600.
    lpTotalNumberOfBytes = static_cast<uint32_t>(volume.f_blocks) * blockSize;
    lpTotalNumberOfFreeBytes = static_cast<uint32_t>(volume.f_bfree) * blockSize;
    lpUsedBytes = lpTotalNumberOfBytes - lpTotalNumberOfFreeBytes;
    if (!DetachTarvoPartition(slot))
        throw KAVL_ATTACHPARTFAIL;
}

bool secureTarvo::CalculateTarvoPartitionSize(unsigned short slot)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        if (slot > 256)
            throw KAVL_ATTACHPARTFAIL;
        if (partitionCnt == 0) {
            partitionCnt = 1;
            LxGetVolNameInfo(slot, m_curPartition.c_str());
        }
        tarvoPartInfo[slot].freeBytes = lpTotalNumberOfFreeBytes;
        tarvoPartInfo[slot].totalBytes = lpTotalNumberOfBytes;
        tarvoPartInfo[slot].usedBytes = lpUsedBytes;
        return true;
    });
}
