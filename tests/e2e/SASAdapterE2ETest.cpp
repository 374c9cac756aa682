// Inventory and update of the SAS host adapters of both generations through
// saszebie-sim: the simulated IR libraries flash, the simulated MPT control
// drivers take the reset.
#include "E2ESandbox.h"
#include "SASImageBuilder.h"

#include <gtest/gtest.h>

namespace {

// Runs saszebie-sim inside a private sandbox and checks an inventory or update from outside: exit
// code, XML output and the logs the simulated parts leave behind. A test first writes the
// controller scenario, the MPT driver scenario and, for an update, the images, and only then
// starts the program, which reads them from that sandbox. Flash commands are counted in the
// controller call log, while resets are seen in mptsim.log and node creation in simtools.log. The
// two scenarios share bus numbers, which is how a flashed adapter is tied to the port that gets
// its reset.
std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

// Two first-generation adapters of two models and one of the second generation.
std::string server(const std::string& extra = "")
{
    return "controller gen=1 id=0 product=\"Kolv SAS 6iR\" package=\"00.25.47.00.2.07.00.01\" fw=00.25.47.00 "
           "bios=2.07.00.01 vendor=0x1000 device=0x0058 subvendor=0x1028 subdevice=0x1f10 bus=7 dev=0 func=0\n"
           "controller gen=1 id=1 product=\"Kolv SAS 6iRA\" package=\"00.25.41.00.2.06.00.00\" fw=00.25.41.00 "
           "bios=2.06.00.00 vendor=0x1000 device=0x0058 subvendor=0x1028 subdevice=0x1f0e bus=8 dev=0 func=0\n"
           "controller gen=2 id=0 product=\"Kolv SAS2 6G\" package=\"07.00.00.00\" vendor=0x1000 device=0x0072 "
           "subvendor=0x1028 subdevice=0x1f1d bus=9 dev=0 func=0\n"
        + extra;
}

// The adapter at bus 8 is port 0 of mptctl, the one at bus 7 port 1; the
// second generation's node comes with its module.
std::string mptDrivers(const std::string& extra = "")
{
    return "node gen=1 when=start\n"
           "port gen=1 num=0 bus=8 dev=0 func=0\n"
           "port gen=1 num=1 bus=7 dev=0 func=0\n"
           "node gen=2 when=modprobe\n"
           "port gen=2 num=0 bus=9 dev=0 func=0\n"
        + extra;
}

std::vector<unsigned char> gen1Firmware(const std::string& product = "HBX2IRI")
{
    Sas1ImageLayout layout;
    layout.version = "00.25.48.00";
    layout.product = product;
    return buildSas1Firmware(layout);
}

// The product string decides whether the firmware fits: the default one gets controller 0 flashed,
// while HBX1IRA fits neither first-generation adapter. The boot ROM is the same in both cases.
void gen1Images(E2ESandbox& sim, const std::string& product = "HBX2IRI")
{
    sim.image("images/SAS1068E.FW", gen1Firmware(product));
    sim.image("images/kzmsasir.rom", buildSasBootRom("2.07.00.02 (build 3)"));
}

void gen2Images(E2ESandbox& sim, const std::string& firmwareName = "QN40A.FW")
{
    // Only the file name varies, never the content, so a test that passes another name shows what
    // the name alone decides.
    sim.image("images/" + firmwareName, buildSas2Firmware(7, 15, 0, 0));
    sim.image("images/mptsas2.rom", buildSasBootRom("7.11.10.00 x"));
    sim.image("images/x64sas2.rom", buildSasBootRom("7.11.01.00 x"));
}

// The requests the MPT drivers saw, by name.
std::vector<std::string> mptRequests(const E2ESandbox& sim)
{
    std::vector<std::string> names;
    for (const std::string& line : sim.logLines("mptsim.log", "req=")) {
        // The value starts 6 characters after the blank before "name=". In "req=1 name=iocinfo
        // rc=0" the blank is at 5, the value starts at 11 and the next blank is at 18, so the
        // length is 18 - 5 - 6 = 7. Without a later blank the length becomes huge and substr stops
        // at the end of the line.
        std::size_t at = line.find(" name=");
        names.push_back(line.substr(at + 6, line.find(' ', at + 6) - at - 6));
    }
    return names;
}

}  // namespace

TEST(SASAdapterE2E, InventoryOfBothGenerations)
{
    E2ESandbox sim("e2e-sas-inventory");
    sim.scenario(server());
    sim.mptScenario(mptDrivers());
    ProcessResult r = sim.run({"-i"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-inventory-sas.xml"), r.out);
    EXPECT_EQ(3u, sim.calls("cmd=1,19").size()) << "one driver version query per adapter";
    // An inventory must not talk to the MPT drivers at all, even though their nodes and ports are
    // there.
    EXPECT_TRUE(sim.logLines("mptsim.log", "req=").empty());
}

TEST(SASAdapterE2E, FirstGenerationUpdateFlashesBothImagesAndResetsTheAdapter)
{
    E2ESandbox sim("e2e-sas1-update");
    sim.scenario(server());
    sim.mptScenario(mptDrivers());
    gen1Images(sim);
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-sas1.xml"), r.out);
    std::vector<std::string> flashes = sim.calls("cmd=1,3");
    // Stops the test here on a wrong count, because the lines below index both entries.
    ASSERT_EQ(2u, flashes.size());
    // Both flashes carry the same ctrl word, so the other first-generation adapter was left alone.
    for (const char* part : {"ctrl=0x01000000", "ref=feff000000000000", "rc=0x0000"}) {
        EXPECT_NE(std::string::npos, flashes[0].find(part)) << flashes[0];
        EXPECT_NE(std::string::npos, flashes[1].find(part)) << flashes[1];
    }
    // The first byte of param tells the image kind: 00 for the firmware, which goes first, then 01
    // for the boot ROM.
    EXPECT_NE(std::string::npos, flashes[0].find("param=0000000000000000")) << flashes[0];
    EXPECT_NE(std::string::npos, flashes[1].find("param=0100000000000000")) << flashes[1];
    // Port 0 is queried first and is on bus 8, so the search goes on to port 1 on bus 7, and only
    // that one is reset.
    EXPECT_EQ((std::vector<std::string>{"eventquery", "iocinfo", "eventquery", "iocinfo", "hardreset"}), mptRequests(sim));
    EXPECT_EQ(1u, sim.logLines("mptsim.log", "note=reset port=1").size());

    // Runs in the same sandbox on purpose: the new versions show up only because the simulated
    // adapters keep what the update flashed.
    ProcessResult next = sim.run({"-i"});
    EXPECT_EQ(0, next.exitCode);
    EXPECT_EQ(golden("e2e-inventory-sas-after-update.xml"), next.out);
}

TEST(SASAdapterE2E, FirstGenerationImageForAnotherModel)
{
    E2ESandbox sim("e2e-sas1-other-model");
    sim.scenario(server());
    sim.mptScenario(mptDrivers());
    gen1Images(sim, "HBX1IRA");
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-empty.xml"), r.out);
    // The boot ROM lies in the folder too, yet it is not flashed without firmware that fits.
    EXPECT_TRUE(sim.calls("cmd=1,3").empty());
}

TEST(SASAdapterE2E, FirstGenerationFlashFailures)
{
    struct Case {
        const char* name;
        std::string fault;
        std::string golden;
        // Counts attempts, including the failed one. A failing firmware flash gives 1, since the
        // boot ROM is then not tried; a failing boot ROM gives 2.
        std::size_t flashes;
    } cases[] = {
        {"FirmwareDowngrade", "fault gen=1 cmd=1,3 flash=0 word=0x810B\n", "e2e-update-sas1-downgrade.xml", 1},
        {"BootRomFails", "fault gen=1 cmd=1,3 flash=1 word=0x8012\n", "e2e-update-sas1-bootrom-failed.xml", 2},
    };
    for (const Case& c : cases) {
        E2ESandbox sim(std::string("e2e-sas1-") + c.name);
        sim.scenario(server(c.fault));
        sim.mptScenario(mptDrivers());
        gen1Images(sim);
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(2, r.exitCode) << c.name;
        EXPECT_EQ(golden(c.golden), r.out) << c.name;
        EXPECT_EQ(c.flashes, sim.calls("cmd=1,3").size()) << c.name;
        // Holds for BootRomFails as well, where the firmware was already flashed: a partly done
        // update does not reset the adapter.
        EXPECT_TRUE(sim.logLines("mptsim.log", "req=").empty()) << c.name << ": no reset";
    }
}

TEST(SASAdapterE2E, SecondGenerationUpdateFlashesThreeImagesAndResetsTheAdapter)
{
    E2ESandbox sim("e2e-sas2-update");
    sim.scenario(server());
    sim.mptScenario(mptDrivers());
    gen2Images(sim);
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-sas2.xml"), r.out);
    std::vector<std::string> flashes = sim.calls("cmd=1,3");
    ASSERT_EQ(3u, flashes.size());
    const char* params[] = {"param=0000000000000000", "param=0100000000000000", "param=0300000000000000"};
    // The kinds are 0, 1 and 3, with no 2, so the kind cannot be computed from the loop index.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NE(std::string::npos, flashes[i].find("ctrl=0x02000000")) << flashes[i];
        EXPECT_NE(std::string::npos, flashes[i].find(params[i])) << flashes[i];
    }
    // The only second-generation port matches at once, and this generation is asked no eventquery.
    EXPECT_EQ((std::vector<std::string>{"iocinfo", "hardreset"}), mptRequests(sim));
    // The node came with the module: no mknod.
    std::vector<std::string> tools = sim.logLines("simtools.log");
    EXPECT_NE(tools.end(), std::find(tools.begin(), tools.end(), "modprobe mpt2ctl"));
    EXPECT_TRUE(sim.logLines("simtools.log", "mknod").empty());
}

TEST(SASAdapterE2E, SecondGenerationFailures)
{
    // In a fault line, flash= names the image kind and not the position: flash=3 hits the third
    // flash, hence 3 attempts in BsdFails, while flash=1 hits the second.
    struct Case {
        const char* name;
        std::string fault;
        std::vector<std::string> images;   // extra firmware names beside QN40A.FW, or another name
        std::string golden;
        int exitCode;
        std::size_t flashes;
    } cases[] = {
        {"BootRomDowngrade", "fault gen=2 cmd=1,3 flash=1 word=0x810F\n", {"QN40A.FW"}, "e2e-update-sas2-bootrom-downgrade.xml", 2, 2},
        {"BsdFails", "fault gen=2 cmd=1,3 flash=3 word=0x8012\n", {"QN40A.FW"}, "e2e-update-sas2-bsd-failed.xml", 2, 3},
        {"FourImages", "", {"QN40A.FW", "6GBPSAS.FW"}, "e2e-update-sas2-four-images.xml", 2, 0},
        {"UnknownModelName", "", {"QN40X.FW"}, "e2e-update-empty.xml", 0, 0},
    };
    for (const Case& c : cases) {
        E2ESandbox sim(std::string("e2e-sas2-") + c.name);
        sim.scenario(server(c.fault));
        sim.mptScenario(mptDrivers());
        // Two names give two firmware files but still two ROMs, as the second call writes the same
        // ROM names again: four images in all, refused before the first flash.
        for (const std::string& name : c.images)
            gen2Images(sim, name);
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(c.exitCode, r.exitCode) << c.name;
        EXPECT_EQ(golden(c.golden), r.out) << c.name;
        EXPECT_EQ(c.flashes, sim.calls("cmd=1,3").size()) << c.name;
        EXPECT_TRUE(sim.logLines("mptsim.log", "req=0xc00c4c18").empty()) << c.name << ": no reset";
    }
}

TEST(SASAdapterE2E, ResetNotDoneLeavesTheUpdateSuccessful)
{
    // Each case breaks the reset at another point: no port on bus 7, no device node, or a reset
    // the driver refuses. The flashes succeed before that, so exit code and XML equal those of a
    // normal update.
    struct Case {
        const char* name;
        std::string drivers;
        bool mknod;
    } cases[] = {
        {"NoMatchingPort", "node gen=1 when=start\nport gen=1 num=0 bus=8 dev=0 func=0\n", false},
        {"NoNode", "node gen=1 when=never\nport gen=1 num=1 bus=7 dev=0 func=0\n", true},
        {"ResetRefused", "node gen=1 when=start\nport gen=1 num=1 bus=7 dev=0 func=0 reset=5\n", false},
    };
    for (const Case& c : cases) {
        E2ESandbox sim(std::string("e2e-sas1-reset-") + c.name);
        sim.scenario(server());
        sim.mptScenario(c.drivers);
        gen1Images(sim);
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(0, r.exitCode) << c.name;
        EXPECT_EQ(golden("e2e-update-sas1.xml"), r.out) << c.name;
        std::vector<std::string> tools;
        for (const std::string& line : sim.logLines("simtools.log")) {
            // rfind with position 0 matches only at the start of the line, which keeps calls of
            // other tools out of the comparison.
            if (line.rfind("modprobe", 0) == 0 || line.rfind("mknod", 0) == 0)
                tools.push_back(line);
            // The fakes log the host's paths, as the engine named them.
            EXPECT_EQ(std::string::npos, line.find(sim.box().path())) << c.name << ": " << line;
        }
        // With the node missing, the reset loads the module a second time and then creates the
        // node itself. In the other cases the node exists, so neither happens.
        if (c.mknod) {
            EXPECT_EQ((std::vector<std::string>{"modprobe mptctl", "modprobe mptctl", "mknod /dev/mptctl c 10 220"}),
                      tools)
                << c.name;
        } else {
            EXPECT_EQ(std::vector<std::string>{"modprobe mptctl"}, tools) << c.name << ": only the enumeration's";
        }
    }
}

TEST(SASAdapterE2E, SecondGenerationDriverQueryWordStaysInASuccessfulRecord)
{
    E2ESandbox sim("e2e-sas2-driver-word");
    sim.scenario(server("fault gen=2 cmd=1,19 word=0x8005\n"));
    sim.mptScenario(mptDrivers());
    gen2Images(sim);
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-sas2-driver-word.xml"), r.out);
    // The failed driver query does not hold back the update: all three images are still flashed.
    EXPECT_EQ(3u, sim.calls("cmd=1,3").size());
}
