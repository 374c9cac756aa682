// The request documents, byte for byte against documents written by hand:
// the staging manifest for every mode, and the journal request document.
#include "KavlSim.h"
#include "TestProcess.h"
#include "kavl.h"
#include "md5wrapper.h"

#include <fstream>
#include <gtest/gtest.h>

namespace {

const char* const H = "0123456789abcdef0123456789abcdef";
const char* const H2 = "fedcba9876543210fedcba9876543210";
const char* const H3 = "00112233445566778899aabbccddeeff";

std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

cfgEntry entry(uint32_t order, exmlMode mode, const std::string& source, const std::string& destination,
               const std::string& hash = "", uint32_t algorithm = 1)
{
    cfgEntry e;
    e.order = order;
    e.mode = mode;
    e.source = source;
    e.destination = destination;
    e.hash = hash;
    e.hashAlgorithm = algorithm;
    return e;
}

}  // namespace

TEST(KavlManifest, FolderAndPackageManifestBatch)
{
    std::ostringstream out;
    AddCfgHdr(&out);
    ASSERT_TRUE(AddCfgEntry(&out, entry(1, dirmake, "", "trv022/1234/current"), false));
    ASSERT_TRUE(AddCfgEntry(&out, entry(2, filecopy, "package.xml", "trv022/1234/current/package.xml", H), false));
    AddCfgFtr(&out);
    EXPECT_EQ(out.str(), golden("manifest-example.xml"));
}

TEST(KavlManifest, EveryModeKeepsItsOwnLayout)
{
    std::ostringstream out;
    AddCfgHdr(&out);
    const std::pair<cfgEntry, bool> items[] = {
        {entry(3, filemove, "trv022/9/current/a.bin", "trv022/9/previous/a.bin"), false},
        {entry(4, dirmove, "trv022/9/old", "trv022/9/new"), false},
        {entry(5, filedelete, "", "trv022/9/previous/b.bin"), false},
        // A folder to delete is kept in the source.
        {entry(6, dirdelete, "trv022/9/gone", "", "", 0), false},
        {entry(7, dirdelete, "", ""), false},
        // A piece names its own file as the source.
        {entry(8, fileappend, "FileChunk1", "trv022/9/current/big.bin", H2), true},
        // An xkwa file goes by its base name; an algorithm of 2 writes no line.
        {entry(9, xkwa, "/root/tools/run.sh", "", H3, 2), false},
        {entry(10, xkwa, "plain.sh", "", H3), false},
        {entry(11, filecopy, "/img/x.bin", "nolabel", H), false},
        {entry(12, filecopy, "/img/a&b.bin", "trv022/R&D/<v2>/a&b.bin", H), false},
        {entry(13, dirmake, "", "trv022/9/current", "", 2), false},
    };
    for (const auto& item : items)
        ASSERT_TRUE(AddCfgEntry(&out, item.first, item.second)) << item.first.order;
    AddCfgFtr(&out);
    EXPECT_EQ(out.str(), golden("manifest-modes.xml"));
}

TEST(KavlManifest, BatchWithoutElementsAndEmptyRequestListAreFourLines)
{
    std::ostringstream staging;
    AddCfgHdr(&staging);
    AddCfgFtr(&staging);
    EXPECT_EQ(staging.str(), golden("manifest-empty.xml"));
    std::ostringstream request;
    EXPECT_EQ(CreateJVLConfigFile(&request, {}), 1);
    EXPECT_EQ(request.str(), golden("manifest-empty.xml"));
}

TEST(KavlManifest, JournalEntryRequest)
{
    // The entry's own source and hash are not written for mode 10.
    std::ostringstream out;
    EXPECT_EQ(CreateJVLConfigFile(&out, {entry(1, jvl_update_records, "ignored.xml", "", H)}), 1);
    EXPECT_EQ(out.str(), golden("jvl-request-update.xml"));
}

TEST(KavlManifest, JournalRequestModes)
{
    // The client reads package.xml through the simulated host, in its
    // working directory; none there: the dependency digest is "-1".
    KavlSim sim("kavl-jvl-modes");
    std::ostringstream out;
    std::vector<cfgEntry> requests = {
        entry(1, jvl_update_entire_inventory, "inventory&more.xml", "", H, 0),
        entry(2, jvl_query_current_records, "", ""),
        entry(3, jvl_query_history_records, "", "", "", 7),
        entry(4, jvl_query_event_records, "", ""),
        entry(5, jvl_query_dependency, "", ""),
    };
    CreateJVLConfigFile(&out, requests);
    std::string expected = golden("jvl-request-modes.xml");
    EXPECT_EQ(out.str(), expected);

    // With the manifest present its digest stands in the Hash element.
    std::ofstream("package.xml") << "<SoftwareComponent/>\n";
    std::ostringstream withPackage;
    CreateJVLConfigFile(&withPackage, requests);
    md5wrapper md5;
    std::string digest = md5.getHashFromString("<SoftwareComponent/>\n");
    std::size_t at = expected.find("<Hash>-1</Hash>");
    ASSERT_NE(at, std::string::npos);
    expected.replace(at, 15, "<Hash>" + digest + "</Hash>");
    EXPECT_EQ(withPackage.str(), expected);
}
