// End-to-end runs of the second-generation external enclosure family against
// the simulated storage library: inventory of the modules, and updates by the
// family's own WRITE BUFFER transfer, compared with golden documents.
#include "E2ESandbox.h"
#include "QuarnImageBuilder.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test describes the enclosure and its faults in a scenario, runs the program in a fresh
// sandbox, and checks the exit code, the report against a golden document, and the logged calls
// and sleeps. An update writes the image in chunks to EMM-0 only; the enclosure then copies it to
// EMM-1 while the program polls, and resets follow. A failed write therefore ends the whole
// update, whereas a copy that never finishes still leads to the resets.
const char* const RAID_CONTROLLER =
    "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0080\" vendor=0x1000 device=0x0060 "
    "subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n";

// One JX7220 at device 32 with both modules at 2.05.
std::string server(const std::string& extra = "", const std::string& keys = "")
{
    // The keys go on the device line itself, directly after a closing quote, so they need a
    // leading space. The extra text starts after the newline and has to be whole scenario lines.
    return std::string(RAID_CONTROLLER)
        + "device gen=0 ctrl=0 id=32 type=13 vendor=\"TEMVAR\" product=\"JX7220\" revision=\"1.05\" enclosure=emm emm0=\"2.05\" "
          "emm1=\"2.05\""
        + keys + "\n" + extra;
}

// The default size is 32868 bytes: two full chunks of 0x4000 and a remainder of 100, so that a
// short last chunk is covered too.
std::vector<unsigned char> image(std::size_t size = 2 * 0x4000 + 100)
{
    QuarnImageLayout layout;
    layout.size = size;
    layout.version = "2.10";
    return buildQuarnImage(layout);
}

// The CDB of every WRITE BUFFER the library saw.
std::vector<std::string> writeBufferCdbs(const E2ESandbox& sim)
{
    // A WRITE BUFFER CDB has ten bytes, hence 20 hex digits, which start after the five characters
    // of " cdb=". The search can't fail, because the lines were selected by that same text.
    std::vector<std::string> cdbs;
    for (const std::string& line : sim.calls(" cdb=3b")) {
        std::size_t at = line.find(" cdb=");
        cdbs.push_back(line.substr(at + 5, 20));
    }
    return cdbs;
}

}  // namespace

TEST(QuarnE2E, InventoryOfModules)
{
    E2ESandbox sim("e2e-quarn-inventory");
    sim.scenario(std::string(RAID_CONTROLLER)
                 // "0.00" is a module of this family; an empty version is none.
                 + "device gen=0 ctrl=0 id=32 type=13 vendor=\"TEMVAR\" product=\"JX7220\" enclosure=emm emm0=\"0.00\" emm1=\"\"\n"
                   "device gen=0 ctrl=0 id=33 type=13 vendor=\"TEMVAR\" product=\"JX7200\" enclosure=emm emm0=\"\" emm1=\"2.05\"\n"
                   // Its page 4 fails twice, then answers.
                   "device gen=0 ctrl=0 id=34 type=13 vendor=\"TEMVAR\" product=\"JX7240\" enclosure=emm emm0=\"2.05\" emm1=\"2.05\"\n"
                   "fault gen=0 cmd=6,0 dev=34 op=0x1c times=2 word=0x800C\n"
                   // Its page 4 never answers.
                   "device gen=0 ctrl=0 id=35 type=13 vendor=\"TEMVAR\" product=\"JX7220\" enclosure=emm emm0=\"2.05\" emm1=\"2.05\"\n"
                   "fault gen=0 cmd=6,0 dev=35 op=0x1c times=0 status=2 key=0x5 asc=0x24 ascq=0\n");
    ProcessResult r = sim.run({"-i"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-quarn-inventory.xml"), r.out);
    // Three requests are the limit for page 4: device 35 is given up after them, and device 34
    // answers just in time on the third.
    EXPECT_EQ(3u, sim.countCalls("target=35", "cdb=1c0104"));
    EXPECT_EQ(3u, sim.countCalls("target=34", "cdb=1c0104"));
}

TEST(QuarnE2E, UpdateBothModulesAndTheNextRunSeesTheVersions)
{
    E2ESandbox sim("e2e-quarn-update");
    sim.scenario(server());
    sim.image("images/JX7220_210.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-quarn-update.xml"), r.out);
    // After the opcode, mode and buffer ID come three bytes of offset and three of length. The
    // offsets run 0, 0x4000, 0x8000 and the last length is 0x64, the remaining 100 bytes. The
    // fourth command carries no data and addresses buffer 0xf2 instead of 0x02.
    const std::vector<std::string> expected = {
        "3b040200000000400000", "3b040200400000400000", "3b040200800000006400", "3b04f200000000000000"};
    EXPECT_EQ(expected, writeBufferCdbs(sim));
    // EMM-0 gets its version by being flashed, EMM-1 by the copy. No write is addressed to EMM-1,
    // which is why the list above holds the image only once.
    EXPECT_EQ(1u, sim.calls("note=reset flashed=emm0:2.10").size());
    EXPECT_EQ(1u, sim.calls("note=reset copied=emm1:2.10").size());
    // The kernel module load, then the copy polls: busy twice, then done.
    EXPECT_EQ((std::vector<unsigned>{1, 1, 1, 1}), sim.sleeps());

    ProcessResult next = sim.run({"-i"});
    EXPECT_EQ(E2ESandbox::golden("e2e-quarn-inventory-after-update.xml"), next.out);
}

TEST(QuarnE2E, EachResetWaitsWhileTheModulesRestart)
{
    E2ESandbox sim("e2e-quarn-resetpolls");
    sim.scenario(server("", " resetpolls=3"));
    sim.image("images/JX7220_210.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-quarn-update.xml"), r.out);
    EXPECT_EQ(2u, sim.calls("note=reset").size());
    // After each of the two resets: three polls not ready, then ready.
    EXPECT_EQ(8u, sim.calls(" cdb=000000000000").size());
    EXPECT_EQ(6u, sim.calls("note=restarting").size());
    EXPECT_EQ(1u, sim.calls("note=reset copied=emm1:2.10").size());
}

TEST(QuarnE2E, FirstModuleRefusedByCheckCondition)
{
    E2ESandbox sim("e2e-quarn-refused");
    sim.scenario(server("fault gen=0 cmd=6,0 dev=32 op=0x3b status=2 key=0x5 asc=0x24 ascq=0\n"));
    sim.image("images/JX7220_210.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-quarn-first-write-refused.xml"), r.out);
    // A check condition isn't retried, unlike the busy status in the next test.
    EXPECT_EQ(1u, writeBufferCdbs(sim).size()) << "nothing more is sent";
    EXPECT_TRUE(sim.calls("note=reset").empty());
}

TEST(QuarnE2E, BusyFourTimesIsRetriedThreeTimes)
{
    E2ESandbox sim("e2e-quarn-busy");
    sim.scenario(server("fault gen=0 cmd=6,0 dev=32 op=0x3b times=4 word=0x8017\n"));
    sim.image("images/JX7220_210.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-quarn-busy.xml"), r.out);
    const std::vector<std::string> cdbs = writeBufferCdbs(sim);
    // Four faults use up the first attempt and its three retries; a fifth write would have got
    // through. The CDBs are identical because the offset doesn't move on until a chunk is
    // accepted.
    EXPECT_EQ(std::vector<std::string>(4, "3b040200000000400000"), cdbs);
    // After the initial second, each retry is preceded by a wait of three seconds.
    EXPECT_EQ((std::vector<unsigned>{1, 3, 3, 3}), sim.sleeps());
}

TEST(QuarnE2E, CopyThatNeverEndsIsPolledSixtyTimesThenReset)
{
    E2ESandbox sim("e2e-quarn-copy-never");
    sim.scenario(server("", " copypolls=never"));
    sim.image("images/JX7220_210.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-quarn-copy-never-done.xml"), r.out);
    // Parentheses make 61 elements of value 1: the initial sleep and one for each of the sixty
    // polls.
    std::vector<unsigned> expected(61, 1);
    EXPECT_EQ(expected, sim.sleeps());
    EXPECT_EQ(2u, sim.calls("note=reset").size()) << "the reset is sent all the same";
    EXPECT_TRUE(sim.calls("copied=").empty());
}

TEST(QuarnE2E, CopyWhosePollsAreAllFaultedNeverFinishes)
{
    // Page 4 reads of the enclosure: the inventory's, the version read-back
    // after the first module, then the copy polls of three tries each, all
    // answered by the fault rule; the read-back after the second module is
    // answered again. A copy that would read done at once (copypolls=0) has
    // not been seen to finish, so the reset copies nothing.
    for (const char* polls : {"0", "2"}) {
        SCOPED_TRACE(polls);
        E2ESandbox sim(std::string("e2e-quarn-copy-faulted-") + polls);
        sim.scenario(server("fault gen=0 cmd=6,0 dev=32 op=0x1c nth=3 times=180 word=0x800C\n",
                            std::string(" copypolls=") + polls));
        sim.image("images/JX7220_210.bin", image());
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ(E2ESandbox::golden("e2e-quarn-copy-never-done.xml"), r.out);
        const std::vector<std::string> reads = sim.calls(" cdb=1c0104");
        ASSERT_EQ(183u, reads.size());
        for (std::size_t i = 2; i < 182; ++i)
            EXPECT_NE(std::string::npos, reads[i].find("note=fault")) << i;
        EXPECT_EQ(std::string::npos, reads[182].find("note=fault"));
        EXPECT_EQ(std::vector<unsigned>(61, 1), sim.sleeps());
        EXPECT_EQ(2u, sim.calls("note=reset").size());
        EXPECT_TRUE(sim.calls("copied=").empty());
    }
}

TEST(QuarnE2E, ImageOverSixteenMebibytesIsRefusedBeforeSending)
{
    E2ESandbox sim("e2e-quarn-too-large");
    sim.scenario(server());
    // One byte over the limit, this image would need a last chunk at offset 0x1000000, which
    // doesn't fit the three offset bytes of the CDB. The refusal holds even with -f.
    sim.image("images/JX7220_210.bin", image(0x1000000 + 1));
    ProcessResult r = sim.run({"-u", "-s", "images", "-f"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-quarn-too-large.xml"), r.out);
    EXPECT_TRUE(writeBufferCdbs(sim).empty());
}
