// The storage library adapter against the simulated libraries, loaded for real
// from a sandbox working directory.
#include "StoreLibSandbox.h"

#include "ScsiPassThru.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <memory>

using namespace storelibtest;

namespace {

// A small server: two RAID controllers, one first- and one second-generation
// adapter, a SAS disk, a SATA disk and an enclosure.
const char* const kServer =
    "# generation 0\n"
    "controller gen=0 id=0 product=\"RAID Ctrl 700\" package=\"12.10.0-0025\" vendor=0x1000 device=0x0079"
    " subvendor=0x1028 subdevice=0x1f17 bus=3 dev=0 func=0\n"
    "component gen=0 ctrl=0 name=APP version=2.100.03-1234\n"
    "component gen=0 ctrl=0 name=BIOS version=3.18.00\n"
    "controller gen=0 id=1 product=\"RAID Ctrl 800\" package=\"\" vendor=0x1000 device=0x005b"
    " subvendor=0x1028 subdevice=0x1f35 bus=5 dev=0 func=1\n"
    "device gen=0 ctrl=0 id=8 type=0 intf=2 vendor=DISKVEND product=TD3300SAS revision=ES64 serial=3SJ1ABCD"
    " vpd83=0083000c0103000850060b0000123456\n"
    "device gen=0 ctrl=0 id=9 type=0 intf=3 vendor=ATA product=\"WDC WD5000\" revision=1D01 locked=1\n"
    "device gen=0 ctrl=0 id=32 type=13 vendor=KOLV product=\"JX7020\" revision=0102 serial=ENC1"
    " diag04=0400000801020304050607ff\n"
    "# generation 1\n"
    "controller gen=1 id=0 product=\"SAS HBA 6\" package=\"00.25.47.00\" vendor=0x1000 device=0x0058"
    " subvendor=0x1028 subdevice=0x1f10 bus=7 dev=0 func=0\n"
    "device gen=1 ctrl=0 id=2 type=0 intf=2 vendor=HITACHI product=HUS151473VLS300 revision=A5C0\n"
    "# generation 2\n"
    "controller gen=2 id=0 product=\"SAS HBA 7\" package=\"07.15.08.00\" vendor=0x1000 device=0x0072"
    " subvendor=0x1028 subdevice=0x1f1c bus=9 dev=0 func=0\n"
    "controller gen=2 id=1 product=\"SAS HBA 7i\" package=\"07.15.08.00\" vendor=0x1000 device=0x0072"
    " subvendor=0x1028 subdevice=0x1f1d bus=10 dev=0 func=0\n";

// Indexed by generation. The selector sits in the top byte of the controller id, so generation 1
// is reached with 0x01000000 and generation 2 with 0x02000000; generation 0 has no selector bits.
const U32 kSelectors[3] = {0, SL_LIB_SELECTOR_IR, SL_LIB_SELECTOR_IR2};

// Sends command (0,0) through doProcessLibCommand with the generation's selector as controller id.
// The list is cleared first, so what the caller finds in it afterwards came from the library.
U32 initLikeTheEnumeration(ZEBStoreLibTalker& talker, int lib, SL_CTRL_LIST_T& list)
{
    std::memset(&list, 0, sizeof list);
    return talker.doProcessLibCommand(0, 0, kSelectors[lib], 0, &list, sizeof list, 0xFF);
}

// Goes straight to the one-argument ProcessLibCommand with a block built here, and so past
// doProcessLibCommand. The device reference and the parameters stay zero, which suits commands
// about a controller.
U32 sendBlock(ZEBStoreLibTalker& talker, U8 cmdType, U8 cmd, U32 ctrlId, void* data, U32 size)
{
    SL_LIB_CMD_PARAM_T lcp;
    std::memset(&lcp, 0, sizeof lcp);
    lcp.cmdType = cmdType;
    lcp.cmd = cmd;
    lcp.ctrlId = ctrlId;
    lcp.dataSize = size;
    lcp.pData = data;
    return talker.ProcessLibCommand(&lcp);
}

// Builds a fixed-width text field: shorter text is filled up with pad, longer text is cut at
// width, and no terminator is added. "ES64" in a width of 4 thus gives exactly its four letters.
std::vector<unsigned char> textBytes(const char* text, std::size_t width, char pad)
{
    std::vector<unsigned char> bytes(width, static_cast<unsigned char>(pad));
    std::memcpy(bytes.data(), text, std::min(width, std::strlen(text)));
    return bytes;
}

void append(std::vector<unsigned char>& to, const std::vector<unsigned char>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

TEST(StoreLibTalker, FirstCommandLoadsAndInitialisesEachGeneration)
{
    StoreLibSandbox sb("storelib-first-use");
    sb.scenario(kServer);
    // The utilities package is absent at the start, so the script installs it at the first load
    // and leaves no ./rpm_rc.
    sb.installScript(false);
    {
        // The inner scope ends the adapter's life before the checks on the tool and host logs, so
        // those cover its clean-up too.
        ZEBStoreLibTalker talker;
        // The number of controller lines that kServer holds for generations 0, 1 and 2.
        const U16 expectedCount[3] = {2, 1, 2};
        for (int lib = 0; lib < 3; ++lib) {
            SL_CTRL_LIST_T list;
            ASSERT_EQ(0u, initLikeTheEnumeration(talker, lib, list)) << lib;
            EXPECT_EQ(expectedCount[lib], list.count) << lib;
            EXPECT_EQ(0u, list.ctrlId[0]);
            // The adapter's own (0,0) with a scratch list, then the caller's.
            std::vector<std::string> calls = sb.calls(lib);
            // One command from the caller gives two calls in the library, because the load sends
            // its own (0,0) first. That first call carries controller id 0 even for generations 1
            // and 2; the selector appears in the caller's call alone.
            ASSERT_EQ(2u, calls.size()) << lib;
            EXPECT_TRUE(has(calls[0], "cmd=0,0 ctrl=0x00000000 ")) << calls[0];
            EXPECT_TRUE(has(calls[1], "cmd=0,0 ctrl=" + std::string(lib == 1 ? "0x01000000" : lib == 2 ? "0x02000000" : "0x00000000"))) << calls[1];
        }

        // Loaded now: no further initialisation, no install script.
        MR_CTRL_INFO info;
        std::memset(&info, 0, sizeof info);
        ASSERT_EQ(0u, sendBlock(talker, 1, 0, 0, &info, sizeof info));
        EXPECT_STREQ("RAID Ctrl 700", info.productName);
        EXPECT_STREQ("12.10.0-0025", info.packageVersion);
        EXPECT_EQ(0x1000, info.pci.vendorId);
        EXPECT_EQ(0x0079, info.pci.devId);
        EXPECT_EQ(0x1028, info.pci.subVendorId);
        EXPECT_EQ(0x1f17, info.pci.subDevId);
        ASSERT_EQ(2u, info.imageComponentCount);
        EXPECT_STREQ("APP", info.imageComponent[0].name);
        EXPECT_STREQ("2.100.03-1234", info.imageComponent[0].version);
        EXPECT_STREQ("BIOS", info.imageComponent[1].name);

        MR_DRV_PCI_INFORMATION pci;
        std::memset(&pci, 0, sizeof pci);
        // Controller 1 is the one at bus=5 dev=0 func=1 in the scenario, so bus and function both
        // differ from those of controller 0 (3 and 0).
        ASSERT_EQ(0u, sendBlock(talker, 1, 11, 1, &pci, sizeof pci));
        EXPECT_EQ(5u, pci.busNumber);
        EXPECT_EQ(0, pci.deviceNumber);
        EXPECT_EQ(1, pci.functionNumber);
        // Still the two calls from the first use: later commands of other kinds brought no new
        // initialisation.
        EXPECT_EQ(2u, sb.calls(0, "0,0").size());

        // The controller list of library 0, as the patrol-read steps ask for it.
        SL_CTRL_LIST_T list;
        std::memset(&list, 0, sizeof list);
        ASSERT_EQ(0u, sendBlock(talker, 0, 3, 0, &list, sizeof list));
        EXPECT_EQ(2, list.count);
        EXPECT_EQ(1u, list.ctrlId[1]);
    }
    // The script ran once: it installed the package, so later loads skip it.
    EXPECT_EQ(1u, sb.count(sb.toolLog(), "doRPM.sh ran"));
    EXPECT_EQ(1u, sb.count(sb.hostLog(), "dlopen ./libstorelibir.so ok"));

    // Generation 1 is loaded after generation 0, whose load has already installed the package. The
    // versioned name and the ./ copy therefore follow each other directly, and since the block
    // must match consecutive entries, a script line between them would fail the check.
    const std::vector<std::string> firstLoadOfIr = {
        "Starting ProcessLibCommand 1",
        "ProcessLibCommand 1: StoreLibIR",
        "ProcessLibCommand 1: Is a StoreLib loaded?",
        "ProcessLibCommand 1: Loading a StoreLib",
        "ProcessLibCommand 1: loading library:libstorelibir.so.4",
        "ProcessLibCommand 1: loading library:./libstorelibir.so",
        "ProcessLibCommand 1: Calling StoreLib",
        "ProcessLibCommand 1: After Calling StoreLib",
    };
    EXPECT_TRUE(containsBlock(sb.trace(), firstLoadOfIr));
    // The same steps for the first library of the run, seen from doProcessLibCommand down. The
    // script runs after the versioned name was tried and before the ./ copy is loaded, and "RPM
    // NOT already installed" is what lets later loads skip it.
    const std::vector<std::string> firstLoadOfSl = {
        "doProcessLibCommand: Calling ProcessLibCommand",
        "ProcessLibCommand 2 calling ProcessLibCommand 1",
        "Starting ProcessLibCommand 1",
        "ProcessLibCommand 1: StoreLib",
        "ProcessLibCommand 1: Is a StoreLib loaded?",
        "ProcessLibCommand 1: Loading a StoreLib",
        "ProcessLibCommand 1: loading library:libstorelib.so.3",
        "ZEBStoreLibTalker::ProcessLibCommand 1: m_NeedRemoveUtilsRpm is false",
        "ZEBStoreLibTalker::installStorelibLibUtils:  begin",
        "ZEBStoreLibTalker::installStorelibLibUtils:  After doRPM",
        "ZEBStoreLibTalker::installStorelibLibUtils:  RPM NOT already installed",
        "ZEBStoreLibTalker::installStorelibLibUtils:  Returning true",
        "ProcessLibCommand 1: loading library:./libstorelib.so",
        "ProcessLibCommand 1: Calling StoreLib",
        "ProcessLibCommand 1: After Calling StoreLib",
        "ProcessLibCommand 2 Exit",
        "doProcessLibCommand: After Calling ProcessLibCommand",
    };
    EXPECT_TRUE(containsBlock(sb.trace(), firstLoadOfSl));
}

TEST(StoreLibTalker, RoutesByTopByteAndClearsBitsTwentyEightToThirtyOne)
{
    // ctrlId is what the caller sends, lib the library that must receive it, and arrives the id
    // that library must see.
    struct Case {
        U32 ctrlId;
        int lib;
        U32 arrives;
    };
    // A selector counts only when the whole top byte is 0x01 or 0x02. With 0xF2000001 the top byte
    // is 0xF2, so library 0 is chosen, and clearing bits 28 to 31 then leaves 0x02000001. The
    // choice is thus made on the id before the clearing; the other order would send this case to
    // library 2.
    const Case cases[] = {
        {0x00000001, 0, 0x00000001},
        {0x11000000, 0, 0x01000000},   // not a selector: library 0, bits 24-27 kept
        {0xF2000001, 0, 0x02000001},
        {0x01000000, 1, 0x01000000},
        {0x02000001, 2, 0x02000001},
    };
    StoreLibSandbox sb("storelib-routing");
    sb.scenario(kServer);
    // One adapter serves all the cases, so the calls in the logs add up over the loop and can be
    // totalled after it.
    ZEBStoreLibTalker talker;
    for (const Case& c : cases) {
        SL_LIB_CMD_PARAM_T lcp;
        std::memset(&lcp, 0, sizeof lcp);
        MR_CTRL_INFO info;
        std::memset(&info, 0, sizeof info);
        lcp.cmdType = 1;
        lcp.cmd = 0;
        lcp.ctrlId = c.ctrlId;
        lcp.dataSize = sizeof info;
        lcp.pData = &info;
        EXPECT_EQ(0u, talker.ProcessLibCommand(&lcp)) << std::hex << c.ctrlId;
        // The high bits are cleared in the caller's own block, not in a private copy, so a caller
        // that reuses the block sends the changed id.
        EXPECT_EQ(c.arrives, lcp.ctrlId) << std::hex << c.ctrlId;
        // The log still holds the calls of earlier cases, so the last matching line is the one
        // this case caused.
        std::vector<std::string> calls = sb.calls(c.lib, "1,0");
        ASSERT_FALSE(calls.empty()) << std::hex << c.ctrlId;
        char expected[32];
        std::snprintf(expected, sizeof expected, "ctrl=0x%08x ", c.arrives);
        EXPECT_TRUE(has(calls.back(), expected)) << calls.back();
    }
    // Of the five cases three go to library 0, the two with unrecognised top bytes among them. The
    // totals would show a call that had also reached a wrong library.
    EXPECT_EQ(3u, sb.calls(0, "1,0").size());
    EXPECT_EQ(1u, sb.calls(1, "1,0").size());
    EXPECT_EQ(1u, sb.calls(2, "1,0").size());
}

TEST(StoreLibTalker, UnloadableLibraryGives8002AndIsTriedAgainWithTheScript)
{
    struct Case {
        const char* name;
        bool placeWrongGeneration;   // false: the file is missing
        const char* traceLine;
    };
    const Case cases[] = {
        {"missing", false, "ProcessLibCommand 1: Init failed"},
        {"no-entry-point", true, "ProcessLibCommand 1: Init Library failed 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Generation 1 is left out, so its ./ file does not exist unless the case puts something
        // in its place.
        StoreLibSandbox sb(std::string("storelib-unloadable-") + c.name, {0, 2});
        sb.scenario(kServer);
        // Installed before: the script leaves ./rpm_rc, so the flag stays false.
        sb.installScript(true);
        // Generation 2's build under generation 1's name can be opened but lacks the entry point
        // looked up for generation 1. The load then fails one step later than with a missing file,
        // hence the different trace line.
        if (c.placeWrongGeneration)
            sb.placeLibrary(2, "libstorelibir.so");
        {
            ZEBStoreLibTalker talker;
            MR_CTRL_INFO info;
            std::memset(&info, 0, sizeof info);
            // Both kinds of failure give the caller the same word; the trace alone tells them
            // apart.
            EXPECT_EQ(0x8002u, sendBlock(talker, 1, 0, SL_LIB_SELECTOR_IR, &info, sizeof info));
            EXPECT_EQ(1u, sb.count(sb.trace(), c.traceLine));
            EXPECT_EQ(1u, sb.count(sb.toolLog(), "doRPM.sh ran"));
            // No call reached a generation 1 library, so its log lines counted further down come
            // from the second try.
            EXPECT_TRUE(sb.calls(1).empty());

            // The same adapter now finds the right file. A failed load is not remembered, so the
            // next command starts the whole load again and succeeds.
            sb.placeLibrary(1, "libstorelibir.so");
            EXPECT_EQ(0u, sendBlock(talker, 1, 0, SL_LIB_SELECTOR_IR, &info, sizeof info));
            EXPECT_STREQ("SAS HBA 6", info.productName);
            // The script runs a second time because a package that was there before leaves the
            // flag false, and the flag is what would make a load skip the script.
            EXPECT_EQ(2u, sb.count(sb.toolLog(), "doRPM.sh ran"));
            EXPECT_EQ(1u, sb.calls(1, "0,0").size());
        }
        // Every handle opened was closed again, the failed one at once.
        std::vector<std::string> hostLog = sb.hostLog();
        // Opened handles are the dlopen lines less the failed ones. In the case without an entry
        // point this includes the wrong library, which must be closed although it was never used.
        EXPECT_EQ(sb.count(hostLog, "dlopen ") - sb.count(hostLog, " failed"), sb.count(hostLog, "dlclose"));
        // One exit call and one freeing line, both for the library loaded at the second try; the
        // handle of the failed load is closed without either.
        EXPECT_EQ(1u, sb.calls(1, "0,9").size());
        EXPECT_EQ(1u, sb.count(sb.trace(), "ExitLibrary: Freeing storelibir dll"));
    }
}

TEST(StoreLibTalker, FailedInitialisationKeepsTheLibraryLoaded)
{
    StoreLibSandbox sb("storelib-init-fails");
    // The rule hits the first (0,0), which is the adapter's own initialisation and not the
    // caller's command.
    sb.scenario(std::string(kServer) + "fault gen=0 cmd=0,0 nth=1 word=0x8005\n");
    ZEBStoreLibTalker talker;
    SL_CTRL_LIST_T list;
    // The caller gets the word of the failed initialisation, and its own command is not sent.
    EXPECT_EQ(0x8005u, initLikeTheEnumeration(talker, 0, list));
    EXPECT_EQ(1u, sb.count(sb.trace(), "ProcessLibCommand 1: Init Library failed XX rc=8005"));
    // The next command goes straight to the library, without a new initialisation.
    EXPECT_EQ(0u, initLikeTheEnumeration(talker, 0, list));
    EXPECT_EQ(2u, list.count);
    // The two calls are the failed initialisation and the caller's second command. Had the
    // caller's first command been sent, or the initialisation repeated, there would be three.
    EXPECT_EQ(2u, sb.calls(0, "0,0").size());
    // One open in all: the library stayed loaded after the failure.
    EXPECT_EQ(1u, sb.count(sb.hostLog(), "dlopen ./libstorelib.so"));
}

TEST(StoreLibTalker, PhysicalDevicesCarryWhatTheEnumerationReads)
{
    StoreLibSandbox sb("storelib-pd");
    // With nth=2 the first (1,4) is answered normally and the second returns 0x800A.
    sb.scenario(std::string(kServer) + "fault gen=0 cmd=1,4 nth=2 word=0x800A\n");
    ZEBStoreLibTalker talker;
    MR_PD_LIST pdList;
    std::memset(&pdList, 0, sizeof pdList);
    ASSERT_EQ(0u, sendBlock(talker, 1, 4, 0, &pdList, sizeof pdList));
    // The two disks and the enclosure of controller 0, in scenario order: ids 8, 9 and 32. The
    // enclosure is told from the disks by its SCSI device type, 13 against 0.
    ASSERT_EQ(3u, pdList.count);
    EXPECT_EQ(8, pdList.addr[0].deviceId);
    EXPECT_EQ(0, pdList.addr[0].scsiDevType);
    EXPECT_EQ(32, pdList.addr[2].deviceId);
    EXPECT_EQ(13, pdList.addr[2].scsiDevType);
    // The second list read meets the fault rule.
    EXPECT_EQ(0x800Au, sendBlock(talker, 1, 4, 0, &pdList, sizeof pdList));

    MR_PD_INFO pd;
    std::memset(&pd, 0, sizeof pd);
    // Here the device is given as a number, and the adapter builds the 8-byte reference from it: 9
    // arrives as 09 followed by seven zero bytes, the id being stored low byte first.
    ASSERT_EQ(0u, talker.doProcessLibCommand(2, 0, 0, 9, &pd, sizeof pd, 0xFF));
    EXPECT_EQ(9, pd.ref.deviceId);
    EXPECT_EQ(MR_PD_INTF_SATA, mrPdInterface(pd));
    EXPECT_EQ(MR_PD_SECURITY_LOCKED, pd.security & MR_PD_SECURITY_LOCKED);
    // In INQUIRY data the product name starts at offset 16 and is 16 bytes wide, padded with
    // spaces; the revision takes the next 4. So the ten letters of "WDC WD5000" are followed by
    // six spaces and "1D01", 20 bytes together.
    EXPECT_EQ(0, std::memcmp(pd.inquiryData + 16, "WDC WD5000      1D01", 20));
    EXPECT_TRUE(has(sb.calls(0, "2,0").back(), " ref=0900000000000000 "));

    // The seven-argument form: the 8 given bytes are the whole reference.
    U8 ref[8] = {32, 0, 0, 0, 0, 0, 0, 0};
    std::memset(&pd, 0, sizeof pd);
    // The overload is chosen by the pointer in fourth place. Id 32 is 0x20 in the first byte of
    // the reference, and the final 7 leaves the logged parameter bytes at zero.
    ASSERT_EQ(0u, talker.ProcessLibCommand(2, 0, 0, ref, &pd, sizeof pd, 7));
    EXPECT_EQ(0, std::memcmp(pd.inquiryData + 16, "JX7020", 6));
    EXPECT_TRUE(has(sb.calls(0, "2,0").back(), " ref=2000000000000000 param=0000000000000000 "));
}

TEST(StoreLibTalker, PassThroughFillsTheHeadAndCopiesTheDataBack)
{
    StoreLibSandbox sb("storelib-passthru");
    sb.scenario(kServer);
    ZEBStoreLibTalker talker;

    // Standard INQUIRY, 48 bytes from the device into a buffer full of 0xAA.
    U8 inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x30, 0x00};
    // The 0xAA filling makes a byte that was not copied back stand out, since the expected answer
    // contains no such value.
    std::vector<unsigned char> buffer(48, 0xAA);
    EXPECT_EQ(0, talker.SCSIPassThrough(0, 8, inquiry, 6, buffer.data(), 48, SL_DIR_READ));
    // The header's fifth byte, 91, counts the bytes after it, so the device describes an answer of
    // 91 + 5 = 96 bytes. The buffer takes the first 48: 8 of header, 8 vendor, 16 product, 4
    // revision and 12 serial number.
    std::vector<unsigned char> expected = {0x00, 0x00, 0x05, 0x02, 91, 0x00, 0x00, 0x00};
    append(expected, textBytes("DISKVEND", 8, ' '));
    append(expected, textBytes("TD3300SAS", 16, ' '));
    append(expected, textBytes("ES64", 4, ' '));
    append(expected, textBytes("3SJ1ABCD", 12, '\0'));
    EXPECT_EQ(expected, buffer);
    std::string line = sb.calls(0, "6,0").back();
    // Head: 65 + 48 bytes, target 8, direction 2, 30 seconds, the CDB; and no
    // data went to the device (the packet's data area was all zero).
    EXPECT_TRUE(has(line, " ctrl=0x00000000 ref=0800000000000000 param=0000000000000000 size=113 target=8 dir=2"
                          " timeout=30 cdblen=6 cdb=120000003000 len=48 status=0x00 in="
                          + digestOf(std::vector<unsigned char>(48, 0)) + " "))
        << line;

    // Device identification page, cut to the allocation length.
    U8 page83[6] = {0x12, 0x01, 0x83, 0x00, 0x08, 0x00};
    // The page has a 4-byte header and 12 bytes of content. Cutting it to 8 bytes leaves the
    // length field at 0x0c, so a reader must go by the buffer size as well as by that field.
    std::vector<unsigned char> id(8, 0xAA);
    EXPECT_EQ(0, talker.SCSIPassThrough(0, 8, page83, 6, id.data(), 8, SL_DIR_READ));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x83, 0x00, 0x0c, 0x01, 0x03, 0x00, 0x08}), id);

    // Data to the device travels in the packet (the device refuses this
    // operation code, and the buffer comes back as the packet left it).
    U8 modeSelect[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0};
    std::vector<unsigned char> out = {1, 2, 3, 4, 5, 6, 7, 8};
    // A copy is kept because the call writes the packet's data area back over out, even for a
    // write.
    std::vector<unsigned char> sent = out;
    // The return value is the SCSI status, here 2 for CHECK CONDITION, since the library call
    // itself succeeded.
    EXPECT_EQ(2, talker.SCSIPassThrough(0, 8, modeSelect, 10, out.data(), 8, SL_DIR_WRITE));
    EXPECT_EQ(sent, out);
    // The packet is 65 bytes of head and 8 of data, 73 in all. The digest of the sent bytes proves
    // that they reached the device.
    EXPECT_TRUE(has(sb.calls(0, "6,0").back(), " size=73 target=8 dir=1 timeout=30 cdblen=10 cdb=55100000000000000800"
                                                " len=8 status=0x02 in=" + digestOf(sent) + " "));

    // No data direction: the buffer comes back as the zeroed data area.
    U8 tur[6] = {0, 0, 0, 0, 0, 0};
    std::vector<unsigned char> scratch(16, 0xAA);
    // The 16 bytes still count towards the packet (65 + 16 = 81) although the direction says that
    // no data moves.
    EXPECT_EQ(0, talker.SCSIPassThrough(0, 8, tur, 6, scratch.data(), 16, SL_DIR_NONE));
    EXPECT_EQ(std::vector<unsigned char>(16, 0), scratch);
    EXPECT_TRUE(has(sb.calls(0, "6,0").back(), " size=81 target=8 dir=0 timeout=30 cdblen=6 cdb=000000000000 len=16 "));
}

// A packet its caller built in place: the same head and the same result as
// the buffer form; the data goes out as built and what comes back stays in
// the packet.
TEST(StoreLibTalker, APacketBuiltInPlaceIsSentAsBuilt)
{
    StoreLibSandbox sb("storelib-packet");
    sb.scenario(kServer);
    ZEBStoreLibTalker talker;

    U8 modeSelect[10] = {0x55, 0x10, 0, 0, 0, 0, 0, 0, 8, 0};
    const std::vector<unsigned char> sent = {1, 2, 3, 4, 5, 6, 7, 8};
    PassThruPacket out(sent.size());
    ASSERT_TRUE(out);
    std::memcpy(out.data(), sent.data(), sent.size());
    EXPECT_EQ(2, talker.SCSIPassThrough(0, 8, modeSelect, 10, out, SL_DIR_WRITE));
    EXPECT_TRUE(has(sb.calls(0, "6,0").back(), " size=73 target=8 dir=1 timeout=30 cdblen=10 cdb=55100000000000000800"
                                                " len=8 status=0x02 in=" + digestOf(sent) + " "));

    U8 page83[6] = {0x12, 0x01, 0x83, 0x00, 0x08, 0x00};
    PassThruPacket in(8);
    ASSERT_TRUE(in);
    EXPECT_EQ(0, talker.SCSIPassThrough(0, 8, page83, 6, in, SL_DIR_READ));
    EXPECT_EQ((std::vector<unsigned char>{0x00, 0x83, 0x00, 0x0c, 0x01, 0x03, 0x00, 0x08}),
              std::vector<unsigned char>(in.data(), in.data() + 8));

    // A CDB the head cannot hold: nothing is sent.
    const std::size_t calls = sb.calls(0, "6,0").size();
    U8 longCdb[17] = {};
    EXPECT_EQ(3, talker.SCSIPassThrough(0, 8, longCdb, 17, in, SL_DIR_READ));
    EXPECT_EQ(calls, sb.calls(0, "6,0").size());
}

// A download sends its pages from one packet: renewed, it is a zero-filled
// packet of the new length again, never longer than it was made.
TEST(StoreLibTalker, ARenewedPacketIsZeroFilledAgain)
{
    PassThruPacket packet(16);
    ASSERT_TRUE(packet);
    std::memset(packet.head(), 0xAA, packet.size());
    packet.renew(10);
    EXPECT_EQ(10u, packet.dataLength());
    EXPECT_EQ(75u, packet.size());
    const U8* bytes = reinterpret_cast<const U8*>(packet.head());
    EXPECT_EQ(std::vector<U8>(75, 0), std::vector<U8>(bytes, bytes + 75));
    packet.renew(40);
    EXPECT_EQ(16u, packet.dataLength());
    EXPECT_EQ(std::vector<U8>(81, 0), std::vector<U8>(bytes, bytes + 81));
}

TEST(StoreLibTalker, CheckConditionReturnsTheStatusAndTracesTheSense)
{
    StoreLibSandbox sb("storelib-check-condition");
    // The first rule applies twice, so the third TEST UNIT READY to device 32 succeeds. The second
    // answers INQUIRY with a library word instead of a SCSI status.
    sb.scenario(std::string(kServer)
                + "fault gen=0 cmd=6,0 dev=32 op=0x00 times=2 status=2 key=0x6 asc=0x29 ascq=0x02\n"
                  "fault gen=0 cmd=6,0 dev=32 op=0x12 word=0x8009\n");
    ZEBStoreLibTalker talker;
    U8 tur[6] = {0, 0, 0, 0, 0, 0};
    // A null buffer with length 0 is a valid request for a command without data.
    EXPECT_EQ(2, talker.SCSIPassThrough(0, 32, tur, 6, nullptr, 0, SL_DIR_NONE));
    std::vector<std::string> trace = sb.trace();
    // The sense is traced as 32 bytes in hex, on one line. Byte 2 is the key (06), bytes 12 and 13
    // are the code and its qualifier (29 and 02), as the fault rule gives them.
    EXPECT_TRUE(containsBlock(trace, {
        "SCSIPassThrough 1: GOOD calling ProcessLibCommand",
        "SCSIPassThrough 1: GOOD RC: but non-zero SCSIStatus=2",
        "SCSIPassThrough 1: SenseData=70:00:06:00:00:00:00:0a:00:00:00:00:29:02:00:00:"
        "00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:00:",
    }));

    // The sense form hands the sense bytes to the caller.
    U8 sense[32];
    std::memset(sense, 0xAA, sizeof sense);
    // The second and last use of the fault rule. The added sense pointer comes before the
    // direction and selects the other overload, which returns the status in the same way.
    EXPECT_EQ(2, talker.SCSIPassThrough(0, 32, tur, 6, nullptr, 0, sense, SL_DIR_NONE));
    const U8 expectedSense[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x29, 0x02, 0, 0, 0, 0};
    // Fixed-format sense is 18 bytes here, 8 plus the 10 announced in byte 7. The rest of the
    // 32-byte buffer is not checked.
    EXPECT_EQ(0, std::memcmp(expectedSense, sense, sizeof expectedSense));
    EXPECT_EQ(0, talker.SCSIPassThrough(0, 32, tur, 6, nullptr, 0, sense, SL_DIR_NONE));

    // A library word wins over any status.
    U8 inquiry[6] = {0x12, 0x00, 0x00, 0x00, 0x30, 0x00};
    U8 data[48];
    // The return value carries either a library word or a SCSI status. A caller must expect values
    // such as 0x8009 beside small ones such as 2.
    EXPECT_EQ(0x8009, talker.SCSIPassThrough(0, 32, inquiry, 6, data, 48, SL_DIR_READ));
    // trace is a snapshot of the log file, so it has to be read again to show the latest call.
    trace = sb.trace();
    EXPECT_TRUE(containsBlock(trace, {"SCSIPassThrough 1: ERROR:ERROR calling ProcessLibCommand",
                                      "SCSIPassThrough 1: retval=8009"}));
}

TEST(StoreLibTalker, RequestSenseServesThePendingSenseAcrossRuns)
{
    StoreLibSandbox sb("storelib-request-sense");
    // Two entries wait for the same device and are handed out in the order of the scenario, one
    // for each REQUEST SENSE.
    sb.scenario(std::string(kServer)
                + "sense gen=0 ctrl=0 dev=32 key=0x2 asc=0x04 ascq=0x01\n"
                  "sense gen=0 ctrl=0 dev=32 key=0x6 asc=0x29 ascq=0x00\n");
    // The allocation length, 0x12, is 18 bytes: exactly one fixed-format sense record.
    U8 requestSense[6] = {0x03, 0x00, 0x00, 0x00, 0x12, 0x00};
    // Builds the expected record: 0x70 marks current sense in fixed format, and byte 7 counts the
    // 10 bytes after the first 8. The other fields stay zero.
    auto senseOf = [](U8 key, U8 asc, U8 ascq) {
        std::vector<unsigned char> s(18, 0);
        s[0] = 0x70;
        s[2] = key;
        s[7] = 10;
        s[12] = asc;
        s[13] = ascq;
        return s;
    };
    std::vector<unsigned char> data(18, 0xAA);
    {
        // Leaving this scope destroys the adapter, which unloads the library. The place in the
        // queue must therefore be kept outside the library's memory for the second adapter to go
        // on with the next entry.
        ZEBStoreLibTalker first;
        EXPECT_EQ(0, first.SCSIPassThrough(0, 32, requestSense, 6, data.data(), 18, SL_DIR_READ));
        EXPECT_EQ(senseOf(0x2, 0x04, 0x01), data);
    }
    // A later run sees what the first one consumed.
    ZEBStoreLibTalker second;
    EXPECT_EQ(0, second.SCSIPassThrough(0, 32, requestSense, 6, data.data(), 18, SL_DIR_READ));
    EXPECT_EQ(senseOf(0x6, 0x29, 0x00), data);
    // With both entries consumed the command still succeeds and returns a well-formed record whose
    // key is 0, no sense.
    EXPECT_EQ(0, second.SCSIPassThrough(0, 32, requestSense, 6, data.data(), 18, SL_DIR_READ));
    EXPECT_EQ(senseOf(0, 0, 0), data);
}

TEST(StoreLibTalker, RefusesPacketsItCannotBuildWithoutSendingThem)
{
    struct Case {
        const char* name;
        U8 cdblen;
        int retbuflen;
        bool senseForm;
    };
    // The limits tried are a CDB one byte over 16, lengths below zero, and INT_MAX, to which the
    // 65 bytes of the packet head cannot be added within an int. Both overloads are covered, as
    // each takes its own arguments.
    const Case cases[] = {
        {"cdb of 17 bytes", 17, 16, false},
        {"negative length", 6, -1, false},
        {"length that overflows the packet size", 6, INT_MAX, false},
        {"cdb of 17 bytes, sense form", 17, 16, true},
        {"negative length, sense form", 6, INT_MIN, true},
    };
    StoreLibSandbox sb("storelib-refused-packets");
    sb.scenario(kServer);
    ZEBStoreLibTalker talker;
    // The array really has 17 bytes, so cdblen describes it truthfully and the refusal rests on
    // the length alone.
    U8 cdb[17] = {0x12, 0, 0, 0, 0x10, 0};
    U8 buffer[16] = {};
    U8 sense[32] = {};
    for (const Case& c : cases) {
        int rc = c.senseForm ? talker.SCSIPassThrough(0, 8, cdb, c.cdblen, buffer, c.retbuflen, sense, SL_DIR_READ)
                             : talker.SCSIPassThrough(0, 8, cdb, c.cdblen, buffer, c.retbuflen, SL_DIR_READ);
        // 3 is the adapter's own refusal; the cases differ in reason but not in result.
        EXPECT_EQ(3, rc) << c.name;
    }
    // An empty log means that not even the initialising (0,0) was sent, so the refusal comes
    // before any library is put to use.
    EXPECT_TRUE(sb.simLog().empty());
}

TEST(StoreLibTalker, ReceiveDiagnosticResultHandsOverTheWholePage)
{
    StoreLibSandbox sb("storelib-diagnostic");
    sb.scenario(kServer);
    ZEBStoreLibTalker talker;
    // The callee allocates the page and hands it over through the unique_ptr, together with its
    // length.
    std::unique_ptr<U8[]> page;
    U16 length = 0;
    ASSERT_EQ(0, talker.ReceiveDiagnosticResult(0, 32, 4, page, length));
    ASSERT_NE(nullptr, page.get());
    // The length is that of the buffer, not of the page. The page itself has 12 bytes, a 4-byte
    // header and the 8 it announces, and the remaining 116 are zero.
    EXPECT_EQ(128, length);
    std::vector<unsigned char> got(page.get(), page.get() + 128);
    std::vector<unsigned char> expected = {0x04, 0x00, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xff};
    expected.resize(128, 0);
    EXPECT_EQ(expected, got);
    // The CDB asks for page 4 with an allocation length of 0x0080, which is 128; with the head of
    // 65 bytes the packet has 193.
    EXPECT_TRUE(has(sb.calls(0, "6,0").back(), " size=193 target=32 dir=2 timeout=30 cdblen=6 cdb=1c0104008000 len=128 "));
    EXPECT_EQ(1u, sb.count(sb.trace(), "Good return code from ScsiCommand number 2"));

    // A page the enclosure does not have: CHECK CONDITION, no buffer.
    EXPECT_EQ(2, talker.ReceiveDiagnosticResult(0, 32, 5, page, length));
    // The page and length of the earlier success are gone: a failed call resets both outputs, so a
    // caller cannot mistake old data for a new answer.
    EXPECT_EQ(nullptr, page.get());
    EXPECT_EQ(0, length);
    EXPECT_EQ(1u, sb.count(sb.trace(), "BAD return code from ScsiCommand number 2"));
}

TEST(StoreLibTalker, DetectsTheHostOperatingSystemFromTheReleaseFiles)
{
    // code is what getLinuxOSCode returns and result what getLinuxOSVer returns. In these cases an
    // unrecognised system gives -1 and 0, a recognised one its code and 1.
    struct Case {
        const char* file;
        const char* content;
        int code;
        int result;
    };
    // The content matters as well as the file: the same etc/redhat-release leads to 0, 1, 10 or 4,
    // and release 3 is not recognised at all. VERSION and VER_INFO use different keys but share
    // code 5.
    const Case cases[] = {
        {"etc/vmware-release", "VMware ESX 4.0 (Kandinsky)\n", 8, 1},
        {"etc/vmware-release", "VMware ESX Server 3 (Dali)\n", 6, 1},
        {"etc/redhat-release", "Red Hat Enterprise Linux AS release 4 (Nahant Update 7)\n", 0, 1},
        {"etc/redhat-release", "Red Hat Enterprise Linux Server release 5.3 (Tikanga)\n", 1, 1},
        {"etc/redhat-release", "Red Hat Enterprise Linux Server release 6.0 (Santiago)\n", 10, 1},
        {"etc/redhat-release", "Red Hat Enterprise Linux ES release 3 (Taroon)\n", -1, 0},
        {"etc/redhat-release", "XenServer release 5.5.0-25727p (xenenterprise)\n", 4, 1},
        {"etc/SuSE-release", "SUSE LINUX Enterprise Server 9 (i586)\nVERSION = 9\n", 2, 1},
        {"etc/SuSE-release", "SUSE Linux Enterprise Server 10 (i586)\n", 3, 1},
        {"etc/SuSE-release", "SUSE Linux Enterprise Server 11 (i586)\n", 7, 1},
        {"VERSION", "BUILD=12\nZRT_MAJOR_VERSION=1\n", 5, 1},
        {"VER_INFO", "WMX_MAJOR_VERSION=3\n", 5, 1},
        {"etc/hostname", "builder\n", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // A new sandbox for each case keeps the release file of one case from being found in the
        // next. No library is placed, since detection needs none.
        StoreLibSandbox sb("storelib-os", {});
        sb.box().write(c.file, c.content);
        ZEBStoreLibTalker talker;
        EXPECT_EQ(c.code, talker.getLinuxOSCode());
        EXPECT_EQ(c.result, talker.getLinuxOSVer());
    }
    // An embedded environment that ships a Red Hat-style release file.
    StoreLibSandbox sb("storelib-os-zrt", {});
    // The release file names no known distribution, so the answer has to come from zrt-version.
    // Its key stands on the second line, and the result is 9, not the 5 that the same key gives in
    // VERSION.
    sb.box().write("etc/redhat-release", "Embedded environment\n");
    sb.box().write("zrt-version", "X=1\nZRT_MAJOR_VERSION=4\n");
    ZEBStoreLibTalker talker;
    EXPECT_EQ(9, talker.getLinuxOSCode());
}

// The adapter reads the release files by the flash-store client's rules: a
// release file that is no regular file is never opened (a FIFO would hold the
// run up for good), and a first line longer than 1023 characters matches
// nothing.
TEST(StoreLibTalker, ReleaseFilesThatCannotBeReadArePassedOver)
{
    {
        StoreLibSandbox sb("storelib-os-fifo", {});
        sb.box().write("etc/redhat-release", "Red Hat Enterprise Linux Server release 5.3 (Tikanga)\n");
        ASSERT_EQ(0, ::mkfifo(sb.box().file("etc/vmware-release").c_str(), 0644));
        ZEBStoreLibTalker talker;
        EXPECT_EQ(1, talker.getLinuxOSCode());
    }
    StoreLibSandbox sb("storelib-os-long", {});
    sb.box().write("etc/redhat-release", std::string(1100, ' ') + "Red Hat release 5\n");
    sb.box().write("VERSION", "ZRT_MAJOR_VERSION=1\n");
    ZEBStoreLibTalker talker;
    EXPECT_EQ(5, talker.getLinuxOSCode());
}

TEST(StoreLibTalker, EsxFourHostLoadsTheLibrariesFromTheEsxFolder)
{
    // setUserIdResult is what the simulated host answers to the attempt to change the user id;
    // folder is where the library must then be loaded from.
    struct Case {
        const char* name;
        int setUserIdResult;
        const char* folder;
    };
    const Case cases[] = {
        {"root", 0, "ESX/"},
        {"not root", -1, "./"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No library is placed by default. The one put into the expected folder below is the only
        // copy, so a load from the other folder would fail.
        StoreLibSandbox sb(std::string("storelib-esx4-") + (c.setUserIdResult ? "user" : "root"), {});
        sb.scenario(kServer);
        sb.box().write("etc/vmware-release", "VMware ESX 4.0 (Kandinsky)\n");
        sb.placeLibrary(0, std::string(c.folder) + "libstorelib.so");
        // This has to be set before the first command, because that command triggers the load and
        // with it the choice of folder.
        sb.host().m_setUserIdResult = c.setUserIdResult;
        ZEBStoreLibTalker talker;
        SL_CTRL_LIST_T list;
        EXPECT_EQ(0u, initLikeTheEnumeration(talker, 0, list));
        EXPECT_EQ(2u, list.count);
        EXPECT_EQ(1u, sb.count(sb.hostLog(), std::string("dlopen ") + c.folder + "libstorelib.so ok"));
        // This trace line marks the ESX branch, so it must be missing when the user id could not
        // be changed. The path really opened is the one checked in the host log above.
        EXPECT_EQ(c.setUserIdResult == 0 ? 1u : 0u,
                  sb.count(sb.trace(), "ProcessLibCommand 1: loading ESX library:./libstorelib.so"));
    }
}

TEST(StoreLibTalker, ExitLibraryExitsAndUnloadsEachLoadedLibraryInOrder)
{
    // commands lists the shell commands of the whole run in order; exitTrace lists the debug log
    // from the first exit line to its end.
    struct Case {
        const char* name;
        bool loadLibraries;
        bool packageInstalledBefore;
        std::vector<std::string> commands;
        std::vector<std::string> exitTrace;
    };
    const std::string script = "./doRPM.sh > /dev/null 2>&1";
    // A package this run installed needs the script once and is removed at the end. One that was
    // there before makes the script run at each of the three loads, and the end removes just the
    // marker file rpm_rc. Without any load the script never runs, yet the marker's removal is
    // still attempted.
    const Case cases[] = {
        {"this run installed the package", true, false,
         {script, "rpm -e kolvadm-storelib-sysfs.i386 > /dev/null 2>&1"},
         {"ExitLibrary: Exiting libraries", "ExitLibrary: Exiting storelib", "ExitLibrary: Exiting storelibir",
          "ExitLibrary: Error when exiting storelibir lib", "ExitLibrary: Exiting storelibir gen 2",
          "ExitLibrary: Freeing dlls", "ExitLibrary: Freeing storelib dll", "ExitLibrary: Freeing storelibir dll",
          "ExitLibrary: Freeing storelibir-2 dll", "removing utils RPM"}},
        {"the package was there before", true, true,
         {script, script, script, "rm rpm_rc > /dev/null 2>&1"},
         {"ExitLibrary: Exiting libraries", "ExitLibrary: Exiting storelib", "ExitLibrary: Exiting storelibir",
          "ExitLibrary: Error when exiting storelibir lib", "ExitLibrary: Exiting storelibir gen 2",
          "ExitLibrary: Freeing dlls", "ExitLibrary: Freeing storelib dll", "ExitLibrary: Freeing storelibir dll",
          "ExitLibrary: Freeing storelibir-2 dll", "no need to remove utils RPM"}},
        {"no library was loaded", false, false,
         {"rm rpm_rc > /dev/null 2>&1"},
         {"ExitLibrary: Exiting libraries", "ExitLibrary: Freeing dlls", "no need to remove utils RPM"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreLibSandbox sb(std::string("storelib-exit-") + (c.loadLibraries ? "" : "none-")
                           + (c.packageInstalledBefore ? "installed" : "fresh"));
        // Generation 1 answers its exit command with an error. The expected traces show that the
        // adapter records it and still goes on to exit generation 2 and free all three libraries.
        sb.scenario(std::string(kServer) + "fault gen=1 cmd=0,9 word=0x8005\n");
        sb.installScript(c.packageInstalledBefore);
        {
            // The adapter's destructor does the exit work, so the block must close before the logs
            // are examined.
            ZEBStoreLibTalker talker;
            for (int lib = 0; c.loadLibraries && lib < 3; ++lib) {
                SL_CTRL_LIST_T list;
                ASSERT_EQ(0u, initLikeTheEnumeration(talker, lib, list));
            }
        }
        EXPECT_EQ(c.commands, sb.host().commands());
        std::vector<std::string> trace = sb.trace();
        // Everything before the first exit line belongs to the loads. Comparing from there to the
        // end also catches an entry traced after the clean-up.
        auto start = std::find(trace.begin(), trace.end(), "ExitLibrary: Exiting libraries");
        EXPECT_EQ(c.exitTrace, std::vector<std::string>(start, trace.end()));

        // (0,9) reaches each loaded library last, in library order; all are unloaded.
        std::vector<std::string> log = sb.simLog();
        // The first five characters of a call line, such as "lib=1", name the library and are
        // enough to compare the order of the exits.
        std::vector<std::string> exits;
        for (const std::string& line : log) {
            if (has(line, " cmd=0,9 "))
                exits.push_back(line.substr(0, 5));
        }
        const std::vector<std::string> expectedExits =
            c.loadLibraries ? std::vector<std::string>{"lib=0", "lib=1", "lib=2"} : std::vector<std::string>{};
        EXPECT_EQ(expectedExits, exits);
        for (int lib = 0; c.loadLibraries && lib < 3; ++lib)
            EXPECT_TRUE(has(sb.calls(lib).back(), " cmd=0,9 ")) << lib;
        std::vector<std::string> hostLog = sb.hostLog();
        // Three unloads for three loads, including generation 1, whose exit command failed.
        EXPECT_EQ(c.loadLibraries ? 3u : 0u, sb.count(hostLog, "dlclose"));
        // The marker must be gone in each case, whether the script had left it or it never
        // existed.
        EXPECT_FALSE(sb.box().exists("rpm_rc"));
        // The package is gone again when this run installed it, and stays when it was there.
        EXPECT_EQ(c.packageInstalledBefore, has(sb.box().read("var/lib/rpm/packages"), "kolvadm-storelib-sysfs"));
    }
}
