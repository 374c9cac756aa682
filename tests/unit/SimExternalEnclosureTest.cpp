// The simulated external enclosures are strict: a WRITE BUFFER that no such
// enclosure would take is a VIOLATION; a command or page that this kind of
// enclosure does not take, or a piece out of order, is a CHECK CONDITION.
#include "StoreLibSandbox.h"

#include "StoreLibRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <vector>

using namespace storelibtest;

namespace {

// The library's return code for a VIOLATION; a CHECK CONDITION comes with return code 0 instead.
const U32 kRefused = 0x8004;

// A pass-through call with its buffer. lcp.pData points into this object's own vector, so a copy
// would still point at the buffer of the first; build it in place and use it there.
struct Packet {
    SL_LIB_CMD_PARAM_T lcp;
    std::vector<U8> data;

    Packet(U16 device, const std::vector<U8>& cdb, U8 dir, const std::vector<U8>& bytes)
        : data(slPassThruPacketSize(bytes.size()), 0)
    {
        // Clears the whole record first, which also leaves every field that is not set below at
        // zero.
        std::memset(&lcp, 0, sizeof lcp);
        lcp.cmdType = 6;
        lcp.dataSize = static_cast<U32>(data.size());
        lcp.pData = data.data();
        lcp.pdRef.deviceId = device;
        SL_SCSI_PASSTHRU_T* p = packet();
        p->targetId = device;
        p->cmd = 1;
        p->dir = dir;
        p->timeout = 30;
        p->cdbLength = static_cast<U8>(cdb.size());
        std::memcpy(p->cdb, cdb.data(), cdb.size());
        p->dataSize = static_cast<U32>(bytes.size());
        // The copy commands carry no data, and the data() of an empty vector may be null, which
        // memcpy must not be given.
        if (!bytes.empty())
            std::memcpy(slPassThruData(p), bytes.data(), bytes.size());
    }
    SL_SCSI_PASSTHRU_T* packet() { return reinterpret_cast<SL_SCSI_PASSTHRU_T*>(data.data()); }
};

// These ids must match the device lines of the scenario in the test. The LONE ones stand for
// enclosures with a single module.
const U16 JX72 = 32;
const U16 JX70 = 33;
const U16 JX72_LONE = 34;
const U16 JX70_LONE = 35;

// The control byte is the last of the ten CDB bytes and is a parameter only so that one case can
// set it.
std::vector<U8> writeBuffer(U8 mode, U8 buffer, U32 offset, U32 length, U8 control = 0)
{
    return {0x3B, mode, buffer, U8(offset >> 16), U8(offset >> 8), U8(offset), U8(length >> 16), U8(length >> 8),
            U8(length), control};
}

// An expander-module piece of n bytes with its type byte and offset.
std::vector<U8> piece(U8 type, U32 offset, std::size_t n)
{
    // Nine bytes precede the payload: a four-byte page header, the type and a four-byte offset.
    // The page length counts what follows its own header, so n = 256 gives 256 + 5 = 261, stored
    // as 01 05.
    std::vector<U8> page(n + 9, 0xA5);
    page[0] = 4;
    page[1] = 0;
    page[2] = U8((n + 5) >> 8);
    page[3] = U8(n + 5);
    page[4] = type;
    page[5] = U8(offset >> 24);
    page[6] = U8(offset >> 16);
    page[7] = U8(offset >> 8);
    page[8] = U8(offset);
    // Pads the transfer to a multiple of four: 265 bytes become 268. The page length set above and
    // the 265 in the CDB do not count the padding.
    while (page.size() % 4 != 0)
        page.push_back(0);
    return page;
}

// The length takes two bytes, high one first: 265 becomes 01 09.
std::vector<U8> sendDiagnostic(std::size_t parameterLength)
{
    return {0x1D, 0x10, 0x00, U8(parameterLength >> 8), U8(parameterLength), 0x00};
}

struct Step {
    U16 device;
    std::vector<U8> cdb;
    U8 dir;
    std::vector<U8> data;
};

// The last step is the one under test; those before it only bring the enclosure into the state
// that it needs.
struct Case {
    const char* name;
    std::vector<Step> steps;   // all but the last must be taken
    const char* violation;     // null: the last step answers CHECK CONDITION
};

}  // namespace

TEST(SimExternalEnclosure, RefusesWhatTheEnclosureWouldNot)
{
    const std::vector<U8> fragment(0x100, 0x11);
    // The violation cases start from one good fragment, mode 4, buffer 2, offset 0 and 0x100 bytes
    // with direction 1, and alter one thing. The length field case announces 0x101 = 257 bytes for
    // 256. In the out of order case the second fragment starts at 0x200 = 512 when 256 bytes have
    // arrived.
    const Case cases[] = {
        {"mode not 4", {{JX72, writeBuffer(0x05, 0x02, 0, 0x100), 1, fragment}}, "mode byte 0x05"},
        {"unknown buffer id", {{JX72, writeBuffer(0x04, 0x03, 0, 0x100), 1, fragment}}, "buffer id 0x03"},
        {"byte 9 set", {{JX72, writeBuffer(0x04, 0x02, 0, 0x100, 0x80), 1, fragment}}, "control byte 0x80"},
        {"cdb length", {{JX72, {0x3B, 0x04, 0x02, 0, 0, 0, 0, 1, 0}, 1, fragment}}, "CDB length 9"},
        {"direction", {{JX72, writeBuffer(0x04, 0x02, 0, 0x100), 3, fragment}}, "direction 3"},
        {"length field", {{JX72, writeBuffer(0x04, 0x02, 0, 0x101), 1, fragment}}, "parameter list length 257"},
        {"out of order",
         {{JX72, writeBuffer(0x04, 0x02, 0, 0x100), 1, fragment},
          {JX72, writeBuffer(0x04, 0x02, 0x200, 0x100), 1, fragment}},
         "fragment at offset 512 after 256 bytes"},
        {"piece out of order",
         {{JX70, sendDiagnostic(265), 1, piece(1, 0, 256)}, {JX70, sendDiagnostic(265), 1, piece(1, 512, 256)}},
         nullptr},
        {"write buffer to a first-generation enclosure", {{JX70, writeBuffer(0x04, 0x02, 0, 0x100), 1, fragment}},
         nullptr},
        {"pieces to a second-generation enclosure", {{JX72, sendDiagnostic(265), 1, piece(1, 0, 256)}}, nullptr},
        {"second type with one module", {{JX70_LONE, sendDiagnostic(265), 1, piece(0x32, 0, 256)}}, nullptr},
        {"copy without a peer", {{JX72_LONE, writeBuffer(0x04, 0xF2, 0, 0), 1, {}}}, nullptr},
        {"copy with an offset", {{JX72, writeBuffer(0x04, 0xF2, 0x10, 0), 1, {}}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new sandbox and a newly opened library, so fragments taken in one case
        // do not count in the next.
        StoreLibSandbox sb("storelib-sim-external", {0});
        // Set for all cases, also for those that must not cause a violation; the exact count after
        // the steps tells the two kinds apart.
        sb.expectViolations();
        sb.scenario("controller gen=0 id=0\n"
                    "device gen=0 ctrl=0 id=32 type=13 product=JX7220 enclosure=emm emm0=2.05 emm1=2.05\n"
                    "device gen=0 ctrl=0 id=33 type=13 product=JX7120 enclosure=emm emm0=1.05 emm1=1.05\n"
                    "device gen=0 ctrl=0 id=34 type=13 product=JX7220 enclosure=emm emm0=\"\" emm1=2.05\n"
                    "device gen=0 ctrl=0 id=35 type=13 product=JX7120 enclosure=emm emm0=\"\" emm1=1.05\n");
        void* handle = dlopen(sb.box().file("libstorelib.so").c_str(), RTLD_NOW);
        ASSERT_NE(nullptr, handle);
        auto entry = reinterpret_cast<PFN_PROCESS_LIB_COMMAND>(dlsym(handle, "ProcessLibCommand"));
        ASSERT_NE(nullptr, entry);
        SL_CTRL_LIST_T list;
        SL_LIB_CMD_PARAM_T lcp;
        // All zero means command (0,0), the init command, which fills list and has to succeed
        // before the steps run.
        std::memset(&lcp, 0, sizeof lcp);
        lcp.dataSize = sizeof list;
        lcp.pData = &list;
        ASSERT_EQ(0u, entry(&lcp));

        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            Packet p(s.device, s.cdb, s.dir, s.data);
            U32 rc = entry(&p.lcp);
            const bool last = i + 1 == c.steps.size();
            // Here the library must accept the call, and the enclosure's answer is in the packet:
            // GOOD for a preparing step, CHECK CONDITION for the last.
            if (!last || c.violation == nullptr) {
                EXPECT_EQ(0u, rc) << i;
                EXPECT_EQ(last ? SCSI_STATUS_CHECK_CONDITION : SCSI_STATUS_GOOD, p.packet()->scsiStatus) << i;
            } else {
                EXPECT_EQ(kRefused, rc);
            }
        }
        std::vector<std::string> log = sb.simLog();
        // Zero is checked as well, so an answer of CHECK CONDITION that also logs a violation
        // fails.
        EXPECT_EQ(c.violation ? 1u : 0u, sb.count(log, "VIOLATION"));
        if (c.violation != nullptr) {
            EXPECT_EQ(1u, sb.count(log, c.violation));
        }
        // Closed before the next case sets up its sandbox and opens the library from there.
        dlclose(handle);
    }
}
