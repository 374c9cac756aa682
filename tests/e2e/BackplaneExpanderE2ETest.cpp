// Inventory and updates of the server backplane (with its extra bay) and of a
// SAS expander through saszebie-sim and the simulated storage libraries,
// compared with golden documents.
#include "E2ESandbox.h"
#include "EnclosureImageBuilder.h"
#include "ExpanderImageBuilder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The result is compared with the program's output as one string, so a changed space or attribute
// order fails a test just as a wrong version does.
std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A first-generation adapter with the backplane (device 40) and a 6 Gb
// expander of server VQ30 (device 41) behind it.
std::string server(const std::string& backplaneKeys = "bp=0105 bay=0100", const std::string& extra = "")
{
    // The function ends the backplane's line itself, so backplaneKeys must hold no newline, while
    // extra is appended as it stands and has to bring its own. Leaving out the bay key gives a
    // backplane without the extra bay. The expander's newrev is the revision it reports once an
    // update has been taken.
    return "controller gen=1 id=0 product=\"SAS HBA 6\" package=\"00.25.47.00\" vendor=0x1000 device=0x0058 "
           "subvendor=0x1028 subdevice=0x1f10 bus=7 dev=0 func=0\n"
           "device gen=1 ctrl=0 id=40 type=13 vendor=\"TEMVAR\" product=\"SAS/SATA BP\" revision=\"0105\" "
           "enclosure=backplane "
        + backplaneKeys
        + "\n"
          "device gen=1 ctrl=0 id=41 type=15 vendor=\"TEMVAR\" product=\"SAS2 BP VQ30\" revision=\"0A10\" "
          "newrev=\"0A12\"\n"
        + extra;
}

// The process-clock milliseconds the run's busy waits took.
unsigned long processMs(const E2ESandbox& sim)
{
    // The number starts 14 characters after the match, the length of "process-clock " with its
    // space. A log without that entry gives 0, so a zero result means that no busy wait was
    // recorded. Ordinary sleeps are not in this figure; sim.sleeps() lists those.
    const std::string log = sim.box().read("simhost.log");
    const std::size_t at = log.find("process-clock ");
    return at == std::string::npos ? 0 : std::stoul(log.substr(at + 14));
}

std::vector<std::string> stringOutPages(const E2ESandbox& sim)
{
    std::vector<std::string> pages;
    // 1d is SEND DIAGNOSTIC and 10 its page-format bit, so the filter picks the pages sent to the
    // backplane and leaves out the 1c reads. The order of the calls is kept, which lets the tests
    // check enter, sectors and exit by index.
    for (const std::string& line : sim.calls(" cdb=1d10"))
        pages.push_back(line);
    return pages;
}

// The default of 130 bytes is chosen to end in a short sector: 64 + 64 + 2. The image announces
// 1.06 through revision, while carries sets what the payload itself brings, so a test can make the
// two disagree.
std::vector<unsigned char> backplaneImage(const std::string& carries = "", std::size_t payload = 130)
{
    EnclosureImageLayout layout;
    layout.revision = "1.06";
    layout.payloadSize = payload;
    layout.carries = carries;
    return buildEnclosureImage(layout);
}

}  // namespace

TEST(BackplaneExpanderE2E, InventoryListsBothModulesAndTheExpander)
{
    E2ESandbox sim("e2e-bpx-inventory");
    sim.scenario(server());
    ProcessResult r = sim.run({"-i"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-inventory-backplane-expander.xml"), r.out);
    // This one-second sleep is the baseline of a run and appears in the other tests of this file
    // too. Further entries in the list are waits before a retry.
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps());
    // One page 4 read at construction, nothing sent.
    EXPECT_EQ(1u, sim.calls(" cdb=1c0104008000 ").size());
    EXPECT_TRUE(stringOutPages(sim).empty());
}

TEST(BackplaneExpanderE2E, InventoryLeavesAnAbsentBayOut)
{
    E2ESandbox sim("e2e-bpx-nobay");
    sim.scenario(server("bp=0105"));
    ProcessResult r = sim.run({"-i"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_FALSE(has(r.out, "Wendrel")) << r.out;
    // The backplane must still be listed; otherwise an empty document would also satisfy the check
    // for the missing bay.
    EXPECT_TRUE(has(r.out, "display=\"SAS/SATA Backplane 0:0 Backplane\"")) << r.out;
}

TEST(BackplaneExpanderE2E, ExpanderUpdateWritesBothBuffersAndTheNextRunSeesTheNewRevision)
{
    E2ESandbox sim("e2e-bpx-expander");
    sim.scenario(server());
    // The sizes exercise the chunking: 40000 bytes split into 16384 + 16384 + 7232, while the
    // 0x4000 bytes of the second file fill exactly one chunk and must not cause an empty one after
    // it.
    sim.image("images/vq30_a00.fw", buildExpanderImage(40000, 1));
    sim.image("images/vq30_a00.bin", buildExpanderImage(0x4000, 2));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-expander.xml"), r.out);

    // 3b is WRITE BUFFER and 02 its mode. Then come the buffer number, a 24-bit offset, a 24-bit
    // length and the control byte: the third command has offset 0x008000 and length 0x001c40,
    // which is 7232.
    std::vector<std::string> chunks = sim.calls(" cdb=3b02");
    // A fatal assertion, because the checks below index four elements.
    ASSERT_EQ(4u, chunks.size());
    // Firmware into buffer 0 in chunks of 16 KiB, then the pages into buffer 1.
    const char* cdbs[4] = {"cdb=3b020000000000400000 len=16384", "cdb=3b020000400000400000 len=16384",
                           "cdb=3b0200008000001c4000 len=7232", "cdb=3b020100000000400000 len=16384"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(has(chunks[i], cdbs[i])) << chunks[i];
        EXPECT_TRUE(has(chunks[i], "timeout=60 ")) << chunks[i];
        EXPECT_TRUE(has(chunks[i], "target=41 dir=1 ")) << chunks[i];
    }
    // 16448 is the 16384 bytes of the chunk plus a head of 64 bytes.
    EXPECT_TRUE(has(chunks[0], "size=16448 ")) << "head and chunk: " << chunks[0];
    // The new revision shows up with the last command, the one for buffer 1. Firmware in buffer 0
    // alone does not complete the update.
    EXPECT_TRUE(has(chunks[3], "revision=0A12")) << chunks[3];
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps());

    // The second run uses the same sandbox, where the simulated devices keep what the first run
    // did to them.
    ProcessResult next = sim.run({"-i"});
    EXPECT_EQ(0, next.exitCode);
    // The backplane was left alone; the expander reports its new revision.
    EXPECT_TRUE(has(next.out, "version=\"0A12\" display=\"SAS BP Expander Firmware\"")) << next.out;
    EXPECT_TRUE(has(next.out, "version=\"1.05\" display=\"SAS/SATA Backplane 0:0 Backplane Firmware\"")) << next.out;
}

// One way for the expander to refuse WRITE BUFFER, with the outcome expected of the run. The field
// chunks counts commands sent, refused tries included. The field sleeps starts with the baseline
// second, followed by one second for each retry.
struct BusyCase {
    const char* name;
    const char* fault;
    int exitCode;
    const char* goldenFile;
    std::size_t chunks;
    std::vector<unsigned> sleeps;
};

// The parameter carries all differences between the cases; the fixture itself holds no state.
class ExpanderBusyE2E : public ::testing::TestWithParam<BusyCase> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BusyCase. Without it a failure message would show the bytes of the struct instead of the case
// name.
void PrintTo(const BusyCase& c, std::ostream* os)
{
    *os << c.name;
}

TEST_P(ExpanderBusyE2E, RetriesThenSucceedsOrFails)
{
    const BusyCase& c = GetParam();
    E2ESandbox sim(std::string("e2e-bpx-busy-") + c.name);
    sim.scenario(server("bp=0105 bay=0100", c.fault));
    // Both files fit into one chunk each, so the number of WRITE BUFFER commands is the number of
    // tries and not a matter of size.
    sim.image("images/vq30_a00.fw", buildExpanderImage(100, 1));
    sim.image("images/vq30_a00.bin", buildExpanderImage(50, 2));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(c.exitCode, r.exitCode);
    EXPECT_EQ(golden(c.goldenFile), r.out);
    // BusyTwice and BusyAlways both give 4 here: three tries for the firmware plus one for the
    // pages, against four tries for the firmware alone. The exit code, the document and the sleeps
    // tell them apart.
    EXPECT_EQ(c.chunks, sim.calls(" cdb=3b02").size());
    EXPECT_EQ(c.sleeps, sim.sleeps());
}

// times=0 makes a fault permanent. The CHECK CONDITION case therefore shows that such an answer is
// not retried: one command and no extra sleep, although the fault would have met further tries.
// The generated names must stay alphanumeric, as GoogleTest demands of parameter names.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpanderBusyE2E,
    ::testing::Values(
        // Busy twice, then taken: the firmware after three tries, then the pages.
        BusyCase{"BusyTwice", "fault gen=1 cmd=6,0 dev=41 op=0x3b times=2 word=0x8017\n", 0, "e2e-update-expander.xml",
                 4, {1, 1, 1}},
        // Busy on all four tries: the pages are not written.
        BusyCase{"BusyAlways", "fault gen=1 cmd=6,0 dev=41 op=0x3b times=4 word=0x8017\n", 2,
                 "e2e-update-expander-invalid.xml", 4, {1, 1, 1, 1}},
        BusyCase{"CheckConditionAlways", "fault gen=1 cmd=6,0 dev=41 op=0x3b times=0 status=2 key=3 asc=0x0c\n", 2,
                 "e2e-update-expander-invalid.xml", 1, {1}}),
    [](const ::testing::TestParamInfo<BusyCase>& info) { return info.param.name; });

TEST(BackplaneExpanderE2E, Result45GetsOneRequestSenseThenARetry)
{
    E2ESandbox sim("e2e-bpx-45");
    // The result word is decimal here: 45 appears as rc=0x002d in the call log. The fault has no
    // times key and hits once, so the retry gets through.
    sim.scenario(server("bp=0105 bay=0100",
                        "fault gen=1 cmd=6,0 dev=41 op=0x3b word=45 key=6 asc=0x29 pending=1\n"));
    sim.image("images/vq30_a00.fw", buildExpanderImage(100, 1));
    sim.image("images/vq30_a00.bin", buildExpanderImage(50, 2));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-expander.xml"), r.out);
    std::vector<std::string> calls = sim.calls("target=41 ");
    // Four calls in all: the refused write, REQUEST SENSE, the repeated write and the pages. The
    // exact count also rules out a second REQUEST SENSE.
    ASSERT_EQ(4u, calls.size());
    EXPECT_TRUE(has(calls[0], "cdb=3b02") && has(calls[0], "rc=0x002d")) << calls[0];
    // REQUEST SENSE in the family's own packet: 64 + 128 bytes, direction 3.
    EXPECT_TRUE(has(calls[1], "size=192 target=41 dir=3 timeout=60 cdblen=6 cdb=030000008000 len=128")) << calls[1];
    // The retry repeats the whole firmware chunk from offset 0; 0x64 is its 100 bytes.
    EXPECT_TRUE(has(calls[2], "cdb=3b020000000000006400 len=100")) << calls[2];
    EXPECT_TRUE(has(calls[3], "cdb=3b020100000000003200")) << calls[3];
    EXPECT_EQ((std::vector<unsigned>{1, 1}), sim.sleeps());
}

TEST(BackplaneExpanderE2E, ImagesOfTwoBoardsFailTheDependencyCheck)
{
    E2ESandbox sim("e2e-bpx-twoboards");
    sim.scenario(server());
    // The first pair fits the expander in the scenario, VQ30. The second pair beside it is enough
    // to fail the check, so the matching images are not used either.
    sim.image("images/vq30_a00.fw", buildExpanderImage(100, 1));
    sim.image("images/vq30_a00.bin", buildExpanderImage(50, 2));
    sim.image("images/vq40_a00.fw", buildExpanderImage(100, 3));
    sim.image("images/vq40_a00.bin", buildExpanderImage(50, 4));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    // The record comes from the failed check: the reboot flag is not taken.
    EXPECT_EQ(golden("e2e-update-expander-two-boards.xml"), r.out);
    EXPECT_TRUE(sim.calls(" cdb=3b02").empty());
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps());
}

TEST(BackplaneExpanderE2E, FirmwareWithoutPagesIsNotFound)
{
    E2ESandbox sim("e2e-bpx-nopages");
    sim.scenario(server());
    // The .bin file with the pages is left out on purpose. The firmware must not be sent alone,
    // since the expander would then be left with a half-finished update.
    sim.image("images/vq30_a00.fw", buildExpanderImage(100, 1));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(golden("e2e-update-expander-no-pages.xml"), r.out);
    EXPECT_TRUE(sim.calls(" cdb=3b02").empty());
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps());
}

TEST(BackplaneExpanderE2E, BackplaneUpdateFlashesBayAndBackplaneAndTheNextRunSeesTheNewVersions)
{
    E2ESandbox sim("e2e-bpx-backplane");
    sim.scenario(server());
    sim.image("images/bpflsh.bin", backplaneImage());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-backplane.xml"), r.out);

    std::vector<std::string> pages = stringOutPages(sim);
    // The bay goes first with modules 5 and 6, then the backplane with 2 and 3. Each gets an
    // enter, the 130 payload bytes as 64, 64 and 2, and an exit: five pages per module, ten
    // together.
    const char* notes[] = {"enter module=5", "sector=0 bytes=64", "sector=1 bytes=64", "sector=2 bytes=2",
                           "exit module=6",  "enter module=2",    "sector=0 bytes=64", "sector=1 bytes=64",
                           "sector=2 bytes=2", "exit module=3"};
    ASSERT_EQ(10u, pages.size());
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(has(pages[i], std::string("note=") + notes[i])) << pages[i];
    // The status read after the backplane's flash: the head, then the page.
    std::vector<std::string> reads = sim.calls(" cdb=1c0104");
    // The first of the three is the page read at construction. The other two differ in their
    // allocation length: 4 bytes for the head, then 0x10 bytes for the page.
    ASSERT_EQ(3u, reads.size());
    EXPECT_TRUE(has(reads[1], "cdb=1c0104000400 ")) << reads[1];
    EXPECT_TRUE(has(reads[2], "cdb=1c0104001000 ")) << reads[2];
    // Busy waits only: 5 s after each enter and exit, 1 s for each unit
    // attention a restart left (the bay's before the backplane's enter, the
    // backplane's before the status read).
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps());
    // Four waits of 5 s and two of 1 s make 22000 ms. The upper limit leaves half a second for the
    // rest of the run's processing and would catch one wait too many.
    EXPECT_GE(processMs(sim), 22000u);
    EXPECT_LE(processMs(sim), 22500u);

    ProcessResult next = sim.run({"-i"});
    EXPECT_EQ(0, next.exitCode);
    EXPECT_EQ(golden("e2e-inventory-after-backplane.xml"), next.out);
}

TEST(BackplaneExpanderE2E, BackplaneCrcMismatchSendsNothing)
{
    E2ESandbox sim("e2e-bpx-crc");
    sim.scenario(server());
    std::vector<unsigned char> image = backplaneImage();
    // One bit is flipped after the image was built, so the checksum computed by the builder no
    // longer fits the content.
    image[100] ^= 0x40;
    sim.image("images/bpflsh.bin", image);
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(golden("e2e-update-backplane-crc.xml"), r.out);
    EXPECT_TRUE(stringOutPages(sim).empty());
    // No busy wait means that not even the enter page was tried; the checksum is tested before the
    // device is touched.
    EXPECT_EQ(0u, processMs(sim));
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps());
}

TEST(BackplaneExpanderE2E, RefusedSectorFailsTheModuleWithoutAnExit)
{
    E2ESandbox sim("e2e-bpx-refused");
    // nth=2 counts SEND DIAGNOSTIC commands: the first is the enter, the second the first sector.
    // No bay is configured, because its pages would come first and shift that count.
    sim.scenario(server("bp=0105", "fault gen=1 cmd=6,0 dev=40 op=0x1d nth=2 status=2 key=5 asc=0x26 pending=1\n"));
    sim.image("images/bpflsh.bin", backplaneImage());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(golden("e2e-update-backplane-refused.xml"), r.out);
    std::vector<std::string> pages = stringOutPages(sim);
    // Exactly two pages: after the refusal neither the remaining sectors nor an exit is sent.
    ASSERT_EQ(2u, pages.size());
    EXPECT_TRUE(has(pages[0], "note=enter module=2")) << pages[0];
    EXPECT_TRUE(has(pages[1], "note=fault")) << pages[1];
    // One REQUEST SENSE before and one after the enter, one after the refused sector.
    EXPECT_EQ(3u, sim.calls(" cdb=030000001200 ").size());
    // Only the five seconds after the enter were waited.
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps());
    EXPECT_GE(processMs(sim), 5000u);
    EXPECT_LE(processMs(sim), 5100u);
}

TEST(BackplaneExpanderE2E, VersionThatDidNotChangeIsStatus14)
{
    E2ESandbox sim("e2e-bpx-mismatch");
    sim.scenario(server("bp=0105"));
    // The payload carries 1.05: the backplane keeps reporting its old version.
    sim.image("images/bpflsh.bin", backplaneImage("1.05"));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(golden("e2e-update-backplane-mismatch.xml"), r.out);
    // The flash itself runs to its end with enter, three sectors and exit. The failure comes from
    // the version read afterwards, which is still 1.05 and not the announced 1.06.
    EXPECT_EQ(5u, stringOutPages(sim).size());
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps());
}
