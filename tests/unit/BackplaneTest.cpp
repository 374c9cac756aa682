// The server backplane family against the simulated backplane: module versions
// from page 4, presence, the image checks, and the result words of each
// module's download as module and device statuses.
#ifdef SIM_STORELIB_DIR

#include "EnclosureImageBuilder.h"
#include "ImageFiles.h"
#include "QVSASBP/QVSASBPZEBDevice.h"
#include "StoreLibSandbox.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using storelibtest::has;
using storelibtest::StoreLibSandbox;

// The top byte 1 selects the library that the scenario calls gen=1; the rest is controller id 3,
// as in the lines server() writes.
const U32 CTRL = 0x01000003;

// keys lands on the device line itself, while extra is appended after the line break and must
// therefore consist of whole lines, each with its own newline.
std::string server(const std::string& keys, const std::string& extra = "")
{
    return "controller gen=1 id=3 product=\"SAS\" package=\"1.0\"\n"
           "device gen=1 ctrl=3 id=40 type=13 vendor=\"TEMVAR\" product=\"SAS/SATA BP\" revision=\"0105\" "
           "enclosure=backplane "
        + keys + "\n" + extra;
}

void writeImage(const StoreLibSandbox& sb, const std::string& name, const std::vector<unsigned char>& bytes)
{
    sb.box().write(name, std::string(bytes.begin(), bytes.end()));
}

// The update cases pass a carries that differs from revision to make a module report another
// version after the flash than the image promised.
std::vector<unsigned char> image(const std::string& revision, const std::string& carries = "", std::size_t payload = 64)
{
    EnclosureImageLayout layout;
    layout.revision = revision;
    layout.carries = carries;
    layout.payloadSize = payload;
    return buildEnclosureImage(layout);
}

// Module 0 is the bay and module 1 the backplane, in the versions as in the statuses.
struct VersionCase {
    const char* name;
    const char* keys;
    std::string bay, backplane;
    unsigned bayStatus, backplaneStatus;
};

// GoogleTest finds this overload by argument lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const VersionCase& c, std::ostream* os)
{
    *os << c.name;
}

class BackplaneVersions : public ::testing::TestWithParam<VersionCase> {};

TEST_P(BackplaneVersions, ReadOnceAtConstruction)
{
    const VersionCase& c = GetParam();
    StoreLibSandbox sb(std::string("bp-versions-") + c.name, {1});
    sb.scenario(server(c.keys));
    {
        ZEBStoreLibTalker talker;
        QVSASBPZEBDevice bp(CTRL, 40, 7, &talker);
        EXPECT_EQ("SAS/SATA Backplane 3:7", bp.getDeviceName());
        EXPECT_EQ("11204", bp.getstrVselId());
        EXPECT_EQ(2, bp.getnumberOfSims());
        EXPECT_EQ("Wendrel", bp.getSIM_Names(0));
        EXPECT_EQ("Backplane", bp.getSIM_Names(1));
        EXPECT_EQ(c.bay, bp.getFw_Sim_Initial(0));
        EXPECT_EQ(c.backplane, bp.getFw_Sim_Initial(1));
        EXPECT_EQ(c.bayStatus, bp.getUpdateStatus_Sim(0));
        EXPECT_EQ(c.backplaneStatus, bp.getUpdateStatus_Sim(1));
        // The device stays at 15, not updated, even in the cases where one of its modules is
        // absent with status 7.
        EXPECT_EQ(15u, bp.getUpdateStatus());
        EXPECT_TRUE(bp.TarvoRoolbackSupported());
        EXPECT_FALSE(bp.getRebootRequired());
        EXPECT_EQ(0u, bp.getTPI());
    }
    // One pass-through command covers all the checks above, so the getters answer from what the
    // constructor read. The adapter is gone by now, which completes the log.
    EXPECT_EQ(1u, sb.calls(1, "6,0").size());
}

// Four hex digits become major and minor: 0105 gives 1.05, 0001 gives 0.01 and 1a0b gives 1a.0b. A
// leading zero is dropped from the major part but kept in the minor one. A module without a key
// reads as 0.00 and has status 7.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackplaneVersions,
    ::testing::Values(VersionCase{"BackplaneOnly", "bp=0105", "0.00", "1.05", 7, 15},
                      VersionCase{"HexDigits", "bp=1a0b bay=0210", "2.10", "1a.0b", 15, 15},
                      VersionCase{"BayOnly", "bay=0001", "0.01", "0.00", 15, 7}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// Both modules exist in the scenario, but the failed page read makes them absent. Their version is
// then NONE, unlike the 0.00 of a module that a successful read does not list.
TEST(Backplane, FailedPageReadLeavesNoPresentModule)
{
    StoreLibSandbox sb("bp-pagefail", {1});
    sb.scenario(server("bp=0105 bay=0100", "fault gen=1 cmd=6,0 dev=40 op=0x1c word=0x8009\n"));
    writeImage(sb, "images/bpflsh.bin", image("1.06"));
    ZEBStoreLibTalker talker;
    QVSASBPZEBDevice bp(CTRL, 40, 0, &talker);
    EXPECT_EQ("NONE", bp.getFw_Sim_Initial(0));
    EXPECT_EQ("NONE", bp.getFw_Sim_Initial(1));
    EXPECT_EQ(7u, bp.getUpdateStatus_Sim(0));
    EXPECT_EQ(7u, bp.getUpdateStatus_Sim(1));

    // Not out of date; a forced update flashes nothing and ends with 0.
    ImageFiles files("images");
    // A device built without controller and adapter serves to load the image files into the shared
    // ImageFiles; the device under test then takes its image from there.
    QVSASBPZEBDevice loader;
    ASSERT_EQ(0, loader.getFWImageFiles(&files));
    ASSERT_EQ(0, bp.populateFileVersion(&files));
    EXPECT_TRUE(bp.depCheck());
    EXPECT_FALSE(bp.isOutOfDate());
    EXPECT_EQ(0, bp.updateDevice(&files));
    EXPECT_EQ(0u, bp.getUpdateStatus());
}

TEST(Backplane, ImageVersionAndItsChecks)
{
    StoreLibSandbox sb("bp-image", {1});
    sb.scenario(server("bp=0105 bay=0100"));
    ZEBStoreLibTalker talker;
    QVSASBPZEBDevice bp(CTRL, 40, 0, &talker);

    {
        ImageFiles empty("images");
        // Nothing was loaded into this ImageFiles, so there is no image: 9 is both the return
        // value and the device status.
        EXPECT_EQ(9, bp.populateFileVersion(&empty));
        EXPECT_EQ(9u, bp.getUpdateStatus());
    }
    writeImage(sb, "one/bpflsh.bin", image(" 1.6"));
    {
        ImageFiles files("one");
        QVSASBPZEBDevice loader;
        ASSERT_EQ(0, loader.getFWImageFiles(&files));
        // The same device goes on after its 9: a later call with a usable image succeeds, and
        // depCheck passes.
        EXPECT_EQ(0, bp.populateFileVersion(&files));
        EXPECT_EQ("1.6", bp.getImageVersion());  // trimmed
        EXPECT_TRUE(bp.depCheck());
    }
    // The same name twice (in other capitals): two images, both modules fail.
    writeImage(sb, "two/bpflsh.bin", image("1.06"));
    // This needs a file system that tells capitals apart; otherwise the second write would replace
    // the first file and leave a single image.
    writeImage(sb, "two/BPFLSH.BIN", image("1.06"));
    {
        QVSASBPZEBDevice twice(CTRL, 40, 1, &talker);
        ImageFiles files("two");
        QVSASBPZEBDevice loader;
        ASSERT_EQ(0, loader.getFWImageFiles(&files));
        // Two images are not yet an error here. It is depCheck that refuses them and sets 2 on the
        // device and on both modules.
        EXPECT_EQ(0, twice.populateFileVersion(&files));
        EXPECT_FALSE(twice.depCheck());
        EXPECT_EQ(2u, twice.getUpdateStatus());
        EXPECT_EQ(2u, twice.getUpdateStatus_Sim(0));
        EXPECT_EQ(2u, twice.getUpdateStatus_Sim(1));
    }
}

TEST(Backplane, FileTooShortForItsVersionIsAnInvalidImage)
{
    StoreLibSandbox sb("bp-short", {1});
    sb.scenario(server("bp=0105"));
    // The loader accepts the 15 bytes, as its 0 below shows; the version is looked for in
    // populateFileVersion, which returns 2.
    writeImage(sb, "images/bpflsh.bin", std::vector<unsigned char>(15, '1'));
    ZEBStoreLibTalker talker;
    QVSASBPZEBDevice bp(CTRL, 40, 0, &talker);
    ImageFiles files("images");
    QVSASBPZEBDevice loader;
    ASSERT_EQ(0, loader.getFWImageFiles(&files));
    EXPECT_EQ(2, bp.populateFileVersion(&files));
    EXPECT_EQ(2u, bp.getUpdateStatus());
    EXPECT_EQ(7u, bp.getUpdateStatus_Sim(0));  // absent stays absent
    EXPECT_EQ(2u, bp.getUpdateStatus_Sim(1));
    EXPECT_EQ("", bp.getImageVersion());
}

struct UpdateCase {
    const char* name;
    const char* keys;
    const char* extra;
    const char* revision;
    const char* carries;
    unsigned bayStatus, backplaneStatus, deviceStatus;
    std::size_t stringOutPages;
    const char* failedWord;  // the result word of the first failure, as the trace writes it
};

void PrintTo(const UpdateCase& c, std::ostream* os)
{
    *os << c.name;
}

class BackplaneUpdate : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(BackplaneUpdate, ResultWordsBecomeModuleStatuses)
{
    const UpdateCase& c = GetParam();
    StoreLibSandbox sb(std::string("bp-update-") + c.name, {1});
    sb.scenario(server(c.keys, c.extra));
    writeImage(sb, "images/bpflsh.bin", image(c.revision, c.carries));
    {
        ZEBStoreLibTalker talker;
        QVSASBPZEBDevice bp(CTRL, 40, 0, &talker);
        ImageFiles files("images");
        QVSASBPZEBDevice loader;
        ASSERT_EQ(0, loader.getFWImageFiles(&files));
        ASSERT_EQ(0, bp.populateFileVersion(&files));
        ASSERT_TRUE(bp.depCheck());
        // updateDevice returns the same number that it leaves as the device status.
        EXPECT_EQ(static_cast<int>(c.deviceStatus), bp.updateDevice(&files));
        EXPECT_EQ(c.deviceStatus, bp.getUpdateStatus());
        EXPECT_EQ(c.bayStatus, bp.getUpdateStatus_Sim(0));
        EXPECT_EQ(c.backplaneStatus, bp.getUpdateStatus_Sim(1));
    }
    std::size_t pages = 0;
    // Counts the pages sent to the enclosure by the start of their command block; other
    // pass-through commands, such as the page reads, are not counted.
    for (const std::string& line : sb.calls(1, "6,0"))
        pages += has(line, " cdb=1d10") ? 1 : 0;
    EXPECT_EQ(c.stringOutPages, pages);
    const std::vector<std::string> trace = sb.trace();
    // An empty word demands a trace without any failure. Otherwise the message must appear exactly
    // once, even where both modules fail.
    if (c.failedWord[0] == '\0')
        EXPECT_EQ(0u, sb.count(trace, "Flash Failed. lFlashStatus = "));
    else
        EXPECT_EQ(1u, sb.count(trace, std::string("Flash Failed. lFlashStatus = ") + c.failedWord));
}

// A flashed module takes three pages, so two modules give 6 and one gives 3. With the bay's enter
// refused the count is 1 + 3 = 4: the refused page, then the backplane's three. An absent module
// keeps 7 throughout, and as soon as one module ends with 1, 14 or 15 here the device status is 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackplaneUpdate,
    ::testing::Values(
        UpdateCase{"BothFlashed", "bp=0105 bay=0100", "", "1.06", "", 0, 0, 0, 6, ""},
        UpdateCase{"OnlyTheBackplane", "bp=0105", "", "1.06", "", 7, 0, 0, 3, ""},
        // The bay was flashed but reports another version after the
        // backplane's flash: the bay becomes 14, the backplane keeps 15.
        UpdateCase{"BayVersionDiffers", "bp=0105 bay=0100", "fault gen=1 cmd=6,0 dev=40 op=0x1d nth=3 word=0\n",
                   "1.06", "", 14, 15, 1, 6, "1000008"},
        UpdateCase{"BackplaneVersionDiffers", "bp=0105 bay=0100", "", "1.06", "1.07", 14, 14, 1, 6, "100000c"},
        UpdateCase{"OnlyBackplaneVersionDiffers", "bp=0105", "", "1.06", "1.07", 7, 14, 1, 3, "1000004"},
        // The bay's enter is refused: the bay fails with 1, the backplane is
        // still flashed, and then the bay's old version counts against it
        // only while its status is 0.
        UpdateCase{"BayEnterRefused", "bp=0105 bay=0100", "fault gen=1 cmd=6,0 dev=40 op=0x1d status=2 key=5 asc=0x26\n",
                   "1.06", "", 1, 15, 1, 4, "3000011"}),
    [](const ::testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

}  // namespace

#endif
