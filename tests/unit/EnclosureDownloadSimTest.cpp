// Enclosure firmware download through the adapter to the simulated
// enclosures: the pieces of an external enclosure's modules, the sectors of
// the backplane and its extra bay, the version read-back, the module reset,
// and the busy waits they spend.
#ifdef SIM_STORELIB_DIR

#include "EnclosureFirmware.h"
#include "EnclosureImageBuilder.h"
#include "ImageFiles.h"
#include "StoreLibSandbox.h"
#include "TestDevices.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using storelibtest::has;
using storelibtest::StoreLibSandbox;

// Runs firmware downloads and module resets on one simulated enclosure and checks the pages that
// were sent, the returned word and the time spent waiting. A test writes a scenario into a
// StoreLibSandbox, lets a TestEnclosure work through a ZEBStoreLibTalker, and then reads the
// simulator's request log back. The scenario is in place before the talker is made. Downloads and
// resets each have a table of cases that one test body runs through, and a single further test
// follows a version change across a restart. Waits are measured as processor time, so the cases
// carry lower and upper bounds in milliseconds.
const U32 CTRL = 0x01000000;
// This id has to match id=20 in server() and dev=20 in the fault lines, or the faults would miss
// the enclosure. The top byte of CTRL, 1, selects library 1, which is the gen=1 of the scenarios.
const U16 ENCL = 20;

// The ImageFile takes over the heap copy through the moved pointer, so the vector may be gone
// before the download starts.
std::unique_ptr<ImageFile> imageFile(const std::vector<unsigned char>& bytes)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[bytes.size()]);
    std::memcpy(buffer.get(), bytes.data(), bytes.size());
    return std::unique_ptr<ImageFile>(
        new ImageFile(static_cast<long>(bytes.size()), std::move(buffer), "bpflsh.bin", "images/bpflsh.bin"));
}

std::string server(const std::string& deviceKeys, const std::string& extra)
{
    return "controller gen=1 id=0 product=\"SAS\" package=\"1.0\"\n"
           "device gen=1 ctrl=0 id=20 type=13 vendor=\"TEMVAR\" product=\"SAS/SATA BP\" revision=\"0105\" "
        + deviceKeys + "\n" + extra;
}

const char* const BACKPLANE = "enclosure=backplane bp=0105";
const char* const BACKPLANE_WITH_BAY = "enclosure=backplane bp=0105 bay=0105";
const char* const OLD_BAY = "enclosure=backplane bp=0104 bay=0100";
const char* const EXTERNAL = "enclosure=external";

struct DownloadCase {
    const char* name;
    const char* device;        // keys of the enclosure's scenario line
    const char* extra;         // further scenario lines (faults)
    // Chooses the target. In the rows, 0 and 1 send pieces to module types 1 and 50, 6 writes
    // backplane sectors (enter 2, exit 3) and 5 writes the extra bay (enter 5, exit 6).
    unsigned set;
    std::size_t payload;
    // First sector number for the sector downloads: 0x10 with 130 payload bytes gives sectors 16,
    // 17 and 18 with 64, 64 and 2 bytes.
    std::uint32_t startAddr;
    const char* carries;       // version the payload carries ("" the image's own)
    U32 expected;
    // The String Out pages in order: CDB and transfer length, then the
    // simulator's note for it.
    std::vector<std::string> pages;
    int pageReads;             // RECEIVE DIAGNOSTIC page 4 requests
    // The enter and exit pages each bring a five-second pause: a completed sector download takes
    // at least 10000, one that stops after the enter page 5000, and a refused enter page 0.
    // Version reads and unit attentions come on top.
    unsigned long minMs, maxMs; // processor time the busy waits took
};

// The bar separates the request part from the simulator's note, and the test splits there; neither
// part may contain a bar itself.
std::string piece(const char* cdb, int len, const std::string& note)
{
    return std::string("cdb=") + cdb + " len=" + std::to_string(len) + " |" + note;
}

// Bytes 3 and 4 of the CDB hold the page length. A piece adds 9 bytes to its data: 256 + 9 = 265 =
// 0x0109, and the transfer is rounded up to a multiple of four, 268. The whole file goes out,
// header included, so 600 + 28 = 628 bytes leave 116 for the third piece: 125 = 0x7d, transferred
// as 128. A sector page adds 7 bytes, 64 + 7 = 71 = 0x47, is not rounded, and carries the payload
// without the header.
const DownloadCase kCases[] = {
    {"PiecesOfTheWholeFile", EXTERNAL, "", 0, 600, 0, "", 0,
     {piece("1d1000010900", 268, "piece type=1 offset=0 bytes=256"),
      piece("1d1000010900", 268, "piece type=1 offset=256 bytes=256"),
      piece("1d1000007d00", 128, "piece type=1 offset=512 bytes=116 image-complete revision=1.05")},
     0, 0, 0},
    {"SecondModuleTypeByte", EXTERNAL, "", 1, 600, 0, "", 0,
     {piece("1d1000010900", 268, "piece type=50 offset=0 bytes=256"),
      piece("1d1000010900", 268, "piece type=50 offset=256 bytes=256"),
      piece("1d1000007d00", 128, "piece type=50 offset=512 bytes=116 image-complete")},
     0, 0, 0},
    {"FileOfExactlyTwoPieces", EXTERNAL, "", 0, 512 - 28, 0, "", 0,
     {piece("1d1000010900", 268, "piece type=1 offset=0 bytes=256"),
      piece("1d1000010900", 268, "piece type=1 offset=256 bytes=256 image-complete")},
     0, 0, 0},
    {"SecondPieceRejected", EXTERNAL,
     "fault gen=1 cmd=6,0 dev=20 op=0x1d nth=2 status=2 key=5 asc=0x26 pending=1\n", 0, 600, 0, "", 0x70052600,
     {piece("1d1000010900", 268, "piece type=1 offset=0 bytes=256"), piece("1d1000010900", 268, "fault")}, 0, 0, 0},
    {"BackplaneSectors", BACKPLANE, "", 6, 130, 0x10, "", 0,
     {piece("1d1000000900", 9, "enter module=2"), piece("1d1000004700", 71, "sector=16 bytes=64"),
      piece("1d1000004700", 71, "sector=17 bytes=64"), piece("1d1000000900", 9, "sector=18 bytes=2"),
      piece("1d1000000500", 5, "exit module=3")},
     2, 10000, 12000},
    {"ExtraBaySectorsWithoutVersionCheck", BACKPLANE_WITH_BAY, "", 5, 130, 0x10, "1.06", 0,
     {piece("1d1000000900", 9, "enter module=5"), piece("1d1000004700", 71, "sector=16 bytes=64"),
      piece("1d1000004700", 71, "sector=17 bytes=64"), piece("1d1000000900", 9, "sector=18 bytes=2"),
      piece("1d1000000500", 5, "exit module=6")},
     0, 10000, 11000},
    {"BayDiffersAfterBackplaneFlash", OLD_BAY, "", 6, 64, 0, "1.05", ENC_DL_BAY_VERSION,
     {piece("1d1000000900", 9, "enter module=2"), piece("1d1000004700", 71, "sector=0 bytes=64"),
      piece("1d1000000500", 5, "exit module=3")},
     2, 10000, 12000},
    {"BothDiffer", OLD_BAY, "", 6, 64, 0, "1.07", ENC_DL_BOTH_VERSIONS,
     {piece("1d1000000900", 9, "enter module=2"), piece("1d1000004700", 71, "sector=0 bytes=64"),
      piece("1d1000000500", 5, "exit module=3")},
     2, 10000, 12000},
    // The backplane keeps answering zeros: the head read, then 11 full reads
    // two seconds apart.
    {"BackplaneNeverReportsItsVersion", "enclosure=backplane bp=0105 zeroreads=100", "", 6, 64, 0, "", ENC_DL_BP_VERSION,
     {piece("1d1000000900", 9, "enter module=2"), piece("1d1000004700", 71, "sector=0 bytes=64"),
      piece("1d1000000500", 5, "exit module=3")},
     12, 30000, 32000},
    // The bay reports its version but the backplane's group stays empty: ten
    // full reads, and the bay's version is still compared with the image.
    {"BayReportedWithoutBackplane", "enclosure=backplane bp=0105 bay=0105", "", 6, 64, 0, "0.00", ENC_DL_BP_VERSION,
     {piece("1d1000000900", 9, "enter module=2"), piece("1d1000004700", 71, "sector=0 bytes=64"),
      piece("1d1000000500", 5, "exit module=3")},
     11, 31000, 33000},
    {"RefusedSectorSendsNoExit", BACKPLANE,
     "fault gen=1 cmd=6,0 dev=20 op=0x1d nth=3 status=2 key=5 asc=0x26 ascq=1 pending=1\n", 6, 200, 0, "", 0x70052601,
     {piece("1d1000000900", 9, "enter module=2"), piece("1d1000004700", 71, "sector=0 bytes=64"),
      piece("1d1000004700", 71, "fault")},
     0, 5000, 6000},
    {"EnterRefused", BACKPLANE, "fault gen=1 cmd=6,0 dev=20 op=0x1d status=2 key=5 asc=0x26\n", 5, 64, 0, "",
     ENC_DL_ENTER_FAILED, {piece("1d1000000900", 9, "fault")}, 0, 0, 0},
    {"ExitRefused", BACKPLANE, "fault gen=1 cmd=6,0 dev=20 op=0x1d nth=3 status=2 key=5 asc=0x26\n", 6, 64, 0, "",
     ENC_DL_EXIT_FAILED,
     {piece("1d1000000900", 9, "enter module=2"), piece("1d1000004700", 71, "sector=0 bytes=64"),
      piece("1d1000000500", 5, "fault")},
     0, 5000, 6000},
    // A unit attention before the transfer costs one second per further sense.
    {"UnitAttentionsClearedFirst", BACKPLANE,
     "sense gen=1 ctrl=0 dev=20 key=6 asc=0x29\nsense gen=1 ctrl=0 dev=20 key=6 asc=0x2a ascq=1\n", 5, 64, 0, "", 0,
     {piece("1d1000000900", 9, "enter module=5"), piece("1d1000004700", 71, "sector=0 bytes=64"),
      piece("1d1000000500", 5, "exit module=6")},
     0, 12000, 13000},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the struct's raw bytes, so it has to stay in the namespace of DownloadCase.
void PrintTo(const DownloadCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnclosureDownloadSim : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(EnclosureDownloadSim, SendsThePagesAndAnswers)
{
    const DownloadCase& c = GetParam();
    StoreLibSandbox sb(std::string("encl-dl-") + c.name, {1});
    sb.scenario(server(c.device, c.extra));
    EnclosureImageLayout layout;
    layout.payloadSize = c.payload;
    layout.startAddr = c.startAddr;
    layout.carries = c.carries;
    std::unique_ptr<ImageFile> image = imageFile(buildEnclosureImage(layout));
    {
        // The talker is declared first because the enclosure works through a pointer to it; at the
        // closing brace the enclosure goes first, then the talker.
        ZEBStoreLibTalker talker;
        TestEnclosure enclosure(CTRL, ENCL, 2, &talker);
        EXPECT_EQ(c.expected, enclosure.download(image.get(), c.set));
    }

    std::vector<std::string> pages = sb.calls(1, "6,0");
    std::vector<std::string> stringOut;
    int pageReads = 0;
    for (const std::string& line : pages) {
        // 1d is SEND DIAGNOSTIC, which carries the String Out pages, and 1c0104 asks for page 4.
        // Other requests in the log count for neither.
        if (has(line, " cdb=1d"))
            stringOut.push_back(line);
        if (has(line, " cdb=1c0104"))
            ++pageReads;
    }
    // Has to stop the test on a mismatch, because the loop below indexes stringOut by the expected
    // count.
    ASSERT_EQ(c.pages.size(), stringOut.size()) << sb.box().read("storelibsim.log");
    for (std::size_t i = 0; i < c.pages.size(); ++i) {
        const std::string& want = c.pages[i];
        const std::size_t bar = want.find('|');
        // The part before the bar ends in a space, so an expected len=9 cannot match a longer
        // number that starts with 9.
        EXPECT_TRUE(has(stringOut[i], want.substr(0, bar))) << i << ": " << stringOut[i];
        EXPECT_TRUE(has(stringOut[i], "note=" + want.substr(bar + 1))) << i << ": " << stringOut[i];
    }
    EXPECT_EQ(c.pageReads, pageReads);
    EXPECT_GE(sb.host().processMilliseconds(), c.minMs);
    EXPECT_LE(sb.host().processMilliseconds(), c.maxMs);
    EXPECT_TRUE(sb.host().sleeps().empty()) << "enclosure downloads busy-wait, they never sleep";
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, EnclosureDownloadSim, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DownloadCase>& info) { return info.param.name; });

TEST(EnclosureDownloadSimState, FlashedBackplaneReportsItsNewVersionAfterARestart)
{
    StoreLibSandbox sb("encl-dl-newversion", {1});
    sb.scenario(server("enclosure=backplane bp=0105 zeroreads=2", ""));
    EnclosureImageLayout layout;
    // Differs from the 0105 the backplane starts with; with equal versions the read-back could not
    // tell the new firmware from the old.
    layout.revision = "1.06";
    layout.payloadSize = 64;
    std::unique_ptr<ImageFile> image = imageFile(buildEnclosureImage(layout));
    {
        ZEBStoreLibTalker talker;
        TestEnclosure enclosure(CTRL, ENCL, 2, &talker);
        // Two all-zero reads two seconds apart, then the new version.
        EXPECT_EQ(0u, enclosure.download(image.get(), ENC_DLSET_BACKPLANE));
    }
    std::size_t reads = 0;
    for (const std::string& line : sb.calls(1, "6,0"))
        reads += has(line, " cdb=1c0104") ? 1 : 0;
    // The head read and the first full read see zeros; the second full read,
    // two seconds later, the new version.
    EXPECT_EQ(3u, reads);
    // The state file holds the version without its dot, 1.06 as 0106, and shows that the flash
    // changed the simulated device.
    EXPECT_TRUE(has(sb.box().read("storelibsim-1.state"), "bp=\"0106\""));
    // Two pauses of five seconds, a second for the unit attention the restart
    // left, two seconds between the reads.
    EXPECT_GE(sb.host().processMilliseconds(), 13000u);
    EXPECT_LE(sb.host().processMilliseconds(), 13500u);
}

struct ResetCase {
    const char* name;
    unsigned option;
    const char* polls;
    const char* extra;
    U32 expected;
    // One more than resetpolls when the module comes back: three not-ready answers and a fourth
    // that succeeds. Without waiting there are none, and a module that stays away is given up
    // after 301.
    std::size_t testUnitReadies;
    // One poll costs 4000 in all and each further one adds 1000: four polls give 4000 + 3 * 1000 =
    // 7000, and 301 polls give 304000.
    unsigned long minMs, maxMs;
};

void PrintTo(const ResetCase& c, std::ostream* os)
{
    *os << c.name;
}

class EnclosureResetSim : public ::testing::TestWithParam<ResetCase> {};

TEST_P(EnclosureResetSim, SendsTheResetPageAndPolls)
{
    const ResetCase& c = GetParam();
    StoreLibSandbox sb(std::string("encl-reset-") + c.name, {1});
    sb.scenario(server(std::string(EXTERNAL) + " resetpolls=" + c.polls, c.extra));
    {
        ZEBStoreLibTalker talker;
        TestEnclosure enclosure(CTRL, ENCL, 2, &talker);
        EXPECT_EQ(c.expected, enclosure.resetModules(c.option));
    }
    std::vector<std::string> calls = sb.calls(1, "6,0");
    std::size_t resets = 0, polls = 0;
    for (const std::string& line : calls) {
        // The exit page of a sector download has this same CDB but a transfer length of 5. The
        // reset page is rounded up to 8 like the pieces, so the length is what identifies it.
        if (has(line, " cdb=1d1000000500 len=8 "))
            ++resets;
        // An all-zero CDB is TEST UNIT READY, the request used for polling.
        if (has(line, " cdb=000000000000 "))
            ++polls;
    }
    EXPECT_EQ(1u, resets) << sb.box().read("storelibsim.log");
    EXPECT_EQ(c.testUnitReadies, polls);
    EXPECT_GE(sb.host().processMilliseconds(), c.minMs);
    EXPECT_LE(sb.host().processMilliseconds(), c.maxMs);
}

// The reset word 0x8009 comes back only with option 0. Option 1 returns what the polling found: 0
// once the module is ready, 2 when the polls run out.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnclosureResetSim,
    ::testing::Values(ResetCase{"NoWait", 0, "3", "", 0, 0, 0, 0},
                      ResetCase{"NoWaitAnswersTheResetPage", 0, "0",
                                "fault gen=1 cmd=6,0 dev=20 op=0x1d word=0x8009\n", 0x8009, 0, 0, 0},
                      ResetCase{"WaitsUntilReady", 1, "3", "", 0, 4, 7000, 7500},
                      // The reset page's own answer does not count with option 1.
                      ResetCase{"WaitIgnoresTheResetAnswer", 1, "0",
                                "fault gen=1 cmd=6,0 dev=20 op=0x1d word=0x8009\n", 0, 1, 4000, 4500},
                      ResetCase{"NeverReady", 1, "1000", "", 2, 301, 304000, 308000}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return info.param.name; });

}  // namespace

#endif
