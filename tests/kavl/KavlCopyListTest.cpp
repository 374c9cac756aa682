// The copy transaction and its operation list: order numbers, the checks and
// their order, what each mode records, duplicates.
#include "KavlSim.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the order numbers in list order, so one comparison with a vector checks both how many
// entries there are and how they are numbered.
std::vector<uint32_t> orders(const secureTarvo& tarvo)
{
    std::vector<uint32_t> found;
    for (const cfgEntry& entry : tarvo.cfgEntries())
        found.push_back(entry.order);
    return found;
}

}  // namespace

TEST(KavlCopyList, StartTwiceIsRefusedAndKeepsTheList)
{
    KavlSim sim("kavl-start-twice");
    sim.debugMarker();
    std::ofstream("a.bin") << "abc";
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.StartCopyFile());
    ASSERT_TRUE(tarvo.AddFile("a.bin", "trv022/1/current/a.bin", filecopy));
    EXPECT_FALSE(tarvo.StartCopyFile());
    // The error code is read right after the refused call and before the next AddFile, so it
    // belongs to the second StartCopyFile.
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_EWRONGORDER);
    EXPECT_EQ(sim.debugTexts().back(), "l_state != 0");
    ASSERT_EQ(tarvo.cfgEntries().size(), 1u);
    // The numbering went on where it was.
    ASSERT_TRUE(tarvo.AddFile("", "trv022/1/x", dirmake));
    // A 2 here shows that the refused start neither emptied the list nor reset the counter; a
    // reset would have given 1 again.
    EXPECT_EQ(orders(tarvo), (std::vector<uint32_t>{1, 2}));
    // Closing twice is harmless; a new transaction starts empty at 1.
    EXPECT_TRUE(tarvo.EndCopyFile());
    EXPECT_TRUE(tarvo.EndCopyFile());
    // Closing leaves the entries readable. It is the next successful StartCopyFile that clears
    // them.
    EXPECT_EQ(tarvo.cfgEntries().size(), 2u);
    ASSERT_TRUE(tarvo.StartCopyFile());
    EXPECT_TRUE(tarvo.cfgEntries().empty());
    ASSERT_TRUE(tarvo.AddFile("", "trv022/1/x", dirmake));
    EXPECT_EQ(orders(tarvo), (std::vector<uint32_t>{1}));
}

// Six AddFile calls leave three entries numbered 1, 2, 3. The missing file returns false with an
// error code, while the two duplicates return true without adding anything, so a true result does
// not prove that the list grew.
TEST(KavlCopyList, RejectedAndDuplicateCallsTakeNoNumber)
{
    KavlSim sim("kavl-orders");
    std::ofstream("a.bin") << "first image";
    std::ofstream("b.bin") << "second";
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.StartCopyFile());
    ASSERT_TRUE(tarvo.AddFile("a.bin", "trv022/77/current/a.bin", filecopy));
    EXPECT_FALSE(tarvo.AddFile("missing.bin", "trv022/77/current/missing.bin", filecopy));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_SRCFILEMISSING);
    EXPECT_TRUE(tarvo.AddFile("a.bin", "trv022/77/current/a.bin", filecopy));   // duplicate
    ASSERT_TRUE(tarvo.AddFile("", "trv022/77/current", dirmake));
    EXPECT_TRUE(tarvo.AddFile("", "trv022/77/current", dirmake));               // duplicate
    ASSERT_TRUE(tarvo.AddFile("b.bin", "trv022/77/current/b.bin", filecopy));
    EXPECT_EQ(orders(tarvo), (std::vector<uint32_t>{1, 2, 3}));

    // The reference points into the list, so it is taken after the last AddFile call; a later
    // addition could move the entries.
    const cfgEntry& copy = tarvo.cfgEntries()[0];
    md5wrapper md5;
    EXPECT_EQ(copy.mode, 1u);
    EXPECT_EQ(copy.hashAlgorithm, 1u);
    // "first image" is 5 + 1 + 5 = 11 bytes.
    EXPECT_EQ(copy.fileSize, 11u);
    EXPECT_TRUE(S_ISREG(copy.fileMode));
    // The index is the decimal number in the label at the start of the destination: trv022 gives
    // 22.
    EXPECT_EQ(copy.partIndex, 22);
    EXPECT_EQ(copy.hash, md5.getHashFromString("first image"));
    // Offset and split state start at 0 and change only once batches are filled; AddFile sends
    // nothing.
    EXPECT_EQ(copy.copyOffset, 0u);
    EXPECT_EQ(copy.splitState, 0);
}

// The paths are checked before the transaction; the first failing check decides.
TEST(KavlCopyList, PathChecksComeBeforeTheTransactionCheck)
{
    KavlSim sim("kavl-check-order");
    secureTarvo tarvo;
    struct Case {
        const char* source;
        const char* destination;
        exmlMode mode;
        uint8_t code;
    };
    // No transaction is open in this test, so each row would fail anyway and the code shows which
    // check came first. The dirmove row lacks both paths and reports the source. The last three
    // rows pass the path checks, with filedelete and dirmake accepting empty paths, and so reach
    // the transaction check.
    const Case closed[] = {
        {"", "trv022/x", filecopy, KAVL_NOSRCFILE},
        {"", "", dirmove, KAVL_NOSRCFILE},
        {"a", "", filemove, KAVL_NODESTFILE},
        {"a", "", fileappend, KAVL_NODESTFILE},
        {"a", "trv022/x", dircopy, KAVL_ADDORDERERROR},
        {"", "", filedelete, KAVL_ADDORDERERROR},
        {"", "", dirmake, KAVL_ADDORDERERROR},
    };
    for (const Case& c : closed) {
        EXPECT_FALSE(tarvo.AddFile(c.source, c.destination, c.mode)) << c.mode;
        EXPECT_EQ(tarvo.getKAVLError(), c.code) << c.mode;
    }
    // A bool as third argument selects the flag overload, which must report the same three
    // failures in the same order.
    EXPECT_FALSE(tarvo.AddFile("", "trv022/x", true));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NOSRCFILE);
    EXPECT_FALSE(tarvo.AddFile("a", "", true));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_NODESTFILE);
    EXPECT_FALSE(tarvo.AddFile("a", "b", true));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_ADDORDERERROR);
    EXPECT_TRUE(tarvo.cfgEntries().empty());
}

// What each mode records from the arguments it is given.
TEST(KavlCopyList, EachModeRecordsItsOwnPaths)
{
    KavlSim sim("kavl-modes");
    std::ofstream("src.bin") << "payload";
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.StartCopyFile());
    struct Case {
        exmlMode mode;
        const char* source;
        const char* destination;
        // The kept paths are what the entry must hold afterwards; a path the mode does not use is
        // stored empty, whatever was passed.
        const char* keptSource;
        const char* keptDestination;
        uint16_t partIndex;
        bool hashed;
    };
    // All rows go into one transaction and each must add an entry, so a new row must not repeat
    // paths already kept. Both dircopy and jvl_query_dependency can pass a and b because neither
    // keeps them. The dirmove row shows that its index comes from the source: trv021 to trv022
    // gives 21. For fileappend it comes from the destination, and a path without a label gives 0.
    const Case cases[] = {
        {filemove, "trv022/c/current/a", "trv022/c/previous/a", "trv022/c/current/a", "trv022/c/previous/a", 22, false},
        {dirmove, "trv021/c", "trv022/d", "trv021/c", "trv022/d", 21, false},
        {filedelete, "ignored", "trv022/c/previous/a", "", "trv022/c/previous/a", 22, false},
        {dirdelete, "trv022/old", "ignored", "trv022/old", "", 22, false},
        {fileappend, "src.bin", "trv023/log", "src.bin", "trv023/log", 23, true},
        {dirmake, "ignored", "trv022/c/new", "", "trv022/c/new", 22, false},
        {xkwa, "src.bin", "ignored", "src.bin", "", 0, true},
        {filedelete, "", "", "", "", 0, false},
        {dircopy, "a", "b", "", "", 0, false},
        {jvl_query_dependency, "a", "b", "", "", 0, false},
        {dirmake, "", "nolabel/x", "", "nolabel/x", 0, false},
    };
    md5wrapper md5;
    std::size_t at = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(tarvo.AddFile(c.source, c.destination, c.mode)) << c.mode;
        // A duplicate also returns true, so the size is checked before the new entry is indexed.
        ASSERT_EQ(tarvo.cfgEntries().size(), at + 1) << c.mode;
        const cfgEntry& entry = tarvo.cfgEntries()[at++];
        EXPECT_EQ(entry.mode, static_cast<uint32_t>(c.mode));
        EXPECT_EQ(entry.source, c.keptSource) << c.mode;
        EXPECT_EQ(entry.destination, c.keptDestination) << c.mode;
        EXPECT_EQ(entry.partIndex, c.partIndex) << c.mode;
        EXPECT_EQ(entry.hash, c.hashed ? md5.getHashFromString("payload") : "") << c.mode;
        EXPECT_EQ(entry.fileSize, c.hashed ? 7u : 0u) << c.mode;
        // The index was already advanced when the entry was fetched, so it now equals the order
        // number counted from 1.
        EXPECT_EQ(entry.order, at);
    }
    // Both paths are compared as passed with the entries as kept: the empty
    // ones recorded for dircopy make an empty filedelete a duplicate now.
    std::size_t count = tarvo.cfgEntries().size();
    ASSERT_TRUE(tarvo.AddFile("", "", filedelete));
    EXPECT_EQ(tarvo.cfgEntries().size(), count);
    // A filedelete keeps an empty source, so the same call with a source is
    // never a duplicate of itself.
    std::size_t before = tarvo.cfgEntries().size();
    ASSERT_TRUE(tarvo.AddFile("ignored", "trv022/c/previous/a", filedelete));
    EXPECT_EQ(tarvo.cfgEntries().size(), before + 1);
}

// A source that is there but may not be read is queued with its size and
// the digest "-1", not refused as missing.
TEST(KavlCopyList, UnreadableSourceIsQueuedWithMinusOne)
{
    KavlSim sim("kavl-unreadable");
    std::ofstream("locked.bin") << "x";
    sim.host().m_unreadableFiles = {"locked.bin"};
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.StartCopyFile());
    ASSERT_TRUE(tarvo.AddFile("locked.bin", "trv022/1/current/locked.bin", filecopy));
    ASSERT_EQ(tarvo.cfgEntries().size(), 1u);
    EXPECT_EQ(tarvo.cfgEntries()[0].hash, "-1");
    EXPECT_EQ(tarvo.cfgEntries()[0].fileSize, 1u);
}

// The flag overload and the deletion count up before they number, so the
// first of them after opening gets 2; the deletion checks nothing.
TEST(KavlCopyList, FlagOverloadAndDeletionNumberFromTwo)
{
    KavlSim sim("kavl-flag-overload");
    std::ofstream("a.bin") << "a";
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.StartCopyFile());
    ASSERT_TRUE(tarvo.AddFile("a.bin", "22/x/a.bin", false));
    EXPECT_EQ(tarvo.cfgEntries()[0].order, 2u);
    EXPECT_EQ(tarvo.cfgEntries()[0].partIndex, 22);
    EXPECT_EQ(tarvo.cfgEntries()[0].mode, 1u);

    // A second object has its own list and counter, so its numbering is not affected by the
    // AddFile above.
    secureTarvo other;
    ASSERT_TRUE(other.StartCopyFile());
    ASSERT_TRUE(other.DeleteTarvoFile("trv022/x/old"));
    // The same path again adds a second entry, as no duplicate check is made here.
    ASSERT_TRUE(other.DeleteTarvoFile("trv022/x/old"));
    ASSERT_EQ(other.cfgEntries().size(), 2u);
    EXPECT_EQ(other.cfgEntries()[0].order, 2u);
    EXPECT_EQ(other.cfgEntries()[1].order, 3u);
    EXPECT_EQ(other.cfgEntries()[0].partIndex, 22);
    EXPECT_EQ(other.cfgEntries()[0].mode, 5u);
    ASSERT_TRUE(other.EndCopyFile());
    EXPECT_TRUE(other.DeleteTarvoFile(""));   // no transaction needed either
}

// Leading blanks are skipped and reading stops at the first character that is not a digit; with no
// number in front the result is 0. The result has 16 bits, so 70000 becomes 70000 - 65536 = 4464
// and -1 becomes 65535.
TEST(KavlCopyList, GetPartNumReadsALeadingNumber)
{
    struct Case {
        const char* path;
        unsigned short slot;
    };
    const Case cases[] = {
        {"", 0}, {"7", 7}, {"22/x/y", 22}, {"trv022/x", 0}, {"70000/a", 4464}, {"  12abc/x", 12}, {"-1", 65535},
        {"/22", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPartNum(c.path), c.slot) << '"' << c.path << '"';
}

// The recorded size is 32 bits wide: a source of 4 GiB or more is refused
// like a missing one (a sparse file, nothing is read).
TEST(KavlCopyList, SourceOfFourGibibytesIsRefused)
{
    KavlSim sim("kavl-huge-source");
    {
        std::ofstream("huge.bin") << "";
    }
    std::error_code ec;
    std::filesystem::resize_file("huge.bin", 0x100000000ull, ec);
    ASSERT_FALSE(ec) << "the build folder holds no sparse file of 4 GiB: " << ec.message();
    secureTarvo tarvo;
    ASSERT_TRUE(tarvo.StartCopyFile());
    EXPECT_FALSE(tarvo.AddFile("huge.bin", "trv022/1/current/huge.bin", filecopy));
    EXPECT_EQ(tarvo.getKAVLError(), KAVL_SRCFILEMISSING);
    EXPECT_TRUE(tarvo.cfgEntries().empty());
    std::filesystem::remove("huge.bin");
}
