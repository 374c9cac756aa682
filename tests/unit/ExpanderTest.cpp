// The SAS expander family against the simulated expander: classification of
// the board from its INQUIRY text, the version rule, WRITE BUFFER chunks and
// their retries, and the image checks before the first chunk.
#ifdef SIM_STORELIB_DIR

#include "ExpanderImageBuilder.h"
#include "ImageFiles.h"
#include "SASExpander/SASExpanderZEBDevice.h"
#include "StoreLibSandbox.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using storelibtest::has;
using storelibtest::StoreLibSandbox;

// Drives SASExpanderZEBDevice against a simulated expander behind library 2 and checks how it
// classifies the board, compares versions and sends images. The constructor settles the expander
// type from the INQUIRY data, and that type later decides the image files, the chunk size and the
// buffer id. An update runs in a fixed order: a loader object fills an ImageFiles,
// populateFileVersion takes the version from it, and updateDevice sends the firmware and then the
// pages. Results are read from the sandbox's request log, state file and trace.
const U32 CTRL = 0x02000000;

// The tests open device 9 on CTRL, whose top byte 2 selects the gen=2 library named here. Fault
// lines go in extra and need their own line ends.
std::string server(const std::string& deviceKeys, const std::string& extra = "")
{
    return "controller gen=2 id=0 product=\"SAS2\" package=\"1.0\"\n"
           "device gen=2 ctrl=0 id=9 type=15 vendor=\"TEMVAR\" "
        + deviceKeys + "\n" + extra;
}

// Opcode 3b is WRITE BUFFER. Other requests under the same command, such as a REQUEST SENSE, are
// left out so that the counts mean chunks and retries.
std::vector<std::string> writeBuffers(const StoreLibSandbox& sb)
{
    std::vector<std::string> found;
    for (const std::string& line : sb.calls(2, "6,0"))
        if (has(line, " cdb=3b"))
            found.push_back(line);
    return found;
}

struct ClassCase {
    const char* name;
    std::string keys;
    // 0 is the 3Gb board, 1 Pirra, 2 Orvid, 3 Kelv and 4 unknown. Type 4 goes with status 21, the
    // others with 15.
    int type;
    unsigned status;
    const char* componentId;
    const char* displayName;
    const char* logLine;
};

void PrintTo(const ClassCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExpanderClassification : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ExpanderClassification, FromTheInquiryText)
{
    const ClassCase& c = GetParam();
    StoreLibSandbox sb(std::string("exp-class-") + c.name, {2});
    sb.scenario(server(c.keys));
    {
        ZEBStoreLibTalker talker;
        SASExpanderZEBDevice expander(CTRL, 9, &talker);
        EXPECT_EQ(c.type, expander.getExpanderType());
        EXPECT_EQ(c.status, expander.getUpdateStatus());
        EXPECT_EQ(c.componentId, expander.getVselID());
        EXPECT_EQ(c.displayName, expander.getProductID());
        EXPECT_TRUE(expander.getRebootRequired());
        EXPECT_TRUE(expander.isPowerCycleRebootRequired());
        EXPECT_TRUE(expander.TarvoRoolbackSupported());
    }
    // The trace line names the branch that was taken, which the type alone does not show: type 4
    // is reached for different reasons.
    EXPECT_EQ(1u, sb.count(sb.trace(), c.logLine)) << c.logLine;
}

// 96 bytes of INQUIRY data without a zero byte: the text ends with the area.
std::string fullInquiry()
{
    // Four leading bytes, then bytes 4 to 95. The displayed name begins at byte 16, so the
    // expected text is 12 letters of "SB" and 68 of "A", 80 in all.
    std::string hex = "0d000502";
    for (int i = 4; i < 96; ++i)
        hex += i >= 16 && i < 28 ? std::string(i % 2 ? "42" : "53") : "41";  // "SBSB..." then "AAAA"
    return hex;
}

// VQ40 next to VQ30 makes an Orvid, VQ20 next to VQ30 a Kelv, and VQ30 alone a Pirra. Without SAS2
// the board counts as 3Gb and needs no such token. A board that is not supported shows its own
// text as the name: the product padded to 16 characters, then the revision.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpanderClassification,
    ::testing::Values(
        ClassCase{"Orvid", "product=\"SAS2BP VQ30 VQ40\" revision=\"0A10\"", 2, 15, "21952", "SAS BP Expander",
                  "SASExpanderZEBDevice::Found SAS2 expander for 6GB Orvid"},
        ClassCase{"Kelv", "product=\"SAS2BP VQ20 VQ30\" revision=\"0A10\"", 3, 15, "21952", "SAS BP Expander",
                  "SASExpanderZEBDevice::Found SAS2 expander for 6GB Kelv"},
        ClassCase{"Pirra", "product=\"SAS2 BP VQ30\" revision=\"0A10\"", 1, 15, "22812", "SAS BP Expander",
                  "SASExpanderZEBDevice::Found SAS2 expander for 6GB Pirra"},
        // "BP" only in the revision, before the first zero byte, counts.
        ClassCase{"BpInTheRevision", "product=\"SAS2 VQ30\" revision=\"BP01\"", 1, 15, "22812", "SAS BP Expander",
                  "SASExpanderZEBDevice::Found SAS2 expander for 6GB Pirra"},
        ClassCase{"ThreeGb", "product=\"SAS BP EXP\" revision=\"0001\"", 0, 15, "21335", "SAS BP Expander",
                  "SASExpanderZEBDevice::SASExpanderZEBDevice: Expander type is SAS_EXPANDER_3GB"},
        ClassCase{"NoServerToken", "product=\"SAS2 BP\" revision=\"0001\"", 4, 21, "", "SAS2 BP         0001",
                  "DeviceEnumerator:: Not a supported system for SAS BP Expander"},
        ClassCase{"NoBp", "product=\"SAS2 VQ40\" revision=\"0001\"", 4, 21, "", "SAS2 VQ40       0001",
                  "DeviceEnumerator:: Not a SAS BP Expander"},
        ClassCase{"TextEndsWithTheInquiryArea", "inquiry=" + fullInquiry(), 4, 21, "",
                  "SBSBSBSBSBSBAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",
                  "DeviceEnumerator:: Not a SAS BP Expander"}),
    [](const ::testing::TestParamInfo<ClassCase>& info) { return info.param.name; });

// With no device information there is no text to classify, so the object ends up as an unknown
// type with status 21, and the failure is put in the trace.
TEST(Expander, FailedDeviceInformationIsNotSupported)
{
    StoreLibSandbox sb("exp-pdinfo", {2});
    sb.scenario(server("product=\"SAS2 BP VQ30\"", "fault gen=2 cmd=2,0 word=0x800a\n"));
    {
        ZEBStoreLibTalker talker;
        SASExpanderZEBDevice expander(CTRL, 9, &talker);
        EXPECT_EQ(21u, expander.getUpdateStatus());
        EXPECT_EQ(SAS_EXPANDER_UNKNOWN, expander.getExpanderType());
    }
    EXPECT_EQ(1u, sb.count(sb.trace(), "SL_GET_PD_INFO returns: Invalid Controller"));
    EXPECT_EQ(1u, sb.count(sb.trace(), "Expander type is Unknown"));
}

TEST(Expander, VersionRuleIsPlainByteOrder)
{
    struct Case {
        const char* revision;
        bool outOfDate;
    };
    // Each is compared with the image's "Z.ZZ", and only a smaller one is out of date. "Z100" is
    // decided at the second character, where '1' (0x31) is above '.' (0x2e); "a1b2" at the first,
    // where 'a' (0x61) is above 'Z' (0x5a). An equal version is not out of date.
    const Case cases[] = {{"0A10", true}, {"Z100", false}, {"a1b2", false}, {"Z.ZZ", false}, {"Z.ZY", true}};
    std::string scenario = "controller gen=2 id=0 product=\"SAS2\" package=\"1.0\"\n";
    for (int i = 0; i < 5; ++i)
        scenario += "device gen=2 ctrl=0 id=" + std::to_string(20 + i) + " type=15 product=\"SAS2 BP VQ30\" revision=\""
            + cases[i].revision + "\"\n";
    // A revision that holds a zero byte keeps it: "Z.Z" and NUL sorts before "Z.ZZ".
    scenario += "device gen=2 ctrl=0 id=25 type=15 inquiry=0d000502000000000000000000000000"
                "53415332204250205651333000000000"
                "5a2e5a00\n";
    StoreLibSandbox sb("exp-version", {2});
    sb.scenario(scenario);
    ZEBStoreLibTalker talker;
    sb.box().write("images/vq30_a.fw", "fw");
    // Both files are needed: with the .fw alone getFWImageFiles returns 9 instead of 0.
    sb.box().write("images/vq30_a.bin", "pg");
    ImageFiles files("images");
    // An object without a device, used only to load the images. The expanders in the loop then
    // share the same ImageFiles.
    SASExpanderZEBDevice loader;
    ASSERT_EQ(0, loader.getFWImageFiles(&files));
    for (int i = 0; i < 6; ++i) {
        SASExpanderZEBDevice expander(CTRL, static_cast<unsigned short>(20 + i), &talker);
        ASSERT_EQ(0, expander.populateFileVersion(&files)) << i;
        EXPECT_EQ("Z.ZZ", expander.getImageVersion());
        EXPECT_EQ(15u, expander.getUpdateStatus());
        EXPECT_TRUE(expander.depCheck());
        if (i < 5) {
            EXPECT_EQ(cases[i].outOfDate, expander.isOutOfDate()) << cases[i].revision;
        } else {
            // The explicit length 4 keeps the zero byte; built from the literal alone, the string
            // would end after "Z.Z".
            EXPECT_EQ(std::string("Z.Z\0", 4), expander.getFirmwareVersion());
            EXPECT_TRUE(expander.isOutOfDate());
        }
    }
}

struct ChunkCase {
    const char* name;
    const char* product;
    long size;
    // The CDB reads 3b, mode 02, buffer id, a three-byte offset, a three-byte length and a zero.
    // In "3b020000400000000100" that is buffer 0, offset 0x4000 and length 1.
    std::vector<std::string> cdbs;
};

void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExpanderChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ExpanderChunks, OneWriteBufferPerChunk)
{
    const ChunkCase& c = GetParam();
    StoreLibSandbox sb(std::string("exp-chunks-") + c.name, {2});
    sb.scenario(server(std::string("product=\"") + c.product + "\" revision=\"0A10\""));
    std::vector<unsigned char> image = buildExpanderImage(static_cast<std::size_t>(c.size), 7);
    {
        ZEBStoreLibTalker talker;
        SASExpanderZEBDevice expander(CTRL, 9, &talker);
        // A 3Gb board takes its firmware in buffer 2, the SAS2 boards in buffer 0.
        const unsigned char id = expander.getExpanderType() == SAS_EXPANDER_3GB ? 2 : 0;
        // An empty image is passed as a null pointer with size 0. It counts as success and sends
        // nothing.
        EXPECT_EQ(0, expander.writeBuffer(image.empty() ? nullptr : image.data(), c.size, id));
        EXPECT_EQ(0u, expander.getUpdateStatus());
    }
    std::vector<std::string> calls = writeBuffers(sb);
    ASSERT_EQ(c.cdbs.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_TRUE(has(calls[i], " cdb=" + c.cdbs[i] + " ")) << calls[i];
    if (!calls.empty()) {
        EXPECT_TRUE(has(calls.back(), "dir=1 timeout=60 cdblen=10")) << calls.back();
        // The digest of what the simulator collected must equal that of the image, so a chunk with
        // the right CDB but the wrong data would still fail. The fourth character of the product
        // picks the buffer: '2' in "SAS2 BP VQ30", a space in "SAS BP".
        EXPECT_TRUE(has(sb.box().read("storelibsim-2.state"),
                        "buf." + std::string(c.product[3] == '2' ? "0" : "2") + ".digest=\""
                            + storelibtest::digestOf(image) + "\""));
    }
}

// 16384 bytes fill one SAS2 chunk exactly, and one more byte starts a second at offset 0x4000. A
// 3Gb chunk holds 1,000,000 bytes (0x0f4240), so 1,500,000 leave 500,000 (0x07a120) for the
// second.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpanderChunks,
    ::testing::Values(ChunkCase{"Exactly16KiB", "SAS2 BP VQ30", 16384, {"3b020000000000400000"}},
                      ChunkCase{"OneByteMore", "SAS2 BP VQ30", 16385, {"3b020000000000400000", "3b020000400000000100"}},
                      ChunkCase{"ThreeGbInMillions", "SAS BP", 1500000, {"3b02020000000f424000", "3b02020f424007a12000"}},
                      ChunkCase{"EmptyImage", "SAS2 BP VQ30", 0, {}}),
    [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

struct RetryCase {
    const char* name;
    const char* fault;
    int status;
    // Counts the first try as well, so the limit of three retries shows as 4.
    std::size_t writeBuffers;
    std::size_t sleeps;
    U32 storelibError;
};

void PrintTo(const RetryCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExpanderRetries : public ::testing::TestWithParam<RetryCase> {};

TEST_P(ExpanderRetries, ByTheLibraryResult)
{
    const RetryCase& c = GetParam();
    StoreLibSandbox sb(std::string("exp-retry-") + c.name, {2});
    sb.scenario(server("product=\"SAS2 BP VQ30\" revision=\"0A10\"", c.fault));
    // 100 bytes fit in one chunk, so each further WRITE BUFFER in the log is a retry.
    std::vector<unsigned char> image = buildExpanderImage(100, 3);
    {
        ZEBStoreLibTalker talker;
        SASExpanderZEBDevice expander(CTRL, 9, &talker);
        EXPECT_EQ(c.status, expander.writeBuffer(image.data(), 100, 0));
        EXPECT_EQ(static_cast<unsigned>(c.status), expander.getUpdateStatus());
        EXPECT_EQ(c.storelibError, expander.m_storelibError);
    }
    EXPECT_EQ(c.writeBuffers, writeBuffers(sb).size());
    // Each retry is preceded by a sleep of one second; the vector holds c.sleeps ones, and is
    // empty when nothing is retried.
    EXPECT_EQ(std::vector<unsigned>(c.sleeps, 1u), sb.host().sleeps());
}

// The words 0x8017 and 0x8009 are retried, but end differently when the tries run out: 2 for the
// first, 18 for the second. Word 46 gives 18 at once, and a check condition or another word gives
// 2 at once. Only the check conditions leave a value in m_storelibError.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExpanderRetries,
    ::testing::Values(
        RetryCase{"BusyThreeTimes", "fault gen=2 cmd=6,0 op=0x3b times=3 word=0x8017\n", 0, 4, 3, 0},
        RetryCase{"BusyFourTimes", "fault gen=2 cmd=6,0 op=0x3b times=4 word=0x8017\n", 2, 4, 3, 0},
        RetryCase{"DeviceBusyFourTimes", "fault gen=2 cmd=6,0 op=0x3b times=4 word=0x8009\n", 18, 4, 3, 0},
        RetryCase{"WriteFailedIsNotRetried", "fault gen=2 cmd=6,0 op=0x3b word=46\n", 18, 1, 0, 0},
        RetryCase{"CheckConditionIsNotRetried", "fault gen=2 cmd=6,0 op=0x3b status=2 key=5 asc=0x24\n", 2, 1, 0, 2},
        RetryCase{"CheckConditionOnARetry",
                  "fault gen=2 cmd=6,0 op=0x3b word=0x8017\nfault gen=2 cmd=6,0 op=0x3b nth=2 status=2 key=5\n", 2, 2, 1,
                  2},
        RetryCase{"OtherWordIsNotRetried", "fault gen=2 cmd=6,0 op=0x3b word=0x800c\n", 2, 1, 0, 0}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return info.param.name; });

// All four tries answer 45, yet one REQUEST SENSE is expected for the whole chunk, not one per
// try. Its allocation length, 0x80 in the CDB, is the 128 of len.
TEST(Expander, Result45SendsOneRequestSenseOfItsOwn)
{
    StoreLibSandbox sb("exp-45", {2});
    sb.scenario(server("product=\"SAS2 BP VQ30\" revision=\"0A10\"",
                       "fault gen=2 cmd=6,0 op=0x3b times=4 word=45 key=4 asc=0x44 pending=1\n"));
    std::vector<unsigned char> image = buildExpanderImage(1000, 3);
    {
        ZEBStoreLibTalker talker;
        SASExpanderZEBDevice expander(CTRL, 9, &talker);
        EXPECT_EQ(2, expander.writeBuffer(image.data(), 1000, 0));
    }
    std::vector<std::string> calls = sb.calls(2, "6,0");
    std::size_t senses = 0;
    for (const std::string& line : calls)
        senses += has(line, "size=192 target=9 dir=3 timeout=60 cdblen=6 cdb=030000008000 len=128 ") ? 1 : 0;
    EXPECT_EQ(1u, senses);
    EXPECT_EQ(4u, writeBuffers(sb).size());
    // Its data area was logged once; the result stays 45, so the chunk is retried.
    EXPECT_EQ(1u, sb.count(sb.trace(), "RequestSenseData="));
}

// A sense dump is one line: its label, then every byte by a call of its own,
// each call with its time stamp.
TEST(Expander, SenseDumpsWriteEachByteByItsOwnCall)
{
    struct DumpCase {
        const char* fault;
        const char* label;
        std::size_t bytes;
    };
    const DumpCase cases[] = {
        {"fault gen=2 cmd=6,0 op=0x3b status=2 key=5 asc=0x24\n", "SASExpanderZEBDevice::writeBuffer 1: SenseData=", 32},
        {"fault gen=2 cmd=6,0 op=0x3b word=0x8017\nfault gen=2 cmd=6,0 op=0x3b nth=2 status=2 key=5\n",
         "SASExpanderZEBDevice::writeBuffer 2: SenseData=", 32},
        {"fault gen=2 cmd=6,0 op=0x3b word=45 key=4 asc=0x44 pending=1\n", "RequestSenseData=", 128},
    };
    for (const DumpCase& c : cases) {
        StoreLibSandbox sb("exp-sensedump", {2});
        sb.scenario(server("product=\"SAS2 BP VQ30\" revision=\"0A10\"", c.fault));
        std::vector<unsigned char> image = buildExpanderImage(100, 3);
        {
            ZEBStoreLibTalker talker;
            SASExpanderZEBDevice expander(CTRL, 9, &talker);
            expander.writeBuffer(image.data(), 100, 0);
        }
        std::vector<std::string> dumps;
        for (const std::string& line : splitLines(sb.box().read("debug.log"))) {
            if (has(line, c.label))
                dumps.push_back(line);
        }
        ASSERT_EQ(1u, dumps.size()) << c.label;
        const std::string& line = dumps[0];
        const std::string after = line.substr(line.find(c.label) + std::strlen(c.label));
        EXPECT_EQ(c.bytes, static_cast<std::size_t>(std::count(after.begin(), after.end(), '<'))) << line;
        EXPECT_EQ(c.bytes, static_cast<std::size_t>(std::count(after.begin(), after.end(), ':')) - 2 * c.bytes)
            << line;  // each time stamp holds two colons, each byte one
        EXPECT_EQ(':', line.back()) << line;
    }
}

TEST(Expander, FirmwareFailureLeavesThePagesUnwritten)
{
    StoreLibSandbox sb("exp-fwfail", {2});
    sb.scenario(server("product=\"SAS2 BP VQ20\" revision=\"0A10\"", "fault gen=2 cmd=6,0 op=0x3b nth=2 word=46\n"));
    // 20000 bytes make two chunks, 16384 and 3616, so the fault with nth=2 hits the last piece of
    // the firmware.
    sb.box().write("images/vq20_x.fw", std::string(20000, 'f'));
    sb.box().write("images/vq20_x.bin", std::string(100, 'p'));
    {
        ZEBStoreLibTalker talker;
        ImageFiles files("images");
        SASExpanderZEBDevice loader;
        ASSERT_EQ(0, loader.getFWImageFiles(&files));
        SASExpanderZEBDevice expander(CTRL, 9, &talker);
        ASSERT_EQ(0, expander.populateFileVersion(&files));
        EXPECT_EQ(18, expander.updateDevice(&files));
        EXPECT_EQ(18u, expander.getUpdateStatus());
    }
    std::vector<std::string> calls = writeBuffers(sb);
    // A third WRITE BUFFER would be the pages. The second, at offset 0x4000, is the one that
    // failed, and word 46 is not retried.
    ASSERT_EQ(2u, calls.size());
    EXPECT_TRUE(has(calls[1], "cdb=3b020000400000")) << calls[1];
}

// The offset in the CDB has 24 bits, so the last byte it can reach is 0xFFFFFF and an image may
// have at most 0x1000000 bytes.
TEST(Expander, ImagesPastTheOffsetFieldAreRefusedBeforeAnyChunk)
{
    StoreLibSandbox sb("exp-24bit", {2});
    sb.scenario(server("product=\"SAS BP\" revision=\"0001\""));
    // The firmware fits exactly; the pages are one byte too long.
    sb.box().write("images/sasxfwz.fw", std::string(0x1000000, 'f'));
    sb.box().write("images/mfgpages.bin", std::string(0x1000001, 'p'));
    sb.box().write("exact/sasxfwz.fw", std::string(0x1000000, 'f'));
    sb.box().write("exact/mfgpages.bin", std::string(10, 'p'));
    {
        ZEBStoreLibTalker talker;
        SASExpanderZEBDevice loader;
        ImageFiles tooLong("images");
        ASSERT_EQ(0, loader.getFWImageFiles(&tooLong));
        SASExpanderZEBDevice expander(CTRL, 9, &talker);
        ASSERT_EQ(0, expander.populateFileVersion(&tooLong));
        // Both images are measured before the first chunk goes out. The firmware alone would be
        // acceptable, but sending it and then refusing the pages would leave the expander half
        // updated.
        EXPECT_EQ(2, expander.updateDevice(&tooLong));
        EXPECT_TRUE(writeBuffers(sb).empty());

        ImageFiles exact("exact");
        ASSERT_EQ(0, loader.getFWImageFiles(&exact));
        ASSERT_EQ(0, expander.populateFileVersion(&exact));
        // The same expander object is used again after the refusal, and the second update
        // succeeds.
        EXPECT_EQ(0, expander.updateDevice(&exact));
    }
    std::vector<std::string> calls = writeBuffers(sb);
    // The count covers both updates, so it also confirms that the refused one sent nothing. 16
    // full chunks end at offset 16,000,000 (0xf42400).
    ASSERT_EQ(18u, calls.size());  // 17 chunks of at most 1,000,000 bytes, then the pages
    EXPECT_TRUE(has(calls[16], "cdb=3b0202f424000bdc0000 ")) << calls[16];  // the last 777,216 bytes
    // The pages of a 3Gb board go to buffer 3, with an offset that starts again at 0.
    EXPECT_TRUE(has(calls[17], "cdb=3b020300000000000a00 ")) << calls[17];
}

TEST(Expander, ImageLoadingResults)
{
    StoreLibSandbox sb("exp-load", {2});
    sb.scenario(server("product=\"SAS2 BP VQ20\""));
    sb.box().write("fwonly/vq20_a.fw", "x");
    sb.box().write("none/readme.txt", "x");
    SASExpanderZEBDevice loader;
    // A loader has no device to classify and still starts with 15, the status of a supported
    // board.
    EXPECT_EQ(15u, loader.getUpdateStatus());
    EXPECT_TRUE(loader.getRebootRequired());
    EXPECT_TRUE(loader.TarvoRoolbackSupported());
    ImageFiles fwOnly("fwonly");
    EXPECT_EQ(9, loader.getFWImageFiles(&fwOnly));  // the result of the "vq20_*.bin" load
    // The firmware loaded before the failure stays in the list, so a result of 9 does not mean
    // that the ImageFiles is empty.
    EXPECT_EQ(1, fwOnly.getCount());
    // A directory with no matching file gives the same 9 as one that lacks only the pages, so the
    // result does not tell the two apart.
    ImageFiles none("none");
    EXPECT_EQ(9, loader.getFWImageFiles(&none));
}

}  // namespace

#endif
