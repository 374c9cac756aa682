/*
 * Checks how the two SAS controller classes find their driver port, open the control device and
 * send a hard reset, all against a simulated driver. Each case writes a scenario into its own
 * sandbox, places an adapter at a PCI location, and then calls findPort or ResetController. The
 * outcome is read back from the returned port, the commands run, the trace and the simulator's
 * log. Generation 1 cases use SASControllerZEBDevice and generation 2 cases
 * SAS2ControllerZEBDevice; the scenario has to be in place before the adapter is asked for
 * anything.
 */
#include "SASCtrl/SAS2ControllerZEBDevice.h"
#include "SASCtrl/SASControllerZEBDevice.h"
#include "StoreLibSandbox.h"

#include <gtest/gtest.h>

using storelibtest::StoreLibSandbox;
using storelibtest::has;

namespace {

// Adapters at a PCI location a test sets, without any library.
template <class Base>
class Located : public Base {
public:
    Located(int bus, int device, int function)
    {
        // The this-> is required: Base is a template parameter, so the compiler does not look up a
        // bare m_Bus in it.
        this->m_Bus = bus;
        this->m_Device = device;
        this->m_Function = function;
    }
};

// The location is the one the adapter is given; the scenario says what the simulated ports answer,
// which may differ.
struct PortCase {
    const char* name;
    int gen;
    std::string scenario;
    int bus, device, function;
    int port;   // -1: none found
};

std::vector<PortCase> portCases()
{
    // In the LowestPortWins rows the higher number is written first (6 before 3, 5 before 2), so
    // the port number decides and not the order in the scenario. Gen1EventQueryFails has two ports
    // at the same place: port 0 is passed over and the search goes on to port 2. Port 32 is
    // expected to be missed although its location fits.
    return {
        {"Gen1Match", 1, "port gen=1 num=0 bus=3 dev=0 func=0\nport gen=1 num=1 bus=7 dev=0 func=0\n", 7, 0, 0, 1},
        {"Gen1DeviceAndFunctionHigh", 1, "port gen=1 num=4 bus=300 dev=20 func=6\n", 300, 20, 6, 4},
        {"Gen1NoProcEntry", 1, "port gen=1 num=0 bus=7 dev=0 func=0 proc=0\n", 7, 0, 0, -1},
        {"Gen1EventQueryFails", 1, "port gen=1 num=0 bus=7 dev=0 func=0 event=5\nport gen=1 num=2 bus=7 dev=0 func=0\n",
         7, 0, 0, 2},
        {"Gen1LowestPortWins", 1, "port gen=1 num=6 bus=7 dev=0 func=0\nport gen=1 num=3 bus=7 dev=0 func=0\n", 7, 0, 0, 3},
        // Only the older 84-byte answer: no location, so never the controller,
        // even one at 0:0.0 that the zeros would seem to name.
        {"Gen1OldFormOnly", 1, "port gen=1 num=0 bus=0 dev=0 func=0 info=22\n", 0, 0, 0, -1},
        {"Gen1OldFormThenFullAnswer", 1,
         "port gen=1 num=0 bus=0 dev=0 func=0 info=22\nport gen=1 num=1 bus=0 dev=0 func=0\n", 0, 0, 0, 1},
        {"Gen1Port32", 1, "port gen=1 num=32 bus=7 dev=0 func=0\n", 7, 0, 0, -1},
        {"Gen2DeviceAndFunctionHigh", 2, "port gen=2 num=0 bus=4 dev=3 func=0\nport gen=2 num=1 bus=4 dev=17 func=5\n",
         4, 17, 5, 1},
        {"Gen2Device31Function7", 2, "port gen=2 num=9 bus=1 dev=31 func=7\n", 1, 31, 7, 9},
        {"Gen2LowestPortWins", 2, "port gen=2 num=5 bus=2 dev=0 func=0\nport gen=2 num=2 bus=2 dev=0 func=0\n", 2, 0, 0, 2},
        {"Gen2InfoFails", 2, "port gen=2 num=0 bus=2 dev=0 func=0 info=5\n", 2, 0, 0, -1},
        {"Gen2Port32", 2, "port gen=2 num=32 bus=2 dev=0 func=0\n", 2, 0, 0, -1},
        {"Gen2OtherGenerationsPort", 2, "port gen=1 num=0 bus=2 dev=0 func=0\n", 2, 0, 0, -1},
    };
}

// The adapter is a temporary that is gone when this returns, so the port handed back must stay
// usable without it.
MPTPortPtr findPortOf(const PortCase& c)
{
    if (c.gen == 1)
        return Located<SASControllerZEBDevice>(c.bus, c.device, c.function).findPort();
    return Located<SAS2ControllerZEBDevice>(c.bus, c.device, c.function).findPort();
}

}  // namespace

TEST(MPTReset, PortMatching)
{
    for (const PortCase& c : portCases()) {
        StoreLibSandbox sandbox(std::string("mpt-port-") + c.name, {});
        // Both control devices exist from the start, so a case that finds nothing does so because
        // of its port lines and not because a device could not be opened.
        sandbox.box().write("mptsim.scenario", "node gen=1 when=start\nnode gen=2 when=start\n" + c.scenario);
        MPTPortPtr port = findPortOf(c);
        // A missing port is a null pointer, so the field checks below must be skipped.
        if (c.port < 0) {
            EXPECT_FALSE(port) << c.name;
            continue;
        }
        ASSERT_TRUE(port) << c.name;
        EXPECT_EQ(c.port, port->portNumber) << c.name;
        EXPECT_GE(port->fileHandle, 0) << c.name;
        // The port names the fixed path, not the sandbox's.
        EXPECT_EQ(c.gen == 1 ? "/proc/mpt/ioc" + std::to_string(c.port) : std::string(), port->portName) << c.name;
        EXPECT_EQ(0, port->ioctlValue) << c.name;
        EXPECT_STREQ("", port->driverName) << c.name;
    }
}

TEST(MPTReset, OpeningTheControlDevice)
{
    // "when" names the step after which the control device exists, and "mknod" whether the search
    // has to go as far as creating it. With "never" both steps are tried and the search still ends
    // without a port.
    struct Case {
        const char* name;
        int gen;
        const char* when;
        bool opened;
        bool mknod;
    } cases[] = {
        {"Gen1AtStart", 1, "start", true, false},
        {"Gen1AfterModprobe", 1, "modprobe", true, false},
        {"Gen1AfterMknod", 1, "mknod", true, true},
        {"Gen1Never", 1, "never", false, true},
        {"Gen2AfterModprobe", 2, "modprobe", true, false},
        {"Gen2AfterMknod", 2, "mknod", true, true},
        {"Gen2Never", 2, "never", false, true},
    };
    for (const Case& c : cases) {
        StoreLibSandbox sandbox(std::string("mpt-open-") + c.name, {});
        const std::string gen = std::to_string(c.gen);
        sandbox.box().write("mptsim.scenario", "node gen=" + gen + " when=" + c.when + "\nport gen=" + gen
                                                   + " num=0 bus=7 dev=0 func=0\n");
        MPTPortPtr port = c.gen == 1 ? Located<SASControllerZEBDevice>(7, 0, 0).findPort()
                                     : Located<SAS2ControllerZEBDevice>(7, 0, 0).findPort();
        EXPECT_EQ(c.opened, static_cast<bool>(port)) << c.name;
        const std::string node = c.gen == 1 ? "mptctl" : "mpt2ctl";
        std::vector<std::string> expected;
        // Commands are expected in the order they are tried: none if the device is there at once,
        // modprobe first, and mknod only if modprobe did not help.
        if (std::string(c.when) != "start")
            expected.push_back("/sbin/modprobe " + node);
        if (c.mknod)
            expected.push_back("/bin/mknod /dev/" + node + (c.gen == 1 ? " c 10 220" : " c 10 221"));
        EXPECT_EQ(expected, sandbox.host().commands()) << c.name;
        // The expected text has the same class name and doubled slashes for both generations; only
        // the node name changes.
        const std::string couldNot = "SASControllerZEBDevice::findports: Couldn't open //dev//" + node + " O_RDWR!";
        // One line for a failure after modprobe and one more for a failure after mknod: "mknod"
        // gives 1 and "never" gives 2. "modprobe" gives 0, so the first failed attempt is not
        // traced with this text.
        EXPECT_EQ(c.opened ? (c.mknod ? 1u : 0u) : 2u, sandbox.count(sandbox.trace(), couldNot)) << c.name;
        // The fakes ran, never the machine's own tools.
        std::vector<std::string> tools = sandbox.toolLog();
        if (std::string(c.when) != "start") {
            // The tool log holds the bare tool name, while the host's command list above has the
            // full path.
            EXPECT_TRUE(std::find(tools.begin(), tools.end(), "modprobe " + node) != tools.end()) << c.name;
        }
    }
}

TEST(MPTReset, ResetRequestAndOutcome)
{
    struct Case {
        const char* name;
        int gen;
        // Zero means the reset was accepted; the nonzero answers 5 and 16 must both come back as
        // false.
        int reset;   // the driver's answer
        bool done;
        // The same for a done and a refused reset, since the answer comes only after the request
        // is sent. Between the generations the request code differs but the bytes do not.
        std::string request;
    } cases[] = {
        {"Gen1Done", 1, 0, true, "req=0xc00c6d18 name=hardreset gen=1 bytes=050000000000000000000000"},
        {"Gen1Refused", 1, 5, false, "req=0xc00c6d18 name=hardreset gen=1 bytes=050000000000000000000000"},
        {"Gen2Done", 2, 0, true, "req=0xc00c4c18 name=hardreset gen=2 bytes=050000000000000000000000"},
        {"Gen2Refused", 2, 16, false, "req=0xc00c4c18 name=hardreset gen=2 bytes=050000000000000000000000"},
    };
    for (const Case& c : cases) {
        StoreLibSandbox sandbox(std::string("mpt-reset-") + c.name, {});
        const std::string gen = std::to_string(c.gen);
        // The location must equal the one given to Located below (7, 1, 2), or no port is found
        // and no reset is sent.
        sandbox.box().write("mptsim.scenario", "node gen=" + gen + " when=start\nport gen=" + gen
                                                   + " num=5 bus=7 dev=1 func=2 reset=" + std::to_string(c.reset) + "\n");
        // ResetController is called without findPort before it, so it has to locate and open the
        // port itself.
        bool done = c.gen == 1 ? Located<SASControllerZEBDevice>(7, 1, 2).ResetController()
                               : Located<SAS2ControllerZEBDevice>(7, 1, 2).ResetController();
        EXPECT_EQ(c.done, done) << c.name;
        std::vector<std::string> log = splitLines(sandbox.box().read("mptsim.log"));
        // The log also holds other lines, such as the close counted below, so the resets are
        // picked out first. Comparing with a list of one shows that a refused reset is not sent
        // again.
        std::vector<std::string> resets;
        for (const std::string& line : log)
            if (has(line, "name=hardreset"))
                resets.push_back(line);
        EXPECT_EQ(std::vector<std::string>{c.request}, resets) << c.name;
        EXPECT_EQ(1u, sandbox.count(log, "close fd=")) << c.name << ": the device is closed once";
        const std::string cls = c.gen == 1 ? "SASControllerZEBDevice" : "SAS2ControllerZEBDevice";
        // "Reset successful" is not contained in "Reset NOT successful", so the two outcomes
        // cannot be mistaken for each other.
        EXPECT_EQ(1u, sandbox.count(sandbox.trace(), cls + "::ResetController: Reset " + (c.done ? "successful" : "NOT successful")))
            << c.name;
    }
}
