// Inventory and update of SAS and SATA disks through saszebie-sim and the
// simulated storage libraries: identities, image checks, array refusals,
// downloads with their exact WRITE BUFFER commands, patrol-read suspension,
// busy and failing disks and the host kernel check.
#include "DiskImageBuilder.h"
#include "E2ESandbox.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

// The status texts, by code (tests/golden/status-messages.txt).
std::string statusText(unsigned status)
{
    // The table is read at the first call and kept for the rest of the process. Each line holds a
    // code, a tab and the text; the code before the tab becomes the key.
    static std::map<unsigned, std::string> texts;
    if (texts.empty()) {
        std::istringstream in(golden("status-messages.txt"));
        std::string line;
        while (std::getline(in, line)) {
            std::size_t tab = line.find('\t');
            texts[static_cast<unsigned>(std::stoul(line.substr(0, tab)))] = line.substr(tab + 1);
        }
    }
    // at() throws for a code the file does not list, where operator[] would quietly add an empty
    // text and make the expected record wrong.
    return texts.at(status);
}

const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The execution record of a hard drive, as the report writer's template has it.
std::string diskRecord(const std::string& componentId, const std::string& enumId, const std::string& product,
                       const std::string& installed, const std::string& imageVersion, unsigned status,
                       const std::string& suffix = " ")
{
    // Codes 0 and 15 count as success; the others used here give result="false". The suffix
    // follows the status text directly: normally one space, " RC= 2" when a download was refused,
    // and nothing for an image that is too short.
    return "<Device componentID=\"" + componentId + "\" enum=\"" + enumId + "\" display=\"" + product
        + "\"><Application componentType=\"FRMW\" version=\"" + installed + "\" display=\"" + product
        + " Firmware\"><Package version=\"" + imageVersion + "\"/><SPStatus result=\""
        + (status == 0 || status == 15 ? "true" : "false") + "\"><Message id=\"" + std::to_string(status) + "\">"
        + statusText(status) + suffix + "</Message></SPStatus></Application></Device>";
}

std::string errorRecord(unsigned status)
{
    // An error of the whole run has no Device element around it and no suffix. The spaces around
    // the equals sign belong to the expected output, which is compared character by character.
    return "<SPStatus result = \"false\"><Message id=\"" + std::to_string(status) + "\">" + statusText(status)
        + "</Message></SPStatus>";
}

// records may hold several device records in the order of the disks, or be empty when no disk was
// handled.
std::string execution(const std::string& records, int reboot = 0)
{
    return std::string(kDeclaration) + "<QRXExecution lang=\"en\">" + records + "<RebootRequired>"
        + std::to_string(reboot) + "</RebootRequired></QRXExecution>";
}

const std::string kController =
    "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0091X\" vendor=0x1000 device=0x0060 "
    "subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n";

// One RAID controller with one SAS disk (id 8, component id 12345, SN03);
// keys are added to the disk's line, further lines after it.
std::string oneDisk(const std::string& diskKeys = "", const std::string& extra = "")
{
    // diskKeys land on the disk's own line, which this function ends; extra follows unchanged and
    // needs its own newline. The fixed values match the defaults that record8 expects, so a change
    // here has to be made there too.
    return kController + "device gen=0 ctrl=0 id=8 type=0 intf=2 vendor=\"TEMVAR\" product=\"TD300SAS06\" "
                         "revision=\"SN03\" compid=12345 " + diskKeys + "\n" + extra;
}

// The device number in this text is hexadecimal. That is invisible for 8, but disks 10 and 11
// appear as "DeviceId a" and "DeviceId b" in the tests below.
const std::string kEnum8 = "CtrlId 0 DeviceId 8";

std::string record8(unsigned status, const std::string& imageVersion = "SN04", const std::string& suffix = " ")
{
    return diskRecord("12345", kEnum8, "TD300SAS06", "SN03", imageVersion, status, suffix);
}

// The CDBs of the WRITE BUFFER commands the simulator received, in order.
std::vector<std::string> writeBuffers(const E2ESandbox& sim)
{
    // Each entry is the text after " cdb=", five characters with the leading space, up to the next
    // space. Comparing the whole list checks mode, offset, length, order and number of commands at
    // once.
    std::vector<std::string> cdbs;
    for (const std::string& line : sim.calls(" cdb=3b")) {
        std::size_t at = line.find(" cdb=") + 5;
        cdbs.push_back(line.substr(at, line.find(' ', at) - at));
    }
    return cdbs;
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string stateOf(const E2ESandbox& sim)
{
    return sim.box().read("storelibsim-0.state");
}

// The line of the state file that describes the object starting with head.
std::string stateLine(const E2ESandbox& sim, const std::string& head)
{
    // rfind with position 0 tests for a prefix and nothing else. Callers end head with a space, so
    // that "id=8 " cannot match id 80. An empty result means that the state file has no line for
    // the object.
    std::istringstream in(stateOf(sim));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(head, 0) == 0)
            return line;
    return "";
}

}  // namespace

TEST(DiskE2E, InventoryNamesEveryDiskByItsComponentId)
{
    E2ESandbox sim("e2e-disk-inventory");
    // The disks cover the ways to an identity: a SAS disk with page 0xDC, a SATA disk known to the
    // model table, a SATA disk that needs the log page, and a SAS disk without page 0xDC. The
    // command counts below prove which way each one took.
    sim.scenario(kController
                 + "device gen=0 ctrl=0 id=8 type=0 intf=2 vendor=\"TEMVAR\" product=\"TD300SAS06\" revision=\"SN03\" "
                   "compid=12345 segmented=1\n"
                   "device gen=0 ctrl=0 id=9 type=0 intf=3 vendor=\"ATA\" product=\"ST3750330NS\" revision=\"SN05\"\n"
                   "device gen=0 ctrl=0 id=10 type=0 intf=3 vendor=\"ATA\" product=\"TD1000SATA\" revision=\"01.0\" "
                   "compid=654321\n"
                   "device gen=0 ctrl=0 id=11 type=0 intf=2 vendor=\"TEMVAR\" product=\"TD146SAS\" revision=\"T2\"\n");
    ProcessResult r = sim.run({"-i"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-disk-inventory.xml"), r.out);

    // Standard INQUIRY of every disk; the page list and page 0xDC of the SAS
    // disks; the ATA log of the SATA disk the model table does not name.
    EXPECT_EQ(4u, sim.calls(" cdb=120000003800 ").size());
    EXPECT_EQ(2u, sim.calls(" cdb=12010000ff00 ").size());
    std::vector<std::string> pageDC = sim.calls(" cdb=1201dc012000 ");
    ASSERT_EQ(1u, pageDC.size()) << "disk 11 lists no page 0xDC";
    EXPECT_TRUE(has(pageDC[0], " target=8 "));
    // ATA PASS-THROUGH (16) around READ LOG EXT, command 0x2f. Byte 1 is protocol 4 with extend:
    // (4 << 1) | 1 = 0x09. Byte 2 is direction 8, byte-block 4 and length field 2, giving 0x0e.
    // The sector count of 1 fits the 512 bytes checked below.
    std::vector<std::string> ataLog = sim.calls(" cdb=85090e00000001009900000000002f00 ");
    ASSERT_EQ(1u, ataLog.size()) << "the model table answers for disk 9";
    EXPECT_TRUE(has(ataLog[0], " target=10 ")) << ataLog[0];
    EXPECT_TRUE(has(ataLog[0], " dir=2 ") && has(ataLog[0], " len=512 ")) << ataLog[0];
}

TEST(DiskE2E, UseIdReplacesOnlyThePlaceholder)
{
    E2ESandbox sim("e2e-disk-useid");
    // Disk 11 has no compid, so it carries the placeholder that -useid may replace. Disk 8 has a
    // real component id and must keep it.
    sim.scenario(oneDisk("", "device gen=0 ctrl=0 id=11 type=0 intf=2 vendor=\"TEMVAR\" product=\"TD146SAS\" "
                             "revision=\"SN02\"\n"));
    DiskImageLayout layout;
    // The image names 777 alone, so it applies to a disk only after the option has given that disk
    // the id.
    layout.entries = {{"777", "Temvar TD146SAS"}};
    sim.image("images/TD146.fwh", buildDiskImage(layout));
    ProcessResult r = sim.run({"-u", "-s", "images", "-useid", "777"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(execution(diskRecord("777", "CtrlId 0 DeviceId b", "TD146SAS", "SN02", "SN04", 0)), r.out)
        << "disk 8 keeps 12345, which the image does not list";
    std::vector<std::string> writes = sim.calls(" cdb=3b");
    ASSERT_EQ(1u, writes.size());
    EXPECT_TRUE(has(writes[0], " target=11 "));
}

TEST(DiskE2E, UpdateFlashesTheDiskAndTheNextInventoryShowsTheNewRevision)
{
    E2ESandbox sim("e2e-disk-update");
    sim.scenario(oneDisk());
    sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-disk-update.xml"), r.out);
    // The stripped payload: the simulator's header and 300 bytes, 0x13c in all.
    EXPECT_EQ(std::vector<std::string>{"3b050000000000013c00"}, writeBuffers(sim));
    EXPECT_TRUE(has(sim.calls(" cdb=3b")[0], "note=microcode-activated revision=SN04"));
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps()) << "no process time, one disk";

    // A fresh process reads the revision from the simulated disk, so this shows that the update
    // lasted and was not just reported.
    ProcessResult next = sim.run({"-i"});
    EXPECT_EQ(0, next.exitCode);
    EXPECT_TRUE(has(next.out, "<Device componentID=\"12345\" enum=\"CtrlId 0 DeviceId 8\" display=\"TD300SAS06\">"
                              "<Application componentType=\"FRMW\" version=\"SN04\" display=\"TD300SAS06 Firmware\"/>"
                              "</Device>"))
        << next.out;
}

TEST(DiskE2E, ReleaseBinaryUpdatesADiskThroughTheRealHost)
{
    E2ESandbox sim("e2e-disk-release");
    sim.scenario(oneDisk());
    sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
    // The second argument selects the release binary instead of the simulator build. The document
    // goes to a file and must equal the one expected from the simulated run.
    ProcessResult r = sim.run({"-u", "-s", "images", "-o", "out.xml"}, true);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-disk-update.xml"), sim.box().read("out.xml"));
    EXPECT_EQ(std::vector<std::string>{"3b050000000000013c00"}, writeBuffers(sim));
    // The temporary file of the host check must be gone after the run.
    EXPECT_FALSE(sim.box().exists("tempfile"));
}

TEST(DiskE2E, DownloadModes)
{
    // Each case names what decides the download mode: the disk's own ability, marker files in the
    // working directory, or a refusal. In the commands, mode 05 sends the payload in one piece and
    // mode 07 sends it in segments with offsets.
    struct Case {
        const char* name;
        std::string diskKeys;
        // Marker files work by their presence; they are written empty. They override the disk's
        // ability, and with both present the segmented one wins.
        std::vector<const char*> markers;
        std::string extra;
        std::size_t bodySize;
        // 0x09 and 0x01 differ in the bit 0x08. With it the 316 payload bytes go out alone;
        // without it the 112 bytes before them are sent too, 428 or 0x1ac together.
        unsigned char flags;
        std::vector<std::string> cdbs;
    } cases[] = {
        {"full", "", {}, "", 300, 0x09, {"3b050000000000013c00"}},
        // 0x8001 payload bytes: a full segment and one byte.
        {"segmented", "segmented=1", {}, "", 0x8001 - 16, 0x09, {"3b070000000000800000", "3b070000800000000100"}},
        {"fallback", "", {}, "fault gen=0 cmd=6,0 dev=8 op=0x3b word=0x800F\n", 300, 0x09,
         {"3b050000000000013c00", "3b070000000000013c00"}},
        {"full-marker-on-segmented-disk", "segmented=1", {"fulldownload"}, "", 300, 0x09, {"3b050000000000013c00"}},
        {"segmented-marker", "", {"segmenteddownload"}, "", 300, 0x09, {"3b070000000000013c00"}},
        {"both-markers", "", {"fulldownload", "segmenteddownload"}, "", 300, 0x09, {"3b070000000000013c00"}},
        // Not stripped: the whole file, 112 header bytes and 316 payload bytes, 0x1ac.
        {"whole-file", "", {}, "", 300, 0x01, {"3b05000000000001ac00"}},
    };
    for (const Case& c : cases) {
        E2ESandbox sim(std::string("e2e-disk-mode-") + c.name);
        sim.scenario(oneDisk(c.diskKeys, c.extra));
        for (const char* marker : c.markers)
            sim.box().write(marker, "");
        DiskImageLayout layout;
        // A 16-byte simulator header precedes the body. The segmented case subtracts it to reach
        // 0x8001 bytes, one more than a segment holds, so the second command has offset 0x8000 and
        // length 1.
        layout.bodySize = c.bodySize;
        layout.flags = c.flags;
        sim.image("images/TD300.fwh", buildDiskImage(layout));
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(0, r.exitCode) << c.name;
        EXPECT_EQ(execution(record8(0)), r.out) << c.name;
        EXPECT_EQ(c.cdbs, writeBuffers(sim)) << c.name;
        // The right commands are not enough: the simulated disk must also have taken the microcode
        // as valid and switched to the new revision.
        EXPECT_TRUE(has(stateLine(sim, "device gen=0 ctrl=0x00000000 id=8 "), "revision=\"SN04\"")) << c.name;
    }
}

TEST(DiskE2E, ImageChecks)
{
    struct Case {
        const char* name;
        // The function gets both the layout and the finished bytes. It either damages the bytes
        // directly or changes the layout and builds them again; a layout change without a rebuild
        // would have no effect. A plain function pointer suffices because the lambdas capture
        // nothing.
        void (*change)(DiskImageLayout&, std::vector<unsigned char>&);
        std::string expected;   // the records
    };
    const Case cases[] = {
        {"67-bytes", [](DiskImageLayout&, std::vector<unsigned char>& b) { b.resize(67); }, record8(2, "")},
        {"68-bytes-no-entries",
         [](DiskImageLayout& l, std::vector<unsigned char>& b) {
             // With 68 bytes the file is just long enough to be read, unlike the 67 bytes of the
             // case before. Its entry list is empty, so it applies to no disk: no record and exit
             // code 0 instead of a failure.
             l.entries.clear();
             b = buildDiskImage(l);
             b.resize(68);
         },
         ""},
        {"no-payload-byte", [](DiskImageLayout&, std::vector<unsigned char>& b) { b.resize(64 + 48); }, record8(2)},
        {"method-2", [](DiskImageLayout&, std::vector<unsigned char>& b) { b[8] = 0x06; }, record8(2)},
        {"method-99", [](DiskImageLayout&, std::vector<unsigned char>& b) { b[8] = 0x04; }, record8(2)},
        {"no-online-download", [](DiskImageLayout&, std::vector<unsigned char>& b) { b[8] = 0x08; }, record8(2)},
        {"below-minimum",
         [](DiskImageLayout& l, std::vector<unsigned char>& b) {
             // The disk holds SN03, which is below this minimum, so it is refused with a status of
             // its own, 19, rather than the general 2.
             l.minVersion = "sn04";
             b = buildDiskImage(l);
         },
         record8(19)},
    };
    for (const Case& c : cases) {
        E2ESandbox sim(std::string("e2e-disk-image-") + c.name);
        sim.scenario(oneDisk());
        DiskImageLayout layout;
        std::vector<unsigned char> bytes = buildDiskImage(layout);
        c.change(layout, bytes);
        sim.image("images/TD300.fwh", bytes);
        ProcessResult r = sim.run({"-u", "-s", "images"});
        // An image that matches no disk is not an error, so an empty expectation goes with exit
        // code 0.
        EXPECT_EQ(c.expected.empty() ? 0 : 2, r.exitCode) << c.name;
        EXPECT_EQ(execution(c.expected), r.out) << c.name;
        EXPECT_TRUE(writeBuffers(sim).empty()) << c.name;
    }

    // Both files are valid and name the same disk. Neither is preferred: the disk is refused, and
    // the outcome does not depend on the order of the directory.
    E2ESandbox two("e2e-disk-image-two");
    two.scenario(oneDisk());
    two.image("images/A.fwh", buildDiskImage(DiskImageLayout()));
    two.image("images/B.fwh", buildDiskImage(DiskImageLayout()));
    ProcessResult r = two.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(execution(record8(2)), r.out);
    EXPECT_TRUE(writeBuffers(two).empty());
}

TEST(DiskE2E, ArrayStateRefusesTheUpdate)
{
    // The logical drive's member list contains disk 8, which ties the drive's state to the disk
    // being updated. Each user adds a state and the newline.
    const std::string ld = "ld gen=0 ctrl=0 target=0 pds=8,9 ";
    // Copyback and lock are set on the disk, the other conditions on the logical drive. The bgi
    // case also sets recon=1 and still expects 37, so background initialization is reported ahead
    // of a reconstruction.
    struct Case {
        const char* name;
        std::string diskKeys;
        std::string extra;
        unsigned status;
    } cases[] = {
        {"copyback", "copyback=1", "", 32},
        {"locked", "locked=1", "", 1},
        {"degraded", "", ld + "state=2\n", 25},
        {"partially-degraded", "", ld + "state=1\n", 36},
        {"reconstruct", "", ld + "state=3 reconstruct=1\n", 27},
        {"recon-progress", "", ld + "state=3 recon=1\n", 27},
        {"bgi", "", ld + "state=3 bgi=1 recon=1\n", 37},
        {"cc", "", ld + "state=3 cc=1\n", 38},
        {"query-fails", "", ld + "state=3\nfault gen=0 cmd=2,16 word=0x8001\n", 28},
        // In two logical drives, the second degraded: the list is read twice.
        {"second-degraded", "", ld + "state=3\nld gen=0 ctrl=0 target=1 pds=8 state=2\n", 25},
    };
    for (const Case& c : cases) {
        E2ESandbox sim(std::string("e2e-disk-array-") + c.name);
        sim.scenario(oneDisk(c.diskKeys, c.extra));
        sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(2, r.exitCode) << c.name;
        EXPECT_EQ(execution(record8(c.status)), r.out) << c.name;
        EXPECT_TRUE(writeBuffers(sim).empty()) << c.name;
        // The refusal has to come before the patrol reads are stopped (1,18) or their modes
        // written (1,16), so a refused run leaves the controllers unchanged.
        EXPECT_TRUE(sim.calls("cmd=1,18").empty() && sim.calls("cmd=1,16").empty()) << c.name;
        if (std::string(c.name) == "second-degraded") {
            // With just one reading the second drive, the degraded one, would have been missed.
            EXPECT_EQ(2u, sim.calls("cmd=1,13").size());
        }
    }

    // The counterpart to the cases above: state 3 with no activity lets the update through, so the
    // refusals come from the added keys and not from membership in a logical drive.
    E2ESandbox healthy("e2e-disk-array-healthy");
    healthy.scenario(oneDisk("", ld + "state=3\n"));
    healthy.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
    ProcessResult r = healthy.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(execution(record8(0)), r.out);
}

namespace {

// Two RAID controllers, both with patrol read in mode 0; the first one's
// patrol read is running. The disk sits behind the first.
std::string patrolServer(const std::string& extra)
{
    // Both controllers start with the same mode and state but with sequence numbers 5 and 9, so
    // their mode writes can be told apart. The faults that a test adds go at the end.
    return "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"12.0.1-0091X\" vendor=0x1000 device=0x0060 "
           "subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0 prmode=0 prstate=2 ctrlseq=5\n"
           "controller gen=0 id=1 product=\"Temvar RAID 8i\" package=\"12.0.1-0091X\" vendor=0x1000 device=0x0060 "
           "subvendor=0x1028 subdevice=0x1f0a bus=4 dev=0 func=0 prmode=0 prstate=2 ctrlseq=9\n"
           "device gen=0 ctrl=0 id=8 type=0 intf=2 vendor=\"TEMVAR\" product=\"TD300SAS06\" revision=\"SN03\" "
           "compid=12345\n"
        + extra;
}

}  // namespace

TEST(DiskE2E, PatrolReadIsSuspendedAroundTheUpdate)
{
    E2ESandbox sim("e2e-disk-patrol");
    sim.scenario(patrolServer(""));
    sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(execution(record8(0)), r.out);

    // Stopped and disabled before the download, restored after it, in order:
    // modes first, then the patrol reads.
    std::vector<std::string> order;
    // The log is reduced to the commands that matter for the order: stop 1,18, mode write 1,16,
    // start 1,17 and WRITE BUFFER. Reads are skipped, so additional status queries do not disturb
    // the comparison.
    for (const std::string& line : sim.calls()) {
        for (const char* cmd : {"cmd=1,18 ", "cmd=1,16 ", "cmd=1,17 ", "cdb=3b"})
            if (has(line, cmd))
                order.push_back(std::string(cmd) + (has(line, "ctrl=0x00000001") ? "@1" : "@0"));
    }
    EXPECT_EQ((std::vector<std::string>{"cmd=1,18 @0", "cmd=1,18 @1", "cmd=1,16 @0", "cmd=1,16 @1", "cdb=3b@0",
                                        "cmd=1,16 @0", "cmd=1,16 @1", "cmd=1,17 @0", "cmd=1,17 @1"}),
              order);
    // Each write carried the sequence number just read: 5 and 6, 9 and 10.
    std::vector<std::string> sets = sim.calls("cmd=1,16 ");
    ASSERT_EQ(4u, sets.size());
    // The number is stored low byte first, so 0500 is 5. The first write raises it to 6, and the
    // restoring write must therefore read it again; reusing 5 would send an outdated number.
    // sets[0] and sets[2] belong to controller 0, the others to controller 1.
    EXPECT_TRUE(has(sets[0], "ref=0500") && has(sets[2], "ref=0600")) << sets[0] << "\n" << sets[2];
    EXPECT_TRUE(has(sets[1], "ref=0900") && has(sets[3], "ref=0a00")) << sets[1] << "\n" << sets[3];
    // After the run both controllers must be back in the mode and state they started with.
    for (const char* head : {"controller gen=0 id=0x00000000 ", "controller gen=0 id=0x00000001 "}) {
        std::string line = stateLine(sim, head);
        EXPECT_TRUE(has(line, "prmode=\"0\"") && has(line, "prstate=\"2\"")) << line;
    }
}

TEST(DiskE2E, PatrolReadFailuresEndTheRunAndRestoreWhatWasChanged)
{
    // The later a fault strikes, the more has to be undone. When the second stop fails, one patrol
    // read is started again. When the second mode write fails, both patrol reads were already
    // stopped and one mode was changed, so two starts and one restoring write follow.
    struct Case {
        const char* name;
        std::string faults;
        unsigned status;
        std::size_t starts;   // patrol reads started again afterwards
        std::size_t restores; // modes written back afterwards
    } cases[] = {
        // The second controller's status cannot be read: the first one's
        // patrol read was stopped and is started again.
        {"status-read", "fault gen=0 cmd=1,14 ctrl=1 word=0x8001\n", 28, 1, 0},
        {"controller-list", "fault gen=0 cmd=0,3 word=0x8001\n", 28, 0, 0},
        {"stop", "fault gen=0 cmd=1,18 nth=2 word=0x8006\n", 31, 1, 0},
        // The second mode write fails: the first one is put back.
        {"mode-write", "fault gen=0 cmd=1,16 nth=2 word=0x800B\n", 34, 2, 1},
    };
    for (const Case& c : cases) {
        E2ESandbox sim(std::string("e2e-disk-patrol-") + c.name);
        sim.scenario(patrolServer(c.faults));
        sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
        std::size_t setsBefore = 0;
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(2, r.exitCode) << c.name;
        // The failure concerns the run and not a disk, so the error record stands alone and the
        // disk gets none.
        EXPECT_EQ(execution(errorRecord(c.status)), r.out) << c.name;
        EXPECT_TRUE(writeBuffers(sim).empty()) << c.name;
        EXPECT_EQ(c.starts, sim.calls("cmd=1,17 ").size()) << c.name;
        std::size_t sets = sim.calls("cmd=1,16 ").size();
        // Only the mode-write case, status 34, gets as far as writing modes: one write succeeds
        // and one fails. The restore adds a third, so 2 + 1 are expected there and 0 elsewhere.
        setsBefore = c.status == 34 ? 2 : 0;
        EXPECT_EQ(setsBefore + c.restores, sets) << c.name;
        for (const char* head : {"controller gen=0 id=0x00000000 ", "controller gen=0 id=0x00000001 "}) {
            std::string line = stateLine(sim, head);
            if (line.empty())
                continue;   // nothing of this controller changed
            EXPECT_TRUE(has(line, "prmode=\"0\"") && has(line, "prstate=\"2\"")) << c.name << ": " << line;
        }
    }
}

TEST(DiskE2E, AFailedRestoreReadLeavesTheOtherControllersRestored)
{
    E2ESandbox sim("e2e-disk-patrol-restore-read");
    // Reads 1 and 2 before the download, 3 (the first controller) fails after it.
    sim.scenario(patrolServer("fault gen=0 cmd=1,15 nth=3 word=0x8001\n"));
    sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    // The download had succeeded before the restore began, so a failed restore changes neither the
    // exit code nor the disk's record.
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(execution(record8(0)), r.out);
    // Controller 0 stays in mode 2, the disabled one: without the fresh read its old mode cannot
    // be written back.
    EXPECT_TRUE(has(stateLine(sim, "controller gen=0 id=0x00000000 "), "prmode=\"2\""));
    std::string second = stateLine(sim, "controller gen=0 id=0x00000001 ");
    EXPECT_TRUE(has(second, "prmode=\"0\"") && has(second, "prstate=\"2\"")) << second;
    // Both patrol reads are started again, also on the controller whose mode was not restored.
    EXPECT_EQ(2u, sim.calls("cmd=1,17 ").size());
}

TEST(DiskE2E, BusyAndFailingDisks)
{
    {
        E2ESandbox sim("e2e-disk-busy");
        // times=0 keeps the disk busy for good. It supports segments, so the download starts in
        // mode 07 and repeated commands cannot be mistaken for the fallback from mode 05.
        sim.scenario(oneDisk("segmented=1", "fault gen=0 cmd=6,0 dev=8 op=0x3b times=0 word=0x8009\n"));
        sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ(execution(record8(18)), r.out);
        std::vector<std::string> sends = writeBuffers(sim);
        // Parentheses are needed here: they give four copies of the string, the first try and
        // three retries.
        EXPECT_EQ(std::vector<std::string>(4, "3b070000000000013c00"), sends) << "the same packet four times";
        EXPECT_EQ((std::vector<unsigned>{1, 1, 1, 1}), sim.sleeps()) << "the module load, then three retries";
    }
    {
        E2ESandbox sim("e2e-disk-check-condition");
        sim.scenario(oneDisk("segmented=1", "fault gen=0 cmd=6,0 dev=8 op=0x3b status=2 key=0x5 asc=0x26 ascq=0\n"));
        sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(2, r.exitCode);
        // The SCSI status 2 of the refusal appears as " RC= 2" behind the general status text, in
        // place of the usual single space.
        EXPECT_EQ(execution(record8(2, "SN04", " RC= 2")), r.out);
        EXPECT_EQ(1u, writeBuffers(sim).size()) << "no retry of a CHECK CONDITION";
    }
    {
        // Microcode the disk does not recognise: it answers CHECK CONDITION and
        // keeps its revision.
        E2ESandbox sim("e2e-disk-unknown-microcode");
        sim.scenario(oneDisk("segmented=1"));
        DiskImageLayout layout;
        // Without its header the simulated disk cannot recognise the microcode. Here the refusal
        // comes from the content of the image and not from an injected fault.
        layout.simulatorHeader = false;
        sim.image("images/TD300.fwh", buildDiskImage(layout));
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(2, r.exitCode);
        EXPECT_EQ(execution(record8(2, "SN04", " RC= 2")), r.out);
        EXPECT_TRUE(has(stateLine(sim, "device gen=0 ctrl=0x00000000 id=8 "), "revision=\"SN03\""))
            << stateOf(sim);
    }
}

TEST(DiskE2E, TwoDisksWaitBetweenAndOnceForTheLongestProcessTime)
{
    E2ESandbox sim("e2e-disk-two");
    // The second disk is SATA but has the same component id, so one image serves both.
    sim.scenario(oneDisk("", "device gen=0 ctrl=0 id=10 type=0 intf=3 vendor=\"ATA\" product=\"TD1000SATA\" "
                             "revision=\"SN03\" compid=12345\n"));
    DiskImageLayout layout;
    layout.processTime = 7;
    sim.image("images/TD300.fwh", buildDiskImage(layout));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(execution(record8(0) + diskRecord("12345", "CtrlId 0 DeviceId a", "TD1000SATA", "SN03", "SN04", 0)),
              r.out);
    // One second for the module load, two seconds between the disks, then 7 for the process time.
    // Both disks ask for 7 seconds, yet the wait comes once at the end and not after each disk.
    EXPECT_EQ((std::vector<unsigned>{1, 2, 7}), sim.sleeps());
    EXPECT_EQ(2u, writeBuffers(sim).size());
}

TEST(DiskE2E, APayloadTheCommandsCannotDescribeIsRefused)
{
    E2ESandbox sim("e2e-disk-16mib");
    sim.scenario(oneDisk("segmented=1"));
    DiskImageLayout layout;
    // With the 16 header bytes the payload is 0x1000000, one more than the largest 24-bit value,
    // 0xffffff. It is refused on a segmented disk too, although each single segment would be small
    // enough.
    layout.bodySize = (std::size_t(1) << 24) - 16;   // a payload of exactly 2^24 bytes
    sim.image("images/TD300.fwh", buildDiskImage(layout));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(execution(record8(2)), r.out);
    EXPECT_TRUE(writeBuffers(sim).empty());
}

TEST(DiskE2E, HostKernelCheck)
{
    // The check looks at kernels whose release carries the ESX marker: 2.6.18-53 is too old and
    // 2.6.18-92 is just accepted. A release without the marker passes even with the lower number
    // 2.6.9. If uname fails or prints nothing the run stops, since no decision is possible.
    struct Case {
        const char* name;
        std::string unameConf;
        std::string expected;
    } cases[] = {
        {"uname-fails", "mode=fail\n", execution(errorRecord(29))},
        {"uname-prints-nothing", "mode=empty\n", execution(errorRecord(29))},
        {"esx-too-old", "release=2.6.18-53.ESX\n", execution(errorRecord(30))},
        {"esx-minimum", "release=2.6.18-92.ESX\n", execution(record8(0))},
        {"no-marker", "release=2.6.9-42.ELsmp\n", execution(record8(0))},
    };
    for (const Case& c : cases) {
        E2ESandbox sim(std::string("e2e-disk-uname-") + c.name);
        sim.scenario(oneDisk());
        // This file tells the simulated uname what to print or how to fail.
        sim.box().write("simuname", c.unameConf);
        sim.image("images/TD300.fwh", buildDiskImage(DiskImageLayout()));
        ProcessResult r = sim.run({"-u", "-s", "images"});
        // The exit code is 0 even when the check ends the run, unlike the patrol-read errors with
        // their 2. The failure shows in the document alone.
        EXPECT_EQ(0, r.exitCode) << c.name;
        EXPECT_EQ(c.expected, r.out) << c.name;
        // The temporary file has to be removed on the failing paths as well as after a good run.
        EXPECT_FALSE(sim.box().exists("tempfile")) << c.name;
        EXPECT_TRUE(has(sim.box().read("simtools.log"), "uname -r")) << c.name;
    }
}
