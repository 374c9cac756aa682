// Attaching and detaching partitions by label or slot; the label-to-slot rule.
#include "kavl.h"

#include <cctype>

// Reads the slot from the characters at index 3 to 5, so ABC012 gives 0, then 1, then 12. A
// shorter label or a non-digit there gives 0; characters after index 5 are ignored.
unsigned short secureTarvo::getPartIndex(std::string label)
{
    if (label.size() < 6)
        return 0;
    unsigned short slot = 0;
    for (std::size_t i = 3; i < 6; ++i) {
        // isdigit is undefined for negative values other than EOF, which a plain char may hold,
        // hence the cast.
        unsigned char c = static_cast<unsigned char>(label[i]);
        if (!std::isdigit(c))
            return 0;
        slot = static_cast<unsigned short>(slot * 10 + (c - '0'));
    }
    return slot;
}

bool secureTarvo::AttachTarvoPartition(std::string label)
{
    return AttachTarvoPartition(getPartIndex(label));
}

// Attach and detach by slot take only a slot that the controller reported.
void secureTarvo::requireReportedSlot(unsigned short slot)
{
    if (slot > 256) {
        KAVL_DBG("Invalid Tarvo partition specfied");
        throw KAVL_INVTARVOPART;
    }
    if (tarvoPartInfo[slot].present != 1) {
        KAVL_DBG("Tarvo partition is not present.");
        throw KAVL_INVTARVOPART;
    }
}

bool secureTarvo::AttachTarvoPartition(unsigned short slot)
{
    return kavlGuard(*this, KAVL_OPERATION(), false, [&] {
        requireReportedSlot(slot);
        if (!AttachPartition(tarvoPartInfo[slot].mask, 0, slot)) {
            KAVL_DBG("AttachTarvoPartition failed");
            throw KAVL_ATTACHPARTFAIL;
        }
        KAVL_DBG("AttachTarvoPartition successful");
        return true;
    });
}
