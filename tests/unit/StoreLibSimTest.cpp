// The simulated storage library refuses, and logs as a VIOLATION, the calls a
// real library would refuse, so that tests through it catch a sender's mistake.
#include "StoreLibSandbox.h"

#include "StoreLibRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <vector>

using namespace storelibtest;

namespace {

// The word a refused call returns; each case below expects it, whatever the reason for the
// refusal.
const U32 kRefused = 0x8004;

// A TEST UNIT READY packet to device 8 of controller 0.
Block turPacket()
{
    // The packet is sized for no data bytes, so a case that raises dataSize even to 1 no longer
    // fits its block.
    Block b(6, 0, slPassThruPacketSize(0));
    b.lcp.pdRef.deviceId = 8;
    SL_SCSI_PASSTHRU_T* p = b.packet();
    p->targetId = 8;
    p->cmd = 1;
    p->timeout = 30;
    p->cdbLength = 6;
    return b;
}

// The block is passed by value, but a copy's lcp.pData still points into the data of the block it
// was copied from. That source must therefore outlive the call, as the cases' local b does.
U32 call(PFN_PROCESS_LIB_COMMAND entry, Block b)
{
    return entry(&b.lcp);
}

U32 init(PFN_PROCESS_LIB_COMMAND entry)
{
    return call(entry, Block(0, 0, sizeof(SL_CTRL_LIST_T)));
}

}  // namespace

TEST(StoreLibSim, RefusesWhatARealLibraryWouldRefuse)
{
    // run returns the word of its last call, the one to be refused; the results of the set-up
    // calls before it are dropped.
    struct Case {
        const char* name;
        const char* reason;
        std::function<U32(PFN_PROCESS_LIB_COMMAND)> run;
    };
    const Case cases[] = {
        {"before initialisation", "before the library was initialised",
         [](PFN_PROCESS_LIB_COMMAND e) { return call(e, Block(1, 0, sizeof(MR_CTRL_INFO))); }},
        {"after exit", "after the library was exited",
         [](PFN_PROCESS_LIB_COMMAND e) {
             init(e);
             call(e, Block(0, 9, 0));
             return call(e, Block(1, 0, sizeof(MR_CTRL_INFO)));
         }},
        {"record size", "data size 2047",
         [](PFN_PROCESS_LIB_COMMAND e) {
             init(e);
             // One byte short of the record: the log names 2047, so sizeof(MR_CTRL_INFO) is 2048
             // here.
             return call(e, Block(1, 0, sizeof(MR_CTRL_INFO) - 1));
         }},
        {"reserved controller id bits", "reserved bits set in the controller id",
         [](PFN_PROCESS_LIB_COMMAND e) {
             init(e);
             Block b(1, 0, sizeof(MR_CTRL_INFO));
             // Bit 28 alone, one of the four bits that the adapter clears before it passes an id
             // on.
             b.lcp.ctrlId = 0x10000000;
             return call(e, b);
         }},
        {"CDB length", "CDB length 17",
         [](PFN_PROCESS_LIB_COMMAND e) {
             init(e);
             Block b = turPacket();
             b.packet()->cdbLength = 17;
             return call(e, b);
         }},
        {"packet larger than its block", "does not fit a block",
         [](PFN_PROCESS_LIB_COMMAND e) {
             init(e);
             Block b = turPacket();
             b.packet()->dataSize = 1;
             return call(e, b);
         }},
        {"data direction", "direction 2 does not fit the CDB",
         [](PFN_PROCESS_LIB_COMMAND e) {
             init(e);
             Block b = turPacket();
             // TEST UNIT READY moves no data, so a read direction contradicts the CDB.
             b.packet()->dir = SL_DIR_READ;
             return call(e, b);
         }},
        {"unknown command", "unknown command",
         [](PFN_PROCESS_LIB_COMMAND e) {
             init(e);
             return call(e, Block(1, 99, 0));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A sandbox and a load for each case, so the log holds this case's calls alone.
        StoreLibSandbox sb("storelib-sim-strict", {0});
        // Without this the sandbox's destructor would report the violation provoked here as a test
        // failure.
        sb.expectViolations();
        sb.scenario("controller gen=0 id=0\ndevice gen=0 ctrl=0 id=8 type=0 intf=2\n");
        void* handle = dlopen(sb.box().file("libstorelib.so").c_str(), RTLD_NOW);
        ASSERT_NE(nullptr, handle);
        auto entry = reinterpret_cast<PFN_PROCESS_LIB_COMMAND>(dlsym(handle, "ProcessLibCommand"));
        ASSERT_NE(nullptr, entry);
        // Each build exports only its own generation's entry point.
        EXPECT_EQ(nullptr, dlsym(handle, "ProcessLibCommandIR"));

        EXPECT_EQ(kRefused, c.run(entry));
        std::vector<std::string> log = sb.simLog();
        // Exactly one violation shows that the set-up calls were accepted and that the last call
        // was refused once.
        ASSERT_EQ(1u, sb.count(log, "VIOLATION"));
        EXPECT_EQ(1u, sb.count(log, c.reason));
        dlclose(handle);
    }
}

TEST(StoreLibSim, ReportsAScenarioItCannotRead)
{
    StoreLibSandbox sb("storelib-sim-scenario", {0});
    sb.expectViolations();
    sb.scenario("controller gen=0 id=0\nwidget gen=0 id=1\ndevice gen=0 ctrl=7 id=1\n"
                "device gen=0 ctrl=0 id=2 type=13\nsense gen=0 ctrl=0 dev=2 key=5 code=0x72\n");
    void* handle = dlopen(sb.box().file("libstorelib.so").c_str(), RTLD_NOW);
    ASSERT_NE(nullptr, handle);
    auto entry = reinterpret_cast<PFN_PROCESS_LIB_COMMAND>(dlsym(handle, "ProcessLibCommand"));
    EXPECT_EQ(0u, init(entry));
    std::vector<std::string> log = sb.simLog();
    EXPECT_EQ(1u, sb.count(log, "storelibsim.scenario:2: unknown object 'widget'"));
    EXPECT_EQ(1u, sb.count(log, "storelibsim.scenario:3: device on an unknown controller"));
    // Descriptor-format sense is laid out otherwise than the fixed format served.
    EXPECT_EQ(1u, sb.count(log, "storelibsim.scenario:5: sense response code 0x72 is not 0, 0x70 or 0x71"));
    dlclose(handle);
}
