// The simulated disks, logical drives and patrol read answer as the real
// ones do, and refuse (as a VIOLATION) what a real library would not take.
#include "DiskImageBuilder.h"
#include "StoreLibSandbox.h"

#include "StoreLibRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <vector>

using namespace storelibtest;

namespace {

// The return code of a call that the simulator logs as a VIOLATION, in contrast to a disk's own
// refusal, which returns 0 and sets a SCSI status.
const U32 kRefused = 0x8004;

// A pass-through packet of n data bytes to device id with the CDB given.
Block packet(U16 id, const std::vector<U8>& cdb, std::size_t n, U8 dir)
{
    // The block holds the pass-through header and the n data bytes together, so its size comes
    // from slPassThruPacketSize and not from n alone. The data stays as Block leaves it; callers
    // that write fill it through packetData().
    Block b(6, 0, slPassThruPacketSize(n));
    b.lcp.pdRef.deviceId = id;
    SL_SCSI_PASSTHRU_T* p = b.packet();
    p->targetId = id;
    p->cmd = 1;
    p->dir = dir;
    p->timeout = 30;
    p->cdbLength = static_cast<U8>(cdb.size());
    // The CDB must fit the packet's array, which is not checked here; the longest one in these
    // tests has 16 bytes.
    std::memcpy(p->cdb, cdb.data(), cdb.size());
    p->dataSize = static_cast<U32>(n);
    return b;
}

// Offset and length go in as three bytes each, highest first: offset 30 becomes 00 00 1E and
// length 40 becomes 00 00 28. Bits above the 24th are dropped.
std::vector<U8> writeBufferCdb(U8 mode, U32 offset, U32 length)
{
    return {0x3B, mode, 0, U8(offset >> 16), U8(offset >> 8), U8(offset), U8(length >> 16), U8(length >> 8),
            U8(length), 0};
}

// Microcode the simulated disks take: header and body, n bytes in all.
std::vector<U8> microcode(std::size_t n, const std::string& revision)
{
    // The filler comes first, because the header is then written over the start of it.
    std::vector<U8> code(n, 0x5A);
    putMicrocodeHeader(code.data(), n, revision);
    return code;
}

// ATA PASS-THROUGH (16) with READ LOG EXT (0x2F) for log 0x99. Byte 1 is the protocol shifted left
// by one plus the extend bit: 4 * 2 + 1 = 0x09, PIO data-in. Byte 6 asks for one block, which is
// why 512 data bytes fit and 256 do not.
const std::vector<U8> kReadLog99 = {0x85, 0x09, 0x0E, 0, 0, 0, 1, 0, 0x99, 0, 0, 0, 0, 0, 0x2F, 0};

// The tests lean on these values: disk 8 answers as SAS, disk 9 as SATA without mode 7 and as the
// only member of logical drive 4, and the controller's sequence number starts at 3.
const char* const kServer =
    "controller gen=0 id=0 prmode=0 prstate=0 ctrlseq=3\n"
    "device gen=0 ctrl=0 id=8 type=0 intf=2 revision=OLD1 compid=11\n"
    "device gen=0 ctrl=0 id=9 type=0 intf=3 revision=OLD1 compid=22 mode7=0\n"
    "ld gen=0 ctrl=0 target=4 pds=9 state=3\n";

// Loads the simulated library from its own sandbox and sends the init command, so a test can issue
// calls at once. The destructor body unloads the library before the m_box member goes, so the
// sandbox outlives the library that was loaded from it.
class SimLibrary {
public:
    explicit SimLibrary(const std::string& name) : m_box(name, {0})
    {
        // The scenario is written before the library is loaded and gets its first command.
        m_box.scenario(kServer);
        m_handle = dlopen(m_box.box().file("libstorelib.so").c_str(), RTLD_NOW);
        // Google Test's ASSERT macros return from the function and cannot be used in a
        // constructor, hence EXPECT.
        EXPECT_NE(nullptr, m_handle);
        m_entry = reinterpret_cast<PFN_PROCESS_LIB_COMMAND>(dlsym(m_handle, "ProcessLibCommand"));
        Block init(0, 0, sizeof(SL_CTRL_LIST_T));
        EXPECT_EQ(0u, call(init));
    }
    ~SimLibrary()
    {
        if (m_handle != nullptr)
            dlclose(m_handle);
    }
    U32 call(Block& b) { return m_entry(&b.lcp); }
    StoreLibSandbox& box() { return m_box; }
    // Reads the file afresh each time, so a test can compare the state before and after a command.
    std::string state() const { return m_box.box().read("storelibsim-0.state"); }

private:
    StoreLibSandbox m_box;
    void* m_handle = nullptr;
    PFN_PROCESS_LIB_COMMAND m_entry = nullptr;
};

}  // namespace

// Each case breaks one rule and must leave exactly one VIOLATION that gives the reason, so a call
// refused for some other cause fails the test.
TEST(SimDisks, RefusesMalformedCalls)
{
    struct Case {
        const char* name;
        const char* reason;
        std::function<Block()> make;
    };
    // Two sizes disagree in the first case: the CDB announces 16 bytes while the packet carries
    // 32. The direction case keeps both at 16 and turns only the direction round.
    const Case cases[] = {
        {"length differs from the data", "parameter list length 16 for 32 data bytes",
         [] { return packet(8, writeBufferCdb(5, 0, 16), 32, SL_DIR_WRITE); }},
        {"write buffer reading", "direction 2 does not fit the CDB",
         [] { return packet(8, writeBufferCdb(5, 0, 16), 16, SL_DIR_READ); }},
        {"buffer id", "buffer id 1",
         [] {
             std::vector<U8> cdb = writeBufferCdb(5, 0, 16);
             cdb[2] = 1;
             return packet(8, cdb, 16, SL_DIR_WRITE);
         }},
        {"ata blocks and data", "ATA PASS-THROUGH of 1 blocks with 256 data bytes",
         [] { return packet(9, kReadLog99, 256, SL_DIR_READ); }},
        {"logical drive reference", "reference bytes beyond the target id set",
         [] {
             // Target 4 exists in the scenario; the sequence number alone makes this reference
             // unacceptable.
             Block b(3, 0, sizeof(MR_LD_INFO));
             b.lcp.ldRef.targetId = 4;
             b.lcp.ldRef.seqNum = 1;
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new library for each case keeps the counts below to that case's own log lines.
        SimLibrary lib("sim-disks-strict");
        // Must come before the call, since the violation is wanted here.
        lib.box().expectViolations();
        Block b = c.make();
        EXPECT_EQ(kRefused, lib.call(b));
        std::vector<std::string> log = lib.box().simLog();
        EXPECT_EQ(1u, lib.box().count(log, "VIOLATION"));
        EXPECT_EQ(1u, lib.box().count(log, c.reason));
    }
}

// A command that the disk itself rejects still returns 0 from the library. The rejection shows
// only in the packet's SCSI status and sense data, so both levels are checked.
TEST(SimDisks, SatLayerAndVendorPages)
{
    SimLibrary lib("sim-disks-sat");
    // A SAS disk does not know ATA PASS-THROUGH.
    Block sas = packet(8, kReadLog99, 512, SL_DIR_READ);
    EXPECT_EQ(0u, lib.call(sas));
    EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, sas.packet()->scsiStatus);
    // In fixed-format sense data byte 2 holds the sense key, here 5 for an illegal request, and
    // byte 12 the additional code: 0x20 is an unknown operation code, and 0x24 further down an
    // invalid field in the CDB.
    EXPECT_EQ(0x05, sas.packet()->pRequestSenseData[2]);
    EXPECT_EQ(0x20, sas.packet()->pRequestSenseData[12]);

    Block sata = packet(9, kReadLog99, 512, SL_DIR_READ);
    EXPECT_EQ(0u, lib.call(sata));
    EXPECT_EQ(SCSI_STATUS_GOOD, sata.packet()->scsiStatus);
    // The scenario's compid=22 comes back at offset 4 of the log data, filled with blanks to six
    // characters.
    EXPECT_EQ(0, std::memcmp(sata.packetData() + 4, "22    ", 6));

    // PIO data-out is not how a log is read.
    std::vector<U8> wrongProtocol = kReadLog99;
    // Protocol 5 instead of 4: 5 * 2 + 1 = 0x0B.
    wrongProtocol[1] = 0x0B;
    Block refused = packet(9, wrongProtocol, 512, SL_DIR_READ);
    EXPECT_EQ(0u, lib.call(refused));
    EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, refused.packet()->scsiStatus);
    EXPECT_EQ(0x24, refused.packet()->pRequestSenseData[12]);

    // An INQUIRY for vital product data page 0, the list of supported pages. Byte 3 of the answer
    // is the number of entries and the entries start at byte 4, so byte 5 is the second one.
    Block list = packet(8, {0x12, 0x01, 0x00, 0x00, 0xFF, 0x00}, 255, SL_DIR_READ);
    EXPECT_EQ(0u, lib.call(list));
    EXPECT_EQ(2, list.packetData()[3]) << "page 0 itself and 0xDC";
    EXPECT_EQ(0xDC, list.packetData()[5]);
}

// Follows the revision in the state file through downloads in pieces and in one go. New microcode
// may become active only when its last byte has arrived.
TEST(SimDisks, MicrocodeDownloads)
{
    SimLibrary lib("sim-disks-download");
    std::vector<U8> code = microcode(40, "NEW2");
    // Sends n bytes of the shared image from the given offset, so offset + n must not pass its 40
    // bytes. It returns the disk's SCSI status, as the library's own return code must be 0 either
    // way.
    auto send = [&](U16 id, U8 mode, U32 offset, U32 n) {
        Block b = packet(id, writeBufferCdb(mode, offset, n), n, SL_DIR_WRITE);
        std::memcpy(b.packetData(), code.data() + offset, n);
        EXPECT_EQ(0u, lib.call(b));
        return b.packet()->scsiStatus;
    };
    // A gap ends the download; offset 0 starts it afresh.
    EXPECT_EQ(SCSI_STATUS_GOOD, send(8, 7, 0, 20));
    // After 20 bytes the next piece has to start at 20; 30 leaves a gap.
    EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, send(8, 7, 30, 10));
    EXPECT_EQ(SCSI_STATUS_GOOD, send(8, 7, 0, 20));
    EXPECT_EQ(std::string::npos, lib.state().find("NEW2")) << "nothing active before the last byte";
    EXPECT_EQ(SCSI_STATUS_GOOD, send(8, 7, 20, 20));
    EXPECT_NE(std::string::npos, lib.state().find("revision=\"NEW2\""));

    // A disk that does not take mode 7; mode 5 only from offset 0 and whole.
    EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, send(9, 7, 0, 40));
    // One byte short of the 40 that the image has.
    EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, send(9, 5, 0, 39));
    EXPECT_EQ(SCSI_STATUS_CHECK_CONDITION, send(9, 6, 0, 40));
    EXPECT_EQ(SCSI_STATUS_GOOD, send(9, 5, 0, 40));
    // One activation on disk 8, by the two pieces of 20, and one on disk 9, by the single mode 5
    // download. None of the refused attempts may add to it.
    EXPECT_EQ(2u, lib.box().count(lib.box().simLog(), "note=microcode-activated revision=NEW2"));
}

// The steps build on each other in one library: patrol read is idle at the start, and the sequence
// number moves with each set that succeeds.
TEST(SimDisks, PatrolReadAndLogicalDrives)
{
    SimLibrary lib("sim-disks-patrol");
    // Stopping an idle patrol read gives the same code, 0x8006, as starting a running one.
    Block stopIdle(1, 18, 0);
    EXPECT_EQ(0x8006u, lib.call(stopIdle));
    Block start(1, 17, 0);
    EXPECT_EQ(0u, lib.call(start));
    Block startAgain(1, 17, 0);
    EXPECT_EQ(0x8006u, lib.call(startAgain));

    Block props(1, 15, sizeof(MR_PR_PROPERTIES));
    EXPECT_EQ(0u, lib.call(props));
    Block staleSet(1, 16, sizeof(MR_PR_PROPERTIES));
    // The scenario's sequence number is 3 as well, yet the set is refused. Reading the patrol read
    // properties just above does not count; the controller properties of command (1,1) have to be
    // read.
    staleSet.lcp.pdRef.deviceId = 3;   // no properties read yet
    EXPECT_EQ(0x800Bu, lib.call(staleSet));
    Block ctrlProps(1, 1, sizeof(MR_CTRL_PROP));
    EXPECT_EQ(0u, lib.call(ctrlProps));
    Block set(1, 16, sizeof(MR_PR_PROPERTIES));
    // The first eight bytes of the controller properties, which begin with the sequence number,
    // are the reference that a set must present.
    std::memcpy(&set.lcp.pdRef, ctrlProps.data.data(), 8);
    set.data[0] = 2;
    EXPECT_EQ(0u, lib.call(set));
    Block reused(1, 16, sizeof(MR_PR_PROPERTIES));
    std::memcpy(&reused.lcp.pdRef, ctrlProps.data.data(), 8);
    EXPECT_EQ(0x800Bu, lib.call(reused)) << "the sequence number moved on";
    Block again(1, 1, sizeof(MR_CTRL_PROP));
    EXPECT_EQ(0u, lib.call(again));
    // From 3 to 4: the one accepted set counted, the two refused ones did not.
    EXPECT_EQ(4, again.data[0]);

    // Disk 8 is in no logical drive, which is an error code of its own and not an empty list.
    Block none(2, 16, sizeof(SL_LD_OF_PD_T));
    none.lcp.pdRef.deviceId = 8;
    EXPECT_EQ(SL_ERR_PD_NOT_IN_LD, lib.call(none));
    Block member(2, 16, sizeof(SL_LD_OF_PD_T));
    member.lcp.pdRef.deviceId = 9;
    EXPECT_EQ(0u, lib.call(member));
    // One logical drive in the count at byte 0, and its target id 4 in the first entry at byte 4.
    EXPECT_EQ(1, member.data[0]);
    EXPECT_EQ(4, member.data[4]);
}
