// The partition table and the partition queries.
#include "KavlSim.h"
#include "kavl.h"

#include <gtest/gtest.h>

TEST(KavlPartitionTable, RowsAtStart)
{
    struct { uint16_t slot; const char* name; uint16_t sizeMB; const char* label; uint32_t kind; uint8_t low;
             const char* generation; uint32_t totalBytes; } purpose[] = {
        {0, "Reserved", 0, "SECUPD", 0, 1, "N/A", 0},
        {1, "UEFI", 25, "TRV001", 1, 1, "ZG", 26214400},
        {2, "Service_Diags", 15, "TRV002", 2, 1, "ZG", 15728640},
        {3, "VRE", 100, "TRV003", 3, 1, "ZG", 104857600},
        {4, "Online_Diags", 35, "TRV004", 1, 1, "ZG", 36700160},
        {5, "WinPE", 200, "TRV005", 1, 1, "ZG", 209715200},
        {6, "Reserved", 0, "TRV006", 0, 1, "N/A", 0},
        {20, "Reserved", 0, "TRV020", 0, 1, "N/A", 0},
        {21, "DriverStore", 150, "TRV021", 1, 0, "ZG", 157286400},
        {22, "FirmwareImages", 160, "TRV022", 1, 0, "ZG", 167772160},
        {23, "JovelLog", 2, "TRV023", 1, 0, "ZG", 2097152},
        {24, "Reserved", 0, "TRV024", 0, 0, "N/A", 0},
        {99, "Reserved", 0, "TRV099", 0, 0, "N/A", 0},
        {256, "Reserved", 0, "TRV256", 0, 0, "N/A", 0},
    };
    for (const auto& row : purpose) {
        const spartInfo& info = tarvoPartInfo[row.slot];
        EXPECT_EQ(info.slot, row.slot);
        EXPECT_EQ(info.partName, row.name) << row.slot;
        EXPECT_EQ(info.sizeMB, row.sizeMB) << row.slot;
        EXPECT_EQ(info.label, row.label) << row.slot;
        EXPECT_EQ(info.kind, row.kind) << row.slot;
        EXPECT_EQ(info.lowSlotFlag, row.low) << row.slot;
        EXPECT_EQ(info.generation, row.generation) << row.slot;
        EXPECT_EQ(info.totalBytes, row.totalBytes) << row.slot;
    }
    for (uint16_t slot = 0; slot < 257; ++slot) {
        const spartInfo& info = tarvoPartInfo[slot];
        EXPECT_EQ(info.slot, slot);
        EXPECT_EQ(info.entryFlag, 1u) << slot;
        EXPECT_EQ(info.mask, 0) << slot;
        EXPECT_EQ(info.present, 0) << slot;
        EXPECT_TRUE(info.mountPoint.empty()) << slot;
        EXPECT_EQ(info.usedBytes + info.freeBytes + info.spareWord, 0u) << slot;
        EXPECT_EQ(info.label.size(), 6u) << slot;
    }
    EXPECT_TRUE(tarvoDynPartInfo[5].label.empty());
}

TEST(KavlPartitionTable, LabelToSlot)
{
    // The slot comes from characters four to six; the first three are not checked and anything
    // after the sixth is ignored. Missing or non-digit characters give 0, the same result as a
    // real "TRV000", and 999 comes back although the table ends at 256, so callers must check the
    // range themselves.
    struct { const char* label; unsigned short slot; } table[] = {
        {"TRV022", 22}, {"trv022", 22}, {"XYZ022", 22}, {"TRV022/current", 22}, {"TRV000", 0}, {"TRV999", 999},
        {"SECUPD", 0}, {"TRV", 0}, {"", 0}, {"TRV02", 0}, {"TRV0A2", 0},
    };
    for (const auto& row : table)
        EXPECT_EQ(secureTarvo::getPartIndex(row.label), row.slot) << row.label;
}

TEST(KavlPartitionQuery, IndexAndInfoFillTheTable)
{
    KavlSim sim("kavl-part-road");
    // Static bits 0 and 2 give 1 + 4 = 0x0005, and dynamic bit 1 gives 0x0002.
    sim.partitions({"type=static bit=0 label=TRV022", "type=static bit=2 label=TRV023",
                    "type=dynamic bit=1 label=SECUPD chunks=4"});
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // Drops the type and begin requests, so that the exact list below holds only what the queries
    // send.
    sim.clearControllerLog();
    unsigned short bitmap = tarvo.getPartIndexInfo();
    EXPECT_EQ(bitmap, 0x0005);
    EXPECT_EQ(tarvo.session().statBitmap, 0x0005);
    EXPECT_EQ(tarvo.session().dynBitmap, 0x0002);
    EXPECT_TRUE(tarvo.getPartInfo(bitmap));
    // The mask is the partition's bit moved up by eight: bit 0 becomes 0x0100 and bit 2 becomes
    // 0x0400.
    EXPECT_EQ(tarvoPartInfo[22].mask, 0x0100);
    EXPECT_EQ(tarvoPartInfo[22].present, 1);
    EXPECT_EQ(tarvoPartInfo[23].mask, 0x0400);
    EXPECT_EQ(tarvoPartInfo[23].present, 1);
    EXPECT_EQ(tarvoPartInfo[21].present, 0);
    // One index request serves both bitmaps, then one info request goes out for each static bit
    // set. Bytes 3-4 carry the handle 0x1001, low byte first, and byte 6 the bit number.
    std::vector<std::string> expected = {
        "c0 a2 03 01 10 00 00",
        "c0 a2 04 01 10 00 00 00 00",
        "c0 a2 04 01 10 00 02 00 00",
    };
    EXPECT_EQ(sim.requests(), expected);
    EXPECT_EQ(tarvo.getDynPartIndexInfo(), 0x0002);
    EXPECT_FALSE(sim.anyViolation());
}

TEST(KavlPartitionQuery, LabelsWithoutAValidSlotAreLoggedAndSkipped)
{
    KavlSim sim("kavl-part-badlabel");
    sim.debugMarker();
    // None of these yields a usable row: 300 lies beyond the table, and the other two give slot 0,
    // which static partitions may not use because the dynamic partition is recorded there.
    sim.partitions({"type=static bit=0 label=TRV300", "type=static bit=1 label=ABCDEF",
                    "type=static bit=3 label=TRV000"});
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    // Bit 2 is asked for but the controller has no such partition.
    EXPECT_TRUE(tarvo.getPartInfo(0x000F));
    // An unusable label must not touch any row; without the range check, slot 300 would write past
    // the end of the table.
    for (uint16_t slot = 0; slot < 257; ++slot) {
        EXPECT_EQ(tarvoPartInfo[slot].mask, 0) << slot;
        EXPECT_EQ(tarvoPartInfo[slot].present, 0) << slot;
    }
    std::vector<std::string> texts = sim.debugTexts();
    for (const char* label : {"TRV300", "ABCDEF", "TRV000"}) {
        std::string line = std::string("The partition name [") + label + "]is inconsistent with the standard.";
        EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end()) << line;
    }
    EXPECT_EQ(sim.requests().size(), 1u + 1u + 4u);  // type, begin, four info requests
}

// The table reaches to slot 256: a partition there fills its row, one
// labelled past it is no slot.
TEST(KavlPartitionQuery, TheLastSlotHasItsRow)
{
    KavlSim sim("kavl-part-lastslot");
    sim.debugMarker();
    sim.partitions({"type=static bit=0 label=TRV256", "type=static bit=1 label=TRV257"});
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    EXPECT_TRUE(tarvo.getPartInfo(0x0003));
    EXPECT_EQ(tarvoPartInfo[256].mask, 0x0100);
    EXPECT_EQ(tarvoPartInfo[256].present, 1);
    EXPECT_EQ(tarvoPartInfo[256].label, "TRV256");
    std::vector<std::string> texts = sim.debugTexts();
    const std::string line = "The partition name [TRV257]is inconsistent with the standard.";
    EXPECT_NE(std::find(texts.begin(), texts.end(), line), texts.end());
}

TEST(KavlPartitionQuery, OnlyTheLowByteOfTheBitmapIsAsked)
{
    KavlSim sim("kavl-part-highbyte");
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    sim.clearControllerLog();
    // Both bitmaps have bits in the high byte only, so no partition is left to ask for, and that
    // counts as success.
    EXPECT_TRUE(tarvo.getPartInfo(0x0100));
    EXPECT_TRUE(tarvo.getDynPartInfo(0xFF00));
    EXPECT_TRUE(sim.requests().empty());
}

TEST(KavlPartitionQuery, DynamicInfoAsksTheLowestBitOnly)
{
    KavlSim sim("kavl-part-dyn");
    sim.partitions({"type=static bit=0 label=TRV022", "type=dynamic bit=2 label=SECUPD chunks=928"});
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    sim.clearControllerLog();
    // 0x0024 has bits 2 and 5 set; only bit 2 is asked for.
    EXPECT_TRUE(tarvo.getDynPartInfo(0x0024));
    // Byte 5 is 80 for a dynamic partition, where the static requests carry 00.
    EXPECT_EQ(sim.requests(), std::vector<std::string>{"c0 a2 04 01 10 80 02 00 00"});
    // The dynamic partition goes to row 0, with the same mask rule as static ones: bit 2 gives
    // 0x0400.
    EXPECT_EQ(tarvoPartInfo[0].mask, 0x0400);
    EXPECT_EQ(tarvoPartInfo[0].present, 1);

    // A failed answer leaves row 0 as it was and is still true.
    tarvoPartInfo[0].mask = 0;
    // The row is blanked by hand, so that anything written after the failed answer would show.
    tarvoPartInfo[0].present = 0;
    EXPECT_TRUE(tarvo.getDynPartInfo(0x0001));  // no dynamic partition at bit 0
    EXPECT_EQ(tarvoPartInfo[0].mask, 0);
    EXPECT_EQ(tarvoPartInfo[0].present, 0);
}

TEST(KavlPartitionQuery, AFailedIndexRequestKeepsTheBitmaps)
{
    KavlSim sim("kavl-part-indexfail");
    sim.partitions({"type=static bit=1 label=TRV022", "type=dynamic bit=0 label=SECUPD chunks=1"});
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.BeginTarvoSession(1200));
    EXPECT_EQ(tarvo.getPartIndexInfo(), 0x0002);
    // From here the controller answers the index request with a failure code. Both queries then
    // return the bitmaps kept in the session record, and the error code stays OK, so neither
    // result tells a kept bitmap from a fresh one.
    sim.knob("cc.a2.03", "1");
    EXPECT_EQ(tarvo.getPartIndexInfo(), 0x0002);
    EXPECT_EQ(tarvo.getDynPartIndexInfo(), 0x0001);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_OK_CODE);
}

TEST(KavlPartitionQuery, EveryQueryNeedsASession)
{
    KavlSim sim("kavl-part-nosession");
    sim.debugMarker();
    secureTarvo tarvo;
    // Removes the constructor's type request, so the empty log at the end proves that the queries
    // themselves send nothing.
    sim.clearControllerLog();
    EXPECT_EQ(tarvo.getPartIndexInfo(), 0);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    // The stored code is reset between the calls, so each query has to set the error itself and
    // cannot pass on its predecessor's.
    tarvo.storeErr(0);
    EXPECT_EQ(tarvo.getDynPartIndexInfo(), 0);
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    tarvo.storeErr(0);
    EXPECT_FALSE(tarvo.getPartInfo(0x0001));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    tarvo.storeErr(0);
    EXPECT_FALSE(tarvo.getDynPartInfo(0x0001));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOTARVOSESS);
    EXPECT_TRUE(sim.requests().empty());
    std::vector<std::string> texts = sim.debugTexts();
    // One line for each of the four queries.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "TARVO session not started"), 4);
}
