// End-to-end runs of the first-generation external enclosure family against
// the simulated storage library: inventory of the modules, and updates by
// String Out pieces with the reset after them, compared with golden documents.
#include "E2ESandbox.h"
#include "EnclosureImageBuilder.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each test writes a scenario of one controller and its enclosures into its own sandbox, runs the
// program on it, and compares the exit code and printed report with a golden document. The report
// alone can't show how the result was reached, so most tests then search the sandbox's log of
// library calls for the commands sent, their order and their number. An update sends the image in
// pieces to one module after the other, and a single reset follows once they have gone through.
// Simulated state outlives a run, so a later inventory in the same sandbox sees the flashed
// versions.
const char* const RAID_CONTROLLER =
    "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0080\" vendor=0x1000 device=0x0060 "
    "subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n";

// One enclosure at device 40.
std::string server(const std::string& product, const std::string& emm0, const std::string& emm1,
                   const std::string& extra = "", const std::string& keys = "")
{
    return std::string(RAID_CONTROLLER) + "device gen=0 ctrl=0 id=40 type=13 vendor=\"TEMVAR\" product=\"" + product
        + "\" enclosure=emm emm0=\"" + emm0 + "\" emm1=\"" + emm1 + "\"" + keys + "\n" + extra;
}

std::vector<unsigned char> image()
{
    // The payload of 600 bytes makes a file of 628, long enough for two full pieces and a shorter
    // last one. The revision is above the 1.05 that the modules start with.
    EnclosureImageLayout layout;
    layout.revision = "1.06";
    layout.payloadSize = 600;
    return buildEnclosureImage(layout);
}

}  // namespace

TEST(FerrowE2E, InventoryOfModules)
{
    E2ESandbox sim("e2e-ferrow-inventory");
    sim.scenario(std::string(RAID_CONTROLLER)
                 // "0.00" is no module of this family.
                 + "device gen=0 ctrl=0 id=40 type=13 vendor=\"TEMVAR\" product=\"JX7000\" enclosure=emm emm0=\"0.00\" emm1=\"1.05\"\n"
                   "device gen=0 ctrl=0 id=41 type=13 vendor=\"TEMVAR\" product=\"JX7120\" enclosure=emm emm0=\"\" emm1=\"1.05\"\n"
                   // Its page 4 fails twice, then answers.
                   "device gen=0 ctrl=0 id=42 type=13 vendor=\"TEMVAR\" product=\"JX7020\" enclosure=emm emm0=\"1.05\" emm1=\"1.05\"\n"
                   "fault gen=0 cmd=6,0 dev=42 op=0x1c times=2 word=0x800C\n"
                   // Its page 4 never answers: no module, no record.
                   "device gen=0 ctrl=0 id=43 type=13 vendor=\"TEMVAR\" product=\"JX7120\" enclosure=emm emm0=\"1.05\" emm1=\"1.05\"\n"
                   "fault gen=0 cmd=6,0 dev=43 op=0x1c times=0 status=2 key=0x5 asc=0x24 ascq=0\n");
    ProcessResult r = sim.run({"-i"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-ferrow-inventory.xml"), r.out);
    // Both devices show three requests for page 4, for different reasons: device 42 answers the
    // third after two failures, while device 43 fails without end and is given up after the third.
    EXPECT_EQ(3u, sim.countCalls("target=42", "cdb=1c0104"));
    EXPECT_EQ(3u, sim.countCalls("target=43", "cdb=1c0104"));
}

TEST(FerrowE2E, UpdateBothModulesAsksForAReboot)
{
    E2ESandbox sim("e2e-ferrow-update");
    sim.scenario(server("JX7120", "1.05", "1.05"));
    sim.image("images/JX71_106.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-ferrow-update.xml"), r.out);
    // 628 bytes: three pieces per module, 265, 265 and 125 bytes of page.
    const std::vector<std::string> pieces = sim.calls(" cdb=1d10");
    // This has to be an ASSERT, since the loops below index up to pieces[6] and would read past
    // the end of a shorter list.
    ASSERT_EQ(7u, pieces.size());
    // Bytes 3 and 4 of the CDB hold the page length: 0x0109 is 265 and 0x007d is 125. The buffer
    // length is that rounded up to a multiple of four, giving 268 and 128. The three pages total
    // 655 bytes for a 628-byte image, so each spends 9 bytes on its header and carries 256, 256
    // and 116 bytes of image.
    for (int i : {0, 1, 3, 4})
        EXPECT_NE(std::string::npos, pieces[i].find("cdb=1d1000010900 len=268 ")) << pieces[i];
    for (int i : {2, 5})
        EXPECT_NE(std::string::npos, pieces[i].find("cdb=1d1000007d00 len=128 ")) << pieces[i];
    for (int i : {0, 1, 2})
        EXPECT_NE(std::string::npos, pieces[i].find("note=piece=emm0 type=0x01")) << pieces[i];
    for (int i : {3, 4, 5})
        EXPECT_NE(std::string::npos, pieces[i].find("note=piece=emm1 type=0x32")) << pieces[i];
    // The reset is a page of 5 bytes in a buffer of 8. It comes once, after both modules have
    // their pieces, and activates both.
    EXPECT_NE(std::string::npos, pieces[6].find("cdb=1d1000000500 len=8 ")) << pieces[6];
    EXPECT_NE(std::string::npos, pieces[6].find("note=reset flashed=emm0:1.06 flashed=emm1:1.06")) << pieces[6];
    // The braces make a list holding the single value 1, so exactly one sleep of one second is
    // expected in the whole run.
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps()) << "the reset waits on processor time, not by sleeping";

    ProcessResult next = sim.run({"-i"});
    EXPECT_EQ(E2ESandbox::golden("e2e-ferrow-inventory-after-update.xml"), next.out);
}

TEST(FerrowE2E, LoneSecondModuleTakesTypeOne)
{
    E2ESandbox sim("e2e-ferrow-lone");
    sim.scenario(server("JX7120", "", "1.05"));
    sim.image("images/JX71_106.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-ferrow-lone-emm1.xml"), r.out);
    // The simulated enclosure gives type 1 to its first present module, EMM-1
    // here, and would refuse 0x32 with a single module.
    EXPECT_EQ(3u, sim.calls("note=piece=emm1 type=0x01").size());
    EXPECT_EQ(1u, sim.calls("note=reset flashed=emm1:1.06").size());
    EXPECT_EQ(4u, sim.calls(" cdb=1d10").size());
}

TEST(FerrowE2E, ImageOfTheOtherModelIsSkippedSilently)
{
    E2ESandbox sim("e2e-ferrow-misfit");
    sim.scenario(server("JX7000", "1.05", "1.05"));
    sim.image("images/JX71_106.bin", image());
    // Even with -f the image isn't sent to a model it doesn't fit, and the run still counts as a
    // success.
    ProcessResult r = sim.run({"-u", "-s", "images", "-f"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-ferrow-misfit.xml"), r.out);
    EXPECT_TRUE(sim.calls(" cdb=1d10").empty()) << "nothing is sent";
}

TEST(FerrowE2E, FirstModuleRefusedBySenseSecondStillFlashed)
{
    E2ESandbox sim("e2e-ferrow-refused");
    // The fault has no times key and hits just one command, so EMM-1's pieces get through. The
    // sense line supplies the data for the REQUEST SENSE that follows the refusal.
    sim.scenario(server("JX7120", "1.05", "1.05",
                        "fault gen=0 cmd=6,0 dev=40 op=0x1d status=2 key=0x5 asc=0x26 ascq=0\n"
                        "sense gen=0 ctrl=0 dev=40 key=0x5 asc=0x26 ascq=0x00\n"));
    sim.image("images/JX71_106.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-ferrow-emm0-refused.xml"), r.out);
    const std::vector<std::string> sent = sim.calls(" cdb=1d10");
    ASSERT_EQ(4u, sent.size()) << "one refused piece, then EMM-1's three; no reset";
    EXPECT_NE(std::string::npos, sent[0].find("note=fault"));
    // A length of 8 marks the reset page. The space after it keeps longer lengths that begin with
    // 8 from matching.
    EXPECT_EQ(0u, sim.countCalls(" cdb=1d10", "len=8 "));
    EXPECT_EQ(1u, sim.calls(" cdb=030000001200").size()) << "one REQUEST SENSE after the refused piece";
}

TEST(FerrowE2E, EnclosureNeverReadyAfterTheReset)
{
    E2ESandbox sim("e2e-ferrow-never-ready");
    sim.scenario(server("JX7120", "1.05", "1.05",
                        "fault gen=0 cmd=6,0 dev=40 op=0x00 times=0 status=2 key=0x2 asc=0x04 ascq=0x01\n"));
    sim.image("images/JX71_106.bin", image());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(E2ESandbox::golden("e2e-ferrow-never-ready.xml"), r.out);
    // The all-zero CDB is TEST UNIT READY. With times=0 the fault never wears off, so the count
    // shows that the wait is bounded: after 301 attempts the run gives up and exits with 2.
    EXPECT_EQ(301u, sim.calls(" cdb=000000000000").size());
}

TEST(FerrowE2E, ResetWaitsWhileTheModulesRestart)
{
    // The modules answer TEST UNIT READY not ready for resetpolls polls after
    // the reset page; the engine polls on until they answer, or gives up
    // after 301 polls.
    struct Case {
        const char* polls;
        const char* golden;
        int exitCode;
        std::size_t testUnitReadies;
        std::size_t notReady;
    } cases[] = {
        {"2", "e2e-ferrow-update.xml", 0, 3, 2},
        {"1000", "e2e-ferrow-never-ready.xml", 2, 301, 301},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polls);
        E2ESandbox sim(std::string("e2e-ferrow-resetpolls-") + c.polls);
        sim.scenario(server("JX7120", "1.05", "1.05", "", std::string(" resetpolls=") + c.polls));
        sim.image("images/JX71_106.bin", image());
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(E2ESandbox::golden(c.golden), r.out);
        EXPECT_EQ(1u, sim.calls("note=reset flashed=emm0:1.06 flashed=emm1:1.06").size());
        EXPECT_EQ(c.testUnitReadies, sim.calls(" cdb=000000000000").size());
        EXPECT_EQ(c.notReady, sim.calls("note=restarting").size());
    }
}
