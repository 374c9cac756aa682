/*
 * Tests the simulated MPT driver and the rewriting of absolute tool paths. A scenario file
 * describes the device nodes and ports; SimHost opens, controls and closes the devices and writes
 * what it finds wrong to mptsim.log. The driver tests read that log only after the SimHost is
 * gone, since a device left open is reported at its end.
 */
#include "HostPaths.h"
#include "SASCtrl/MPTIoctlRecords.h"
#include "SimHost.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>

namespace {

// Counts matches at each start position, overlapping ones too, as the search goes on one character
// after the last match.
std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// One node and one port for each generation. The bus numbers differ, 7 and 9, so an answer shows
// which generation gave it.
const char* const kDrivers = "node gen=1 when=start\nnode gen=2 when=start\n"
                             "port gen=1 num=0 bus=7 dev=0 func=0\nport gen=2 num=0 bus=9 dev=0 func=0\n";

}  // namespace

// A tool is replaced by its fake where a command begins, also after a semicolon, but not as an
// argument of echo. /bin/sh stays the real shell.
TEST(SimHostTools, AbsoluteToolPathsRunTheFakes)
{
    Sandbox box("simhost-tool-paths");
    SimHost sim(box.path(), SIM_BIN_DIR);
    const std::string bin = SIM_BIN_DIR;
    const std::string r = box.path();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/sbin/modprobe mpt2ctl", bin + "/modprobe mpt2ctl"},
        {"/bin/mknod /dev/mptctl c 10 220", bin + "/mknod " + r + "/dev/mptctl c 10 220"},
        {"true; /usr/sbin/modprobe x", "true; " + bin + "/modprobe x"},
        {"echo /sbin/modprobe", "echo /sbin/modprobe"},
        {"/bin/sh -c true", "/bin/sh -c true"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.out, sim.mapCommand(c.in)) << c.in;
}

// Each request has one fault and must log exactly one VIOLATION with its reason. The fill
// functions write single bytes of the header: r[4] is the port word and r[8] the low byte of
// maxDataSize. In the raw request numbers the size stands in bits 16 to 29 and the direction in
// the top two: 0xC0586D11 says 0x58 = 88 bytes, and 0x805C6D11 has the right 92 but only one
// direction bit.
TEST(SimMptDriver, RefusesWhatTheKernelDriverWould)
{
    struct Case {
        const char* name;
        const char* node;
        int flags;
        unsigned long request;
        void (*fill)(unsigned char* record);
        const char* reason;
    } cases[] = {
        {"OtherGenerationsNumber", hostpath::MPTCTL, O_RDWR, MPT2IOCINFO,
         [](unsigned char* r) { r[8] = 92; }, "of the other generation"},
        {"SizeBitsNotTheRecords", hostpath::MPTCTL, O_RDWR, 0xC0586D11UL, [](unsigned char* r) { r[8] = 88; },
         "size bits"},
        {"NotReadWrite", hostpath::MPTCTL, O_RDWR, 0x805C6D11UL, [](unsigned char* r) { r[8] = 92; }, "direction"},
        {"MaxDataSizeWrong", hostpath::MPT2CTL, O_RDWR, MPT2IOCINFO, [](unsigned char* r) { r[8] = 84; },
         "maxDataSize 84 not 92"},
        {"ResetWithMaxDataSize", hostpath::MPTCTL, O_RDWR, MPTHARDRESET, [](unsigned char* r) { r[8] = 12; },
         "maxDataSize 12 not 0"},
        {"PortWordSet", hostpath::MPTCTL, O_RDWR, MPTEVENTQUERY,
         [](unsigned char* r) { r[8] = 20; r[4] = 1; }, "port word set"},
        {"OpenedReadOnly", hostpath::MPTCTL, O_RDONLY, MPTEVENTQUERY, [](unsigned char* r) { r[8] = 20; },
         "without O_RDWR"},
    };
    for (const Case& c : cases) {
        Sandbox box(std::string("mptsim-") + c.name);
        box.write("mptsim.scenario", kDrivers);
        {
            // The inner block ends the SimHost before the log is read.
            SimHost sim(box.path(), SIM_BIN_DIR);
            int fd = sim.openDevice(c.node, c.flags);
            ASSERT_GE(fd, 0) << c.name;
            unsigned char record[128];
            std::memset(record, 0, sizeof record);
            c.fill(record);
            // The result is left unchecked on purpose of this test's scope: the log entry is what
            // counts here.
            sim.ioctlDevice(fd, c.request, record);
            EXPECT_EQ(0, sim.closeDevice(fd)) << c.name;
        }
        std::string log = box.read("mptsim.log");
        EXPECT_EQ(1u, countOf(log, "VIOLATION")) << c.name << "\n" << log;
        EXPECT_NE(std::string::npos, log.find(c.reason)) << c.name << "\n" << log;
    }
}

// Three of the steps are violations: a request on a closed descriptor, a second close and a device
// left open. Asking for port 1 is a plain failure, which returns -1 and adds nothing to that
// count.
TEST(SimMptDriver, ClosedAndLeftOpenDevices)
{
    Sandbox box("mptsim-fds");
    box.write("mptsim.scenario", kDrivers);
    {
        SimHost sim(box.path(), SIM_BIN_DIR);
        int fd = sim.openDevice(hostpath::MPT2CTL, O_RDWR);
        ASSERT_GE(fd, 0);
        mpt2_ioctl_iocinfo info;
        std::memset(&info, 0, sizeof info);
        // The driver compares this with the record's size, so it must be set before the first
        // request.
        info.hdr.max_data_size = sizeof info;
        EXPECT_EQ(0, sim.ioctlDevice(fd, MPT2IOCINFO, &info));
        // Bus 9 is the port that the scenario gives to generation 2.
        EXPECT_EQ(mptLocationWord(9, 0, 0), info.pci_information.pciLocation);
        info.hdr.ioc_number = 1;
        EXPECT_EQ(-1, sim.ioctlDevice(fd, MPT2IOCINFO, &info)) << "no port 1";
        EXPECT_EQ(0, sim.closeDevice(fd));
        EXPECT_EQ(-1, sim.ioctlDevice(fd, MPT2IOCINFO, &info)) << "closed";
        EXPECT_EQ(-1, sim.closeDevice(fd)) << "closed twice";
        ASSERT_GE(sim.openDevice(hostpath::MPTCTL, O_RDWR), 0);   // left open
    }
    std::string log = box.read("mptsim.log");
    EXPECT_EQ(3u, countOf(log, "VIOLATION")) << log;
    EXPECT_NE(std::string::npos, log.find("that is closed")) << log;
    EXPECT_NE(std::string::npos, log.find("that is not open")) << log;
    EXPECT_NE(std::string::npos, log.find("still open at exit")) << log;
    // The size in the request, 0x5c = 92, appears again in the record: two zero words for the
    // controller and port numbers, then 92 with its low byte first.
    EXPECT_NE(std::string::npos, log.find("req=0xc05c4c11 name=iocinfo gen=2 bytes=00000000000000005c000000"))
        << "the request's bytes in hex, as sent: " << log;
}
