// Verification of a staging: every copied file, read back from the
// repository partition, must have the MD5 recorded when it was queued.
#include "kavl.h"

bool secureTarvo::VerifyCopyFiles()
{
    std::string label;
    // The copy that did not match leaves the partition attached: detach it.
    // The verification's code stands, whatever the detach stores.
    auto cleanUp = [&](uint8_t code) {
        if (code == KAVL_COPYVERIFYFAIL) {
            DetachTarvoPartition(label);
            storeErr(code);
        }
    };
    return kavlGuard(*this, KAVL_OPERATION().first("Verification failed."), false, [&] {
        // The partition is named by the first staged entry; a slot beyond the
        // table is no partition at all.
        uint16_t slot = m_cfgEntries.empty() ? maxPartitions : m_cfgEntries.front().partIndex;
        if (slot >= maxPartitions) {
            KAVL_DBG("Attach partition failed");
            throw KAVL_ATTACHPARTFAIL;
        }
        label = tarvoPartInfo[slot].label;
        if (!AttachTarvoPartition(label)) {
            KAVL_DBG("Attach partition failed");
            throw KAVL_ATTACHPARTFAIL;
        }
        KAVL_DBG("AttachPartition succeeded");
        std::string drive;
        getPartDrive(label, &drive);
        KAVL_DBG("Dynamic Partition Mount Point found " + drive);
        for (const cfgEntry& entry : m_cfgEntries) {
            if (entry.mode != filecopy && entry.mode != fileappend)
                continue;
            std::string target = drive + pathInPartition(entry.destination);
            std::string hash = fileHash(host().path(target));
            KAVL_DBG("Verifying: " + target);
            // A target that cannot be read is never verified, even against a
            // source that could not be read either.
            if (hash != entry.hash || hash == "-1") {
                KAVL_DBG("File: " + target + "Target File Hash: " + hash + ", Payload File Hash: " + entry.hash);
                KAVL_DBG("The file copied to the tarvo did not match the original file.");
                throw KAVL_COPYVERIFYFAIL;
            }
            KAVL_DBG("Verify Successful");
        }
        if (!DetachTarvoPartition(label)) {
            KAVL_DBG("DetachPartition failed");
            throw KAVL_DETACHFAILED;
        }
        KAVL_DBG("DetachPartition succeeded");
        KAVL_DBG("VerifyCopyFiles Succeeded");
        return true;
    }, cleanUp);
}
