// The process-wide partition table, one row per slot; row 0 is the drop box.
#include "kavl.h"

#include <cstdio>

const char* const dynDriveName = "SECUPD";

namespace {

struct PurposeRow {
    uint16_t slot;
    const char* partName;
    uint16_t sizeMB;
    uint32_t kind;
};

// Slots missing here keep the reserved defaults that makeRow sets.
constexpr PurposeRow purposeRows[] = {
    {1, "UEFI", 25, 1},
    {2, "Service_Diags", 15, 2},
    {3, "VRE", 100, 3},
    {4, "Online_Diags", 35, 1},
    {5, "WinPE", 200, 1},
    {21, "DriverStore", 150, 1},
    {22, "FirmwareImages", 160, 1},
    {23, "JovelLog", 2, 1},
};

// Fills a reserved row first, then overwrites name, size, kind and generation when purposeRows
// lists the slot. Slot 5 becomes TRV005, WinPE, 200 MB, 209715200 bytes; slot 6 stays Reserved
// with size 0.
spartInfo makeRow(uint16_t slot)
{
    spartInfo row;
    row.slot = slot;
    row.partName = "Reserved";
    row.entryFlag = 1;
    row.sizeMB = 0;
    if (slot == dynPartSlot) {
        row.label = dynDriveName;
    } else {
        // Room for the prefix, at most five digits of a 16-bit slot and the final zero byte.
        char label[16];
        std::snprintf(label, sizeof label, "TRV%03u", static_cast<unsigned>(slot));
        row.label = label;
    }
    row.kind = 0;
    row.lowSlotFlag = slot <= 20 ? 1 : 0;
    row.generation = "N/A";
    for (const PurposeRow& purpose : purposeRows) {
        if (purpose.slot == slot) {
            row.partName = purpose.partName;
            row.sizeMB = purpose.sizeMB;
            row.kind = purpose.kind;
            row.generation = "ZG";
        }
    }
    // The cast widens the size before the multiplication; 32 bits hold results up to 4095 MB.
    row.totalBytes = static_cast<uint32_t>(row.sizeMB) * 1048576u;
    return row;
}

struct TableBuilder {
    TableBuilder(spartInfo* table)
    {
        for (uint16_t slot = 0; slot < maxPartitions; ++slot)
            table[slot] = makeRow(slot);
    }
};

}  // namespace

spartInfo tarvoPartInfo[maxPartitions];
// The builder below does not fill this table.
spartInfo tarvoDynPartInfo[maxPartitions];

// Built before main runs, after the rows themselves (same unit, declared above).
static TableBuilder tarvoPartInfoBuilder(tarvoPartInfo);
