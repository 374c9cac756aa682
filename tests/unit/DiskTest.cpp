// The disk family against the simulated storage libraries (identity, array
// checks, downloads, patrol read) and against a fake host (the kernel check).
#ifdef SIM_STORELIB_DIR

#include "DebugLog.h"
#include "DiskImageBuilder.h"
#include "FakeHost.h"
#include "ImageFiles.h"
#include "SASHDD/SASHardDriveZEBDevice.h"
#include "StoreLibSandbox.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

using namespace storelibtest;

namespace {

// The text ends with a line feed, so device and fault lines can be appended to it directly. Disks
// behind this controller are constructed with controller id 0 and named with ctrl=0.
const std::string kController =
    "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0091X\" vendor=0x1000 device=0x0060 "
    "subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n";

// A page 0xDC whose bytes 84-91 and 286 are given.
std::string vendorPage(const std::string& id, unsigned char flags)
{
    // 288 is 0x120, the allocation length in the INQUIRY for this page, so index 286 lies inside
    // the buffer. Bytes not set below stay zero.
    std::vector<unsigned char> page(288, 0);
    // Byte 1 of a vital product data page holds the page code.
    page[1] = 0xDC;
    page[3] = 0x1C;
    // An id longer than eight characters is cut, and a shorter one leaves zero bytes behind it:
    // "77" becomes 37 37 followed by six zeros.
    for (std::size_t i = 0; i < id.size() && i < 8; ++i)
        page[84 + i] = static_cast<unsigned char>(id[i]);
    page[286] = flags;
    std::string hex;
    // Two hexadecimal digits and the terminating null. An unsigned char never needs more, as 0xff
    // prints as "ff".
    char digits[3];
    for (unsigned char b : page) {
        std::snprintf(digits, sizeof digits, "%02x", b);
        hex += digits;
    }
    // Two characters per byte, so 576 in all, with no separators: the form in which the scenario
    // takes the value of vpdDC=.
    return hex;
}

// One disk as the scenario describes it, and what the constructor must have made of it. The two
// reads flags tell which source was asked for the id, so a right id taken from the wrong source
// still fails.
struct IdentityCase {
    const char* name;
    std::string device;        // keys of the disk's scenario line
    std::string componentId;
    bool segmented;
    // Compared with "seen exactly once", so a page that is read twice also fails a row that says
    // true.
    bool readsVendorPage;
    bool readsAtaLog;
    std::string traceLine;     // a line the trace must hold ("" none)
    std::string absentLine;    // a line the trace must not hold
};

// Both strings end in a blank so that more keys can be appended. The SAS one names a product; the
// SATA one leaves it out, because there the product decides whether the model table answers.
const std::string kSas = "intf=2 vendor=\"TEMVAR\" product=\"TD300SAS06\" revision=\"SN03\" ";
const std::string kSata = "intf=3 vendor=\"ATA\" revision=\"SN03\" ";

std::vector<IdentityCase> identityCases()
{
    // Serves both ways: the blank id must produce this line, while the disk without page 0xDC
    // keeps "00000" and must not.
    const std::string notSas = "SASHardDriveZEBDevice::setSASDriveID: Not a supported SAS HDD. Using 00000";
    // The explicit length 8 keeps the null inside "AB CD  \0", and the id still comes out as
    // "ABCD" with blanks and null dropped. The SATA rows give compid=999999 beside a model whose
    // table id is 15315, so the result names its source: lower case or one extra letter misses the
    // table and the log page answers.
    return {
        {"sas-without-page-dc", kSas, "00000", false, false, false, "", notSas},
        {"sas-id-with-gaps", kSas + "vpdDC=" + vendorPage(std::string("AB CD  \0", 8), 0x04), "ABCD", true, true,
         false, "SASHardDriveZEBDevice::setSASDriveID: HDD supports segmented download.", notSas},
        {"sas-blank-id", kSas + "vpdDC=" + vendorPage("        ", 0x00), "00000", false, true, false, notSas, ""},
        {"sata-model-table", kSata + "product=\"ST3750330NS\" compid=999999", "15315", false, false, false,
         "SASHardDriveDevice: oVERWROTE VSEL ID: 15315", ""},
        {"sata-model-lower-case", kSata + "product=\"st3750330ns\" compid=999999", "999999", false, false, true, "", ""},
        {"sata-model-longer", kSata + "product=\"ST3750330NSX\" compid=999999 segmented=1", "999999", true, false,
         true, "SASHardDriveZEBDevice::setSATADriveID: HDD supports segmented download.", ""},
        {"sata-blank-log", kSata + "product=\"TD1000SATA\"", "00000", false, false, true,
         "SASHardDriveZEBDevice::setSATADriveID: Not a supported SATA HDD. Using 00000", ""},
    };
}

}  // namespace

TEST(DiskIdentity, ComponentIdAndSegmentedCapability)
{
    for (const IdentityCase& c : identityCases()) {
        // Each case gets a sandbox name of its own, so the logs read below hold the calls of one
        // disk.
        StoreLibSandbox box(std::string("disk-id-") + c.name);
        box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + c.device + "\n");
        {
            // The talker is declared before the disk because the disk holds a pointer to it; the
            // disk is destroyed first. Both are gone before the logs are read.
            ZEBStoreLibTalker talker;
            // The interface argument is derived from the scenario text, so the constructor and the
            // simulated disk agree on SAS (2) or SATA (3).
            SASHardDriveZEBDevice disk(0, 8, c.device.find("intf=2") != std::string::npos ? 2 : 3, &talker);
            EXPECT_EQ(c.componentId, disk.getVselID()) << c.name;
            EXPECT_EQ(c.segmented, disk.isSegmentedDownloadSupported()) << c.name;
            // Not finding an id is no error: the disks that end with "00000" also keep status 15.
            EXPECT_EQ(15u, disk.getUpdateStatus()) << c.name;
        }
        std::vector<std::string> calls = box.calls(0, "6,0");
        // INQUIRY (12) with the vital product data bit set (01), page dc and allocation length
        // 0120, which is 288 bytes.
        EXPECT_EQ(c.readsVendorPage, box.count(calls, " cdb=1201dc012000 ") == 1) << c.name;
        // ATA PASS-THROUGH with 16 bytes (85) carrying READ LOG EXT (2f): one sector of log 0x99.
        EXPECT_EQ(c.readsAtaLog, box.count(calls, " cdb=85090e00000001009900000000002f00 ") == 1) << c.name;
        std::vector<std::string> trace = box.trace();
        if (!c.traceLine.empty()) {
            EXPECT_EQ(1u, box.count(trace, c.traceLine)) << c.name;
        }
        if (!c.absentLine.empty()) {
            EXPECT_EQ(0u, box.count(trace, c.absentLine)) << c.name;
        }
    }
}

TEST(DiskIdentity, AnIdFromTheModelTableIsTracedAsTheDeviceId)
{
    StoreLibSandbox box("disk-id-model-trace");
    // No compid is given here, so 15314 can come from nowhere but the product name.
    box.scenario(kController + "device gen=0 ctrl=0 id=9 type=0 " + kSata + "product=\"ST3500320NS\"\n");
    {
        ZEBStoreLibTalker talker;
        SASHardDriveZEBDevice disk(0, 9, 3, &talker);
        EXPECT_EQ("15314", disk.getVselID());
    }
    std::vector<std::string> trace = box.trace();
    EXPECT_EQ(1u, box.count(trace, "SASHardDriveDevice: oVERWROTE VSEL ID: 15314"));
    EXPECT_EQ(1u, box.count(trace, "The deviceId = 15314"));
    // The short pattern matches any command with operation code 0x85, whatever log it would ask
    // for.
    EXPECT_EQ(0u, box.count(box.calls(0, "6,0"), " cdb=85")) << "no log page read";
}

TEST(DiskIdentity, PageListIsWalkedPastItsLength)
{
    // The list says one page (0x80), but 0xDC stands behind it in the buffer.
    StoreLibSandbox box("disk-id-page-list");
    // Bytes 2 and 3 of the list hold its length, 0001, and the page codes start at byte 4. That
    // makes 80 the one listed page, while dc stands at byte 8, four places further on.
    box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + kSas + "vpd00=0000000180000000dc vpdDC="
                 + vendorPage("77", 0) + "\n");
    ZEBStoreLibTalker talker;
    SASHardDriveZEBDevice disk(0, 8, 2, &talker);
    // Without a compid key the id "77" exists nowhere but in page 0xDC, so getting it shows that
    // the walk went past the length and the page was read.
    EXPECT_EQ("77", disk.getVselID());
}

TEST(DiskIdentity, FailedInquiryLeavesProductAndVersionEmpty)
{
    StoreLibSandbox box("disk-id-no-inquiry");
    // The product is in the model table, where it would give 15315. The fault hits the INQUIRY (op
    // 0x12), the product stays empty, and the lookup has nothing to match. The compid differs from
    // the table's id to make that visible.
    box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + kSata + "product=\"ST3750330NS\" compid=424242\n"
                 + "fault gen=0 cmd=6,0 dev=8 op=0x12 word=0x800C\n");
    ZEBStoreLibTalker talker;
    SASHardDriveZEBDevice disk(0, 8, 3, &talker);
    EXPECT_EQ("", disk.getProductID());
    EXPECT_EQ("", disk.getFirmwareVersion());
    EXPECT_EQ("424242", disk.getVselID()) << "no model matches: the log page answers";
}

TEST(DiskIdentity, UseIdReplacesOnlyThePlaceholder)
{
    StoreLibSandbox box("disk-id-useid");
    // Disk 8 has no page 0xDC and ends with the placeholder "00000"; disk 9 is a listed model and
    // has a real id.
    box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + kSas + "\n" + "device gen=0 ctrl=0 id=9 type=0 "
                 + kSata + "product=\"ST31000340NS\"\n");
    ZEBStoreLibTalker talker;
    SASHardDriveZEBDevice placeholder(0, 8, 2, &talker);
    SASHardDriveZEBDevice listed(0, 9, 3, &talker);
    // An empty id must not replace even the placeholder.
    placeholder.setDeviceID("");
    EXPECT_EQ("00000", placeholder.getVselID());
    placeholder.setDeviceID("31337");
    // The same call that changes the placeholder disk has no effect here, as this disk's id is
    // already known.
    listed.setDeviceID("31337");
    EXPECT_EQ("31337", placeholder.getVselID());
    EXPECT_EQ("15316", listed.getVselID());
}

TEST(DiskIdentity, TheImageLoaderSendsNothing)
{
    StoreLibSandbox box("disk-loader");
    box.scenario(kController);
    {
        ZEBStoreLibTalker talker;
        // This constructor takes no controller or device id: such an object acts for the whole
        // family and stands for no single disk.
        SASHardDriveZEBDevice loader(&talker);
        // A fatal check, because the next line dereferences the list.
        ASSERT_NE(nullptr, loader.getStoppedList());
        EXPECT_TRUE(loader.getStoppedList()->empty() && loader.getDisabledList()->empty());
    }
    // The log is read after loader and talker are destroyed, so it covers construction and
    // destruction alike.
    EXPECT_TRUE(box.simLog().empty());
}

TEST(DiskChecks, AdapterDisksSkipTheRaidOnlyQueries)
{
    StoreLibSandbox box("disk-checks-gen1");
    // The scenario sets copyback, lock, reconstruction and background init all at once. The status
    // returned then tells which of them the check looked at on this generation.
    box.scenario("controller gen=1 id=0 product=\"SAS HBA 6\" package=\"00.25.47.00\"\n"
                 "device gen=1 ctrl=0 id=3 type=0 " + kSas + "compid=12345 copyback=1 locked=1\n"
                 "ld gen=1 ctrl=0 target=0 pds=3 state=3 reconstruct=1 bgi=1\n");
    ZEBStoreLibTalker talker;
    // The top byte of the controller id carries the generation: 0x01000000 is controller 0 of
    // generation 1, matching gen=1 ctrl=0 in the scenario.
    SASHardDriveZEBDevice disk(0x01000000, 3, 2, &talker);
    EXPECT_EQ(27, disk.CheckDrivePreReqs()) << "reconstruction, not copyback, lock or background init";
    EXPECT_EQ(27u, disk.getUpdateStatus());
    // The queries must not even be sent; ignoring their answers would not be enough. The command
    // that does go out, 3,0, must go out once.
    EXPECT_TRUE(box.calls(1, "2,7").empty() && box.calls(1, "2,0").empty() && box.calls(1, "3,8").empty());
    EXPECT_EQ(1u, box.calls(1, "3,0").size());
}

namespace {

// The image facts a disk read, for the tests.
class ImageFactsDisk : public SASHardDriveZEBDevice {
public:
    using SASHardDriveZEBDevice::SASHardDriveZEBDevice;
    // The accessors below open up protected members of the device class, which the driver's
    // interface does not offer.
    int method() const { return m_D_Method; }
    bool online() const { return m_OnlineDownloadEnable; }
    bool stripped() const { return m_StripHeader; }
    const std::string& minimum() const { return m_minPrevVersion; }
    // Overwrites the id without conditions, unlike setDeviceID, which leaves a known id alone.
    void setComponentId(const std::string& id) { m_VselID = id; }
    std::vector<std::pair<std::string, std::string>> listed() const
    {
        std::vector<std::pair<std::string, std::string>> result;
        // A null vector gives an empty list, so a test can check the size before it takes an
        // element.
        if (m_ImageDeviceTypeVector != nullptr)
            for (ImageDevice* d : *m_ImageDeviceTypeVector)
                result.emplace_back(d->getID(), d->getName());
        return result;
    }
};

struct HeaderCase {
    const char* name;
    // Edits a valid image in place. A plain function pointer is enough because the lambdas in the
    // table capture nothing.
    void (*change)(std::vector<unsigned char>&);
    int method;
    bool online;
    bool stripped;
    std::string version;
    std::string minimum;
    std::pair<std::string, std::string> firstEntry;
    unsigned depStatus;   // the status depCheck leaves (15: it passed)
    // Rows that leave this out use the id of the image's default entry, so the id check passes and
    // another field decides the outcome.
    std::string diskId = "12345";
};

void setBytes(std::vector<unsigned char>& b, std::size_t at, const std::string& text)
{
    // Overwrites bytes and never grows the vector; nothing is checked, so at plus the length of
    // text must not exceed the image's size.
    std::copy(text.begin(), text.end(), b.begin() + static_cast<long>(at));
}

}  // namespace

TEST(DiskImage, HeaderFieldsAndTheChecksOnThem)
{
    const std::pair<std::string, std::string> kEntry{"12345", "Temvar TD300SAS06"};
    // The edits show the layout: flags at byte 8, version at 9 to 12, minimum version at 13 to 16,
    // the first entry's id at 64 (8 bytes) and its name at 72 (40 bytes). The disk reports SN03. A
    // minimum of "sn03" passes, although in a plain byte comparison 's' is greater than 'S', so
    // case is ignored there. Ids do respect case: "abcde" does not fit "abcdE" and gives 7.
    const HeaderCase cases[] = {
        {"valid", [](std::vector<unsigned char>&) {}, 1, true, true, "SN04", "", kEntry, 15},
        {"flags-06", [](std::vector<unsigned char>& b) { b[8] = 0x06; }, 2, false, false, "SN04", "", kEntry, 2},
        {"flags-04", [](std::vector<unsigned char>& b) { b[8] = 0x04; }, 99, false, false, "SN04", "", kEntry, 2},
        {"version-with-nul", [](std::vector<unsigned char>& b) { setBytes(b, 9, std::string("AB\0\0", 4)); }, 1, true,
         true, "AB", "", kEntry, 15},
        {"version-with-blanks", [](std::vector<unsigned char>& b) { setBytes(b, 9, "AB  "); }, 1, true, true, "AB", "",
         kEntry, 15},
        {"id-digits-and-blanks", [](std::vector<unsigned char>& b) { setBytes(b, 64, "1234    "); }, 1, true, true,
         "SN04", "", {"1234", "Temvar TD300SAS06"}, 7},
        {"id-other-case", [](std::vector<unsigned char>& b) { setBytes(b, 64, "abcde   "); }, 1, true, true, "SN04",
         "", {"abcde", "Temvar TD300SAS06"}, 7, "abcdE"},
        {"id-same-case", [](std::vector<unsigned char>& b) { setBytes(b, 64, "abcdE   "); }, 1, true, true, "SN04",
         "", {"abcdE", "Temvar TD300SAS06"}, 15, "abcdE"},
        {"name-without-nul", [](std::vector<unsigned char>& b) { setBytes(b, 72, std::string(40, 'N')); }, 1, true,
         true, "SN04", "", {"12345", std::string(40, 'N')}, 15},
        {"minimum-other-case", [](std::vector<unsigned char>& b) { setBytes(b, 13, "sn03"); }, 1, true, true, "SN04",
         "sn03", kEntry, 15},
        {"minimum-above", [](std::vector<unsigned char>& b) { setBytes(b, 13, "sn04"); }, 1, true, true, "SN04",
         "sn04", kEntry, 19},
    };
    for (const HeaderCase& c : cases) {
        StoreLibSandbox box(std::string("disk-image-") + c.name);
        box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + kSas + "compid=12345\n");
        // Built anew in each round, so one row's edit cannot leak into the next.
        std::vector<unsigned char> image = buildDiskImage(DiskImageLayout());
        c.change(image);
        // The temporary stream is closed at the end of this statement, which puts the complete
        // file on disk before the loader looks for it.
        std::ofstream(box.box().file("TD300.fwh"), std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        ZEBStoreLibTalker talker;
        ImageFiles images(box.box().path());
        ASSERT_EQ(0, images.loadImageFile("*.fwh"));
        ImageFactsDisk disk(0, 8, 2, &talker);
        // Has to come before depCheck, which compares this id with the entries of the image.
        disk.setComponentId(c.diskId);
        // Reading the header succeeds for every row, even with the flags that give method 99.
        // Refusing the image is left to depCheck.
        EXPECT_EQ(15, disk.populateFileVersion(&images)) << c.name;
        EXPECT_EQ(c.method, disk.method()) << c.name;
        EXPECT_EQ(c.online, disk.online()) << c.name;
        EXPECT_EQ(c.stripped, disk.stripped()) << c.name;
        EXPECT_EQ(c.version, disk.getImageVersion()) << c.name;
        EXPECT_EQ(c.minimum, disk.minimum()) << c.name;
        // Fatal, because the next line takes the first element.
        ASSERT_EQ(1u, disk.listed().size()) << c.name;
        EXPECT_EQ(c.firstEntry, disk.listed()[0]) << c.name;
        // Must run before the status is compared: until here the status is still the 15 from
        // reading the header.
        EXPECT_EQ(c.depStatus == 15, disk.depCheck()) << c.name;
        EXPECT_EQ(c.depStatus, disk.getUpdateStatus()) << c.name;
    }
}

namespace {

// A disk with the image facts set as if an image had been read.
class PreparedDisk : public SASHardDriveZEBDevice {
public:
    using SASHardDriveZEBDevice::SASHardDriveZEBDevice;
    // Sets the flag directly, so updateDevice can be called without reading a header first.
    void strip(bool on) { m_StripHeader = on; }
};

// Gives a firmware body without its file header, ready to be passed to writeBuffer.
std::vector<unsigned char> payloadOf(std::size_t size)
{
    DiskImageLayout layout;
    layout.flags = 0x09;
    layout.entries.clear();
    // The size must be at least 16, or this unsigned subtraction wraps to a huge body.
    layout.bodySize = size - 16;
    std::vector<unsigned char> image = buildDiskImage(layout);
    // With no entries in the layout the header is just its fixed 64 bytes, and what follows them
    // is the payload.
    return std::vector<unsigned char>(image.begin() + 64, image.end());
}

}  // namespace

TEST(DiskDownload, BusyRetriesAndTheirOutcome)
{
    // Each row scripts faults for WRITE BUFFER (op 0x3b). A fault without times= strikes once,
    // times=0 keeps it active, and nth=2 picks the second matching command.
    struct Case {
        const char* name;
        std::string fault;
        int status;
        // Counts first attempts and retries together. A fault that stays gives 4 sends with 3
        // sleeps: one attempt and three retries, each after a wait. A result that is not retried
        // gives 1 and 0.
        std::size_t sends;
        std::size_t sleeps;
    } cases[] = {
        // Busy once on the first segment: the retry takes it, the second follows.
        {"busy-then-good", "fault gen=0 cmd=6,0 dev=8 op=0x3b word=0x8017\n", 0, 3, 1},
        {"busy-8017-stays", "fault gen=0 cmd=6,0 dev=8 op=0x3b times=0 word=0x8017\n", 2, 4, 3},
        {"result-46", "fault gen=0 cmd=6,0 dev=8 op=0x3b word=46\n", 18, 1, 0},
        // A retry answered with CHECK CONDITION ends the download.
        {"busy-then-check-condition",
         "fault gen=0 cmd=6,0 dev=8 op=0x3b word=0x8009\n"
         "fault gen=0 cmd=6,0 dev=8 op=0x3b nth=2 status=2 key=0x5 asc=0x26 ascq=0\n",
         2, 2, 1},
        {"other-word", "fault gen=0 cmd=6,0 dev=8 op=0x3b word=0x800F\n", 2, 1, 0},
    };
    for (const Case& c : cases) {
        StoreLibSandbox box(std::string("disk-wb-") + c.name);
        box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + kSas + "compid=1 segmented=1\n" + c.fault);
        // 0x8001 is 32769, one byte more than 32 KiB, so a segmented download needs two segments.
        // That is why one busy answer leads to 3 sends and not 2.
        std::vector<unsigned char> payload = payloadOf(0x8001);
        {
            ZEBStoreLibTalker talker;
            SASHardDriveZEBDevice disk(0, 8, 2, &talker);
            EXPECT_EQ(c.status, disk.writeBuffer(payload.data(), static_cast<long>(payload.size()), true)) << c.name;
            // The code returned and the status kept for the report must agree.
            EXPECT_EQ(static_cast<unsigned>(c.status), disk.getUpdateStatus()) << c.name;
        }
        EXPECT_EQ(c.sends, box.count(box.calls(0, "6,0"), " cdb=3b")) << c.name;
        // The waits are recorded by the sandbox's host and not really slept, so the retry rows
        // take no extra time.
        EXPECT_EQ(c.sleeps, box.host().sleeps().size()) << c.name;
    }
}

TEST(DiskDownload, EmptyAndOversizedPayloadsSendNothing)
{
    StoreLibSandbox box("disk-wb-sizes");
    box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + kSas + "compid=1\n");
    {
        ZEBStoreLibTalker talker;
        SASHardDriveZEBDevice disk(0, 8, 2, &talker);
        unsigned char byte = 0;
        // Zero bytes count as done: the result is 0 and no command is sent.
        EXPECT_EQ(0, disk.writeBuffer(&byte, 0, true));
        // 1 << 24 is 16777216. WRITE BUFFER has 24 bits for the length, at most 16777215, so this
        // payload is one byte too long.
        std::vector<unsigned char> big(std::size_t(1) << 24);
        EXPECT_EQ(2, disk.writeBuffer(big.data(), static_cast<long>(big.size()), true));
        // The last argument makes no difference to the size limit.
        EXPECT_EQ(2, disk.writeBuffer(big.data(), static_cast<long>(big.size()), false));
        // Passes when the delay between devices is 2.
        EXPECT_EQ(0, disk.getMultipleDeviceDelay() - 2);
    }
    EXPECT_EQ(0u, box.count(box.simLog(), " cdb=3b"));
}

TEST(DiskDownload, StrippedHeaderLongerThanTheFile)
{
    // n = 3 entries need 208 header bytes; the file has 200.
    StoreLibSandbox box("disk-wb-strip");
    box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + kSas + "compid=1\n");
    std::vector<unsigned char> image(200, 0);
    // Byte 63 holds the number of entries. An entry takes 48 bytes, 8 for the id and 40 for the
    // name, so 64 + 3 * 48 = 208.
    image[63] = 3;
    std::ofstream(box.box().file("short.fwh"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    {
        ZEBStoreLibTalker talker;
        ImageFiles images(box.box().path());
        ASSERT_EQ(0, images.loadImageFile("*.fwh"));
        PreparedDisk disk(0, 8, 2, &talker);
        // No header has been read by this disk, so the flag must be set by hand to reach the
        // stripping step.
        disk.strip(true);
        // 200 - 208 leaves no payload. The update must end with status 2 before a command is built
        // from that difference.
        EXPECT_EQ(2, disk.updateDevice(&images));
    }
    EXPECT_EQ(0u, box.count(box.simLog(), " cdb=3b"));
}

namespace {

// Writes one controller line for the patrol read tests; keys holds its prmode and prstate and may
// leave one of them out.
std::string prController(unsigned id, const std::string& keys)
{
    return "controller gen=0 id=" + std::to_string(id) + " product=\"Temvar RAID 8i\" package=\"1\" " + keys + "\n";
}

}  // namespace

TEST(DiskPatrolRead, NothingToDo)
{
    struct Case {
        const char* name;
        std::string scenario;
        // The sum of commands 1,14 and 1,15. Without a controller it is 0; for the idle one it is
        // 2, and finding it disabled ends the work there.
        std::size_t reads;   // status and properties reads
    } cases[] = {
        {"no-raid-controller", "", 0},
        {"already-disabled-and-idle", prController(0, "prmode=2 prstate=0"), 2},
    };
    for (const Case& c : cases) {
        StoreLibSandbox box(std::string("disk-pr-") + c.name);
        box.scenario(c.scenario);
        {
            ZEBStoreLibTalker talker;
            SASHardDriveZEBDevice loader(&talker);
            // Having nothing to do counts as success, with or without a controller.
            EXPECT_EQ(0, loader.preUpdateActions()) << c.name;
            EXPECT_TRUE(loader.getStoppedList()->empty() && loader.getDisabledList()->empty()) << c.name;
            // Works from the two lists, which are empty here, so it has nothing to restore.
            EXPECT_EQ(0, loader.postUpdateActions()) << c.name;
        }
        std::vector<std::string> calls = box.calls(0);
        EXPECT_EQ(2u, box.count(calls, " cmd=0,3 ")) << c.name;
        EXPECT_EQ(c.reads, box.count(calls, " cmd=1,14 ") + box.count(calls, " cmd=1,15 ")) << c.name;
        // None of these commands may go out in either case, not even 1,1, the read of the
        // controller properties.
        for (const char* cmd : {" cmd=1,16 ", " cmd=1,17 ", " cmd=1,18 ", " cmd=1,1 "})
            EXPECT_EQ(0u, box.count(calls, cmd)) << c.name << cmd;
    }
}

TEST(DiskPatrolRead, ListsHoldWhatWasChanged)
{
    StoreLibSandbox box("disk-pr-lists");
    // Controller 0 has its patrol read enabled but idle, so it is just disabled. Controller 1 is
    // running one as well (prstate=2), so it is stopped and disabled and appears in both lists.
    box.scenario(prController(0, "prmode=0 prstate=0") + prController(1, "prmode=1 prstate=2"));
    ZEBStoreLibTalker talker;
    SASHardDriveZEBDevice loader(&talker);
    ASSERT_EQ(0, loader.preUpdateActions());
    // Fatal size checks guard the at() calls, which would throw on a shorter list.
    ASSERT_EQ(1u, loader.getStoppedList()->size());
    EXPECT_EQ(1u, loader.getStoppedList()->at(0)->ctrlId);
    ASSERT_EQ(2u, loader.getDisabledList()->size());
    EXPECT_EQ(0u, loader.getDisabledList()->at(0)->opcode);
    EXPECT_EQ(1u, loader.getDisabledList()->at(1)->opcode) << "the mode found is kept for the restore";
    // Puts back what the lists hold: controller 1 gets its old mode 1 and is started again, as the
    // state file read below must show.
    EXPECT_EQ(0, loader.postUpdateActions());
    std::string second;
    // The simulated library keeps its state in this file. The blank behind the id in the pattern
    // makes the match end with the id field.
    for (const std::string& line : splitLines(box.box().read("storelibsim-0.state")))
        if (has(line, "id=0x00000001 "))
            second = line;
    EXPECT_TRUE(has(second, "prmode=\"1\"") && has(second, "prstate=\"2\"")) << second;
}

TEST(DiskPatrolRead, AFailedControllerPropertiesReadSkipsThatController)
{
    StoreLibSandbox box("disk-pr-ctrlprop");
    // nth=1 makes the first read of the controller properties fail, which is the one for
    // controller 0. Controller 1 must still be handled, and the step as a whole still returns 0.
    box.scenario(prController(0, "prmode=0") + prController(1, "prmode=0") +
                 "fault gen=0 cmd=1,1 nth=1 word=0x8001\n");
    ZEBStoreLibTalker talker;
    SASHardDriveZEBDevice loader(&talker);
    EXPECT_EQ(0, loader.preUpdateActions());
    ASSERT_EQ(1u, loader.getDisabledList()->size());
    EXPECT_EQ(1u, loader.getDisabledList()->at(0)->ctrlId);
}

TEST(DiskTrace, TextsWithoutALineEndRunIntoTheNextEntry)
{
    // These entries carry no line end of their own: the next entry's time
    // stamp follows them on the same line.
    StoreLibSandbox box("disk-trace-line-ends");
    // Each disk is there for certain texts: 8 and 9 for segmented download on SAS and SATA, 10 for
    // the failing third INQUIRY, 11 for a first WRITE BUFFER that fails. The controller's running
    // patrol read brings the stop and start texts.
    box.scenario(prController(0, "prmode=0 prstate=2")
                 + "device gen=0 ctrl=0 id=8 type=0 " + kSas + "compid=12345 segmented=1\n"
                 + "device gen=0 ctrl=0 id=9 type=0 " + kSata + "product=\"TD1000SATA\" compid=654321 segmented=1\n"
                 + "device gen=0 ctrl=0 id=10 type=0 " + kSas + "compid=12345\n"
                 + "device gen=0 ctrl=0 id=11 type=0 " + kSas + "compid=12345\n"
                 + "fault gen=0 cmd=6,0 dev=10 op=0x12 nth=3 word=0x800C\n"
                 + "fault gen=0 cmd=6,0 dev=11 op=0x3b word=0x800F\n");
    std::vector<unsigned char> image = buildDiskImage(DiskImageLayout());
    std::ofstream(box.box().file("TD300.fwh"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    {
        ZEBStoreLibTalker talker;
        ImageFiles images(box.box().path());
        ASSERT_EQ(0, images.loadImageFile("*.fwh"));
        ImageFactsDisk sas(0, 8, 2, &talker);
        SASHardDriveZEBDevice sata(0, 9, 3, &talker);
        SASHardDriveZEBDevice failedPage(0, 10, 2, &talker);
        ImageFactsDisk fallback(0, 11, 2, &talker);
        SASHardDriveZEBDevice loader(&talker);
        // Called on the loader, since patrol read belongs to the controllers and not to a single
        // disk.
        ASSERT_EQ(0, loader.preUpdateActions());
        ASSERT_EQ(0, loader.postUpdateActions());
        // The download method comes from the image header, so it has to be read before
        // updateDevice.
        for (ImageFactsDisk* disk : {&sas, &fallback})
            ASSERT_EQ(15, disk->populateFileVersion(&images));
        ASSERT_EQ(0, sas.updateDevice(&images));
        // The first WRITE BUFFER to this disk fails, yet the update returns 0: a second download
        // method was tried and succeeded.
        ASSERT_EQ(0, fallback.updateDevice(&images));
        // The same disk is updated once without this file and once with it, so both ways of
        // choosing the method leave their text. The file is empty; its being there is what counts.
        box.box().write("fulldownload", "");
        ASSERT_EQ(0, sas.updateDevice(&images));
    }
    // Taken as one raw string, because the check is about the character directly behind each text.
    const std::string raw = box.box().read("debug.log");
    for (const char* text : {
             "SASHardDriveZEBDevice(): Calling setSASDriveID()",
             "SASHardDriveZEBDevice(): Calling setSATADriveID()",
             "Found it",
             "SAEHardDriveDevice: ERROR: call to doSCSIPassThrough Failed",
             "SASHardDriveZEBDevice::setSASDriveID: HDD supports segmented download.",
             "SASHardDriveZEBDevice::setSATADriveID: HDD supports segmented download.",
             "SASHardDriveZEBDevice::preUpdateActions: Begin",
             "SASHardDriveZEBDevice::preUpdateActions: Exit",
             "SASHardDriveZEBDevice::stop_PR: Stopped PR",
             "SASHardDriveZEBDevice::postUpdateActions: Begin",
             "SASHardDriveZEBDevice::postUpdateActions: Enable PR if needed",
             "SASHardDriveZEBDevice::postUpdateActions: Start PR if needed",
             "SASHardDriveZEBDevice::postUpdateActions: Exit",
             "SASHardDriveZEBDevice::updateDevice: Using Segmented Download Only",
             "SASHardDriveZEBDevice::updateDevice: Using Full Download First",
             "SASHardDriveZEBDevice::updateDevice: Using Full Download Second",
             "SASHardDriveZEBDevice::updateDevice: Using Full Download Only",
         }) {
        // "<" opens the next entry's time stamp. Finding it right behind the text shows that no
        // line end came between them.
        EXPECT_NE(std::string::npos, raw.find(std::string(text) + "<")) << text;
        // The second check covers the whole log: a text written twice must lack the line end both
        // times.
        EXPECT_EQ(std::string::npos, raw.find(std::string(text) + "\n")) << text;
    }
}

TEST(DiskTrace, TheMinimumVersionRefusalEndsWithoutALineEnd)
{
    StoreLibSandbox box("disk-trace-minimum");
    box.scenario(kController + "device gen=0 ctrl=0 id=8 type=0 " + kSas + "compid=12345\n");
    DiskImageLayout layout;
    // The disk reports SN03, below this minimum. Its compid matches the image's entry, so the id
    // check passes and the version is what refuses.
    layout.minVersion = "SN04";
    std::vector<unsigned char> image = buildDiskImage(layout);
    std::ofstream(box.box().file("TD300.fwh"), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    {
        ZEBStoreLibTalker talker;
        ImageFiles images(box.box().path());
        ASSERT_EQ(0, images.loadImageFile("*.fwh"));
        SASHardDriveZEBDevice disk(0, 8, 2, &talker);
        ASSERT_EQ(15, disk.populateFileVersion(&images));
        EXPECT_FALSE(disk.depCheck());
        EXPECT_EQ(19u, disk.getUpdateStatus());
        // One more entry is needed after the refusal: without it no time stamp would follow the
        // text, and there would be no "<" to find.
        DebugLog::getInstance()->Log("next\n");
    }
    const std::string raw = box.box().read("debug.log");
    EXPECT_NE(std::string::npos, raw.find("depCheck: Min version check failed<")) << raw;
}

namespace {

// The kernel check with uname's answer already in "tempfile".
struct KernelCase {
    const char* release;   // null: uname fails; "" : it prints nothing
    int status;
};

}  // namespace

TEST(DiskHostCheck, KernelReleases)
{
    // 2.6.18-53 is refused while 92 and 164 pass. As text "164" sorts before "53", so the build
    // number must be compared as a number. Without a build number, as in "2.6.18.ESX", the release
    // is refused. No answer at all gives 29, whether uname fails or prints nothing.
    const KernelCase cases[] = {
        {"2.6.18-92.ESX\n", 0},     {"2.6.18-53.ESX\n", 30},       {"2.4.21-57.ELvmnix\n", 30},
        {"2.6.18-164.ESX\n", 0},    {"3.0.1-1.ESX\n", 0},          {"2.6.18.ESX\n", 30},
        {"2.6.9-42.ELsmp\n", 0},    {"2.4.1-1.esx\n", 0},          {"", 29},
        {nullptr, 29},
    };
    for (const KernelCase& c : cases) {
        Sandbox box("disk-uname");
        char cwd[4096];
        ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
        // The check uses "tempfile" by its bare name, so the working directory has to be the
        // sandbox while it runs.
        ASSERT_EQ(0, ::chdir(box.path().c_str()));
        {
            FakeHost fake;
            // 256 is how system() reports an exit code of 1.
            fake.answer("uname -r > tempfile", c.release == nullptr ? 256 : 0);
            fake.answer("rm tempfile > /dev/null", 0);
            if (c.release != nullptr)
                box.write("tempfile", c.release);
            // No talker is needed: the check uses nothing but host commands and the file.
            SASHardDriveZEBDevice loader(nullptr);
            EXPECT_EQ(c.status, loader.checkFamilySystemDep()) << (c.release ? c.release : "(fails)");
            EXPECT_EQ(static_cast<unsigned>(c.status), loader.getUpdateStatus());
            // A refused kernel (30) aborts the run; an unknown one (29) is an error without the
            // abort flag.
            EXPECT_EQ(c.status == 30, loader.isAbortError()) << (c.release ? c.release : "(fails)");
            EXPECT_EQ("rm tempfile > /dev/null", fake.commands.back()) << "the file is removed on every path";
        }
        // Restored in each round, so the next sandbox starts from the original directory.
        ASSERT_EQ(0, ::chdir(cwd));
    }
}

#endif
