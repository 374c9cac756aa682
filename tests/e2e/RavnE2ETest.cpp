// Inventory and update of RAID controllers through saszebie-sim and the
// simulated storage libraries, compared with golden documents.
#include "E2ESandbox.h"
#include "RavnImageBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace {

std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

// Two RAID controllers on the first library; the first one is older than the
// image, the second one is another model. Disks and an enclosure sit behind them.
std::string server(const std::string& firstPackage = "12.0.1-0080", const std::string& extra = "")
{
    // The defaults of this helper and of ravnImage belong together: the image's ids 1000 0060 1028
    // 1F0A are those of controller 0, while controller 1 has device 0079 and subdevice 1f17, so
    // the default image fits the first alone. The text in extra is appended as it is, so each
    // scenario line in it needs its own newline.
    return "controller gen=0 id=0 product=\"Temvar RAID 8i\" package=\"" + firstPackage
        + "\" vendor=0x1000 device=0x0060 subvendor=0x1028 subdevice=0x1f0a bus=3 dev=0 func=0\n"
          "controller gen=0 id=1 product=\"Temvar RAID 6e\" package=\"12.10.0-0025\" vendor=0x1000 device=0x0079 "
          "subvendor=0x1028 subdevice=0x1f17 bus=4 dev=0 func=0\n"
          "device gen=0 ctrl=0 id=8 type=0 intf=2 vendor=\"TEMVAR\" product=\"TD300SAS06\" revision=\"LS08\"\n"
          "device gen=0 ctrl=0 id=9 type=0 intf=3 vendor=\"ATA\" product=\"TD1000SATA\" revision=\"01.0\"\n"
          "device gen=0 ctrl=1 id=32 type=13 vendor=\"TEMVAR\" product=\"JX7220\" revision=\"1.05\"\n"
        + extra;
}

std::vector<unsigned char> ravnImage(const std::string& package = "12.0.1-0091X",
                                     const std::string& pci = "1000 0060 1028 1F0A")
{
    RavnImageLayout layout;
    // The closing NUL is added as a one-character string because a '\0' inside a literal would be
    // lost: the conversion to std::string stops at the first NUL.
    layout.environment = "PACKAGE=" + package + "Flashable=" + pci + std::string(1, '\0');
    return buildRavnImage(layout);
}

}  // namespace

TEST(RavnE2E, Inventory)
{
    E2ESandbox sim("e2e-inventory");
    sim.scenario(server());
    ProcessResult r = sim.run({"-i"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-inventory.xml"), r.out);
    // Braces make this a list of one element, a single sleep of 1 second, so a second sleep fails
    // the test as well.
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps()) << "one second after loading the kernel module";
}

TEST(RavnE2E, ReleaseBinaryRunsAnInventoryThroughTheRealHost)
{
    E2ESandbox sim("e2e-release");
    sim.scenario(server());
    ProcessResult r = sim.run({"-i", "-o", "out.xml"}, true);
    EXPECT_EQ(0, r.exitCode);
    // With -o the document goes to the file, and nothing may be left on standard output.
    EXPECT_EQ("", r.out);
    EXPECT_EQ(golden("e2e-inventory.xml"), sim.box().read("out.xml"));
}

TEST(RavnE2E, ReleaseBinaryGoesOnAsOnAnUnknownHostWhenItCannotBecomeRoot)
{
    // Unprivileged, the storage adapter's switch to root at its start is
    // refused: the host OS stays unknown (no ESX 4 library folder), and the
    // run goes on to the same document and exit code.
    E2ESandbox sim("e2e-release-notroot");
    sim.scenario(server());
    // Here -debug is the last argument and names no file; the trace is then read from debug.log.
    ProcessResult r = sim.run({"-i", "-o", "out.xml", "-debug"}, true);
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-inventory.xml"), sim.box().read("out.xml"));
    std::string trace = sim.box().read("debug.log");
    // This line has to be there for the next check to mean anything: an empty trace would also
    // lack the ESX message.
    EXPECT_NE(std::string::npos, trace.find("ProcessLibCommand 1: loading library:./libstorelib.so")) << trace;
    EXPECT_EQ(std::string::npos, trace.find("loading ESX library")) << trace;
}

TEST(RavnE2E, UpdateWithANewerImageFlashesAndTheNextRunSeesTheNewVersion)
{
    E2ESandbox sim("e2e-update");
    sim.scenario(server());
    sim.image("images/FW1.rom", ravnImage());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-ravn.xml"), r.out);
    // cmd=1,3 is the flash command throughout these tests. One call is expected although the
    // server has two controllers, since the image lists only the ids of controller 0.
    std::vector<std::string> flashes = sim.calls("cmd=1,3");
    ASSERT_EQ(1u, flashes.size());
    EXPECT_NE(std::string::npos, flashes[0].find("ctrl=0x00000000")) << flashes[0];
    EXPECT_NE(std::string::npos, flashes[0].find("param=00")) << "flash type 0, firmware: " << flashes[0];
    EXPECT_NE(std::string::npos, flashes[0].find("size=131072")) << flashes[0];
    EXPECT_EQ(std::vector<unsigned>{1}, sim.sleeps()) << "no device asked for a process time";

    // The second run has to use the same sandbox, because the version flashed by the first is kept
    // in its simulated state.
    ProcessResult next = sim.run({"-i"});
    EXPECT_EQ(0, next.exitCode);
    EXPECT_EQ(golden("e2e-inventory-after-update.xml"), next.out);
}

TEST(RavnE2E, ImageForOtherControllersLeavesThemAlone)
{
    E2ESandbox sim("e2e-other-ids");
    sim.scenario(server());
    // Device 0073 with subdevice 1F51 matches neither controller (0060 with 1f0a, 0079 with 1f17).
    // Finding nothing to update still counts as success, hence exit code 0.
    sim.image("images/FW1.rom", ravnImage("12.0.1-0091X", "1000 0073 1028 1F51"));
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-empty.xml"), r.out);
    EXPECT_TRUE(sim.calls("cmd=1,3").empty());
}

TEST(RavnE2E, FlashRefusedByTheController)
{
    E2ESandbox sim("e2e-refused");
    // The package is the default one, spelled out only because the fault rule is the second
    // parameter.
    sim.scenario(server("12.0.1-0080", "fault gen=0 cmd=1,3 word=0x8011\n"));
    sim.image("images/FW1.rom", ravnImage());
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(2, r.exitCode);
    EXPECT_EQ(golden("e2e-update-ravn-refused.xml"), r.out);
}

TEST(RavnE2E, ImageFolderMatchingNoFamily)
{
    E2ESandbox sim("e2e-no-family");
    sim.scenario(server());
    sim.box().write("images/readme.txt", "not an image");
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ(golden("e2e-update-no-family.xml"), r.out);
    EXPECT_TRUE(sim.calls("cmd=1,3").empty());
}

TEST(RavnE2E, EnumerationFailure)
{
    // The same enumeration fault ends an inventory with exit code 1 and an update with 2.
    struct Case {
        std::string mode;
        int exitCode;
        std::string golden;
    } cases[] = {{"-i", 1, "e2e-inventory-enum-failed.xml"}, {"-u", 2, "e2e-update-enum-failed.xml"}};
    for (const Case& c : cases) {
        E2ESandbox sim("e2e-enum-failed");
        sim.scenario(server("12.0.1-0080", "fault gen=0 cmd=1,4 word=0x800A\n"));
        // No -s is passed in this test, so the image lies at the top of the sandbox and not in a
        // subfolder. It is there so that the update has something it could flash, and the missing
        // flash call comes from the failed enumeration.
        sim.image("FW1.rom", ravnImage());
        ProcessResult r = sim.run({c.mode});
        EXPECT_EQ(c.exitCode, r.exitCode) << c.mode;
        EXPECT_EQ(golden(c.golden), r.out) << c.mode;
        EXPECT_TRUE(sim.calls("cmd=1,3").empty()) << c.mode;
    }
}

TEST(RavnE2E, CurrentVersionIsFlashedOnlyWhenForced)
{
    struct Case {
        std::vector<std::string> args;
        std::string golden;
        std::size_t flashes;
    } cases[] = {
        {{"-u"}, "e2e-update-ravn-current.xml", 0},
        {{"-u", "-f"}, "e2e-update-ravn-forced.xml", 1},
    };
    for (const Case& c : cases) {
        // The flash counts in the table are per case, so each round needs a sandbox of its own;
        // sharing one would add up the calls and carry over flashed versions.
        E2ESandbox sim("e2e-current");
        // The installed package equals the default version of ravnImage, including the final X.
        sim.scenario(server("12.0.1-0091X"));
        sim.image("FW1.rom", ravnImage());
        ProcessResult r = sim.run(c.args);
        EXPECT_EQ(0, r.exitCode);
        EXPECT_EQ(golden(c.golden), r.out);
        EXPECT_EQ(c.flashes, sim.calls("cmd=1,3").size());
    }
}

TEST(RavnE2E, EveryImageIsFlashedInOrderUntilOneFails)
{
    // Both images carry the same version, yet without a fault both are sent: having flashed the
    // first does not make the second count as current. A rule without nth hits the first flash, so
    // the run stops after 1 call; with nth=2 the first passes and the second fails, which makes 2
    // calls and exit code 2.
    struct Case {
        const char* fault;
        std::size_t flashes;
        int exitCode;
        const char* golden;
    } cases[] = {
        {"", 2, 0, "e2e-update-ravn.xml"},
        {"fault gen=0 cmd=1,3 word=0x8011\n", 1, 2, "e2e-update-ravn-refused.xml"},
        // The first image took: the reboot flag stays although the second failed.
        {"fault gen=0 cmd=1,3 nth=2 word=0x8015\n", 2, 2, "e2e-update-ravn-second-fails.xml"},
    };
    for (const Case& c : cases) {
        E2ESandbox sim("e2e-two-images");
        sim.scenario(server("12.0.1-0080", c.fault));
        sim.image("images/FW1.rom", ravnImage());
        sim.image("images/FW2.rom", ravnImage());
        ProcessResult r = sim.run({"-u", "-s", "images"});
        EXPECT_EQ(c.exitCode, r.exitCode) << c.fault;
        EXPECT_EQ(golden(c.golden), r.out) << c.fault;
        EXPECT_EQ(c.flashes, sim.calls("cmd=1,3").size()) << c.fault;
    }
}

TEST(RavnE2E, DebugTraceOfARefusedFlash)
{
    E2ESandbox sim("e2e-debug-refused");
    sim.scenario(server("12.0.1-0080", "fault gen=0 cmd=1,3 word=0x8011\n"));
    sim.image("images/FW1.rom", ravnImage());
    ProcessResult r = sim.run({"-u", "-s", "images", "-debug"});
    EXPECT_EQ(2, r.exitCode);

    // The trace without its time stamps, line by line; the golden lines appear
    // in it whole and in order, with other trace lines between them.
    const std::string log = sim.box().read("debug.log");
    std::vector<std::string> trace;
    // The pattern removes whatever stands between angle brackets, not time stamps alone, so the
    // golden lines must be written without such parts.
    std::istringstream in(std::regex_replace(log, std::regex("<[^>]*>"), ""));
    for (std::string line; std::getline(in, line);)
        trace.push_back(line);
    std::istringstream expected(golden("e2e-debug-ravn-refused.txt"));
    auto at = trace.begin();
    for (std::string line; std::getline(expected, line);) {
        // The search starts after the previous match, which is what enforces the order. It has to
        // be an ASSERT below, since stepping past a failed search would go beyond the end of the
        // trace.
        auto found = std::find(at, trace.end(), line);
        ASSERT_NE(trace.end(), found) << "missing, or out of order: " << line << "\n" << log;
        // Each golden line uses up one trace line: a line listed twice in the golden file must
        // also occur twice in the trace.
        at = found + 1;
    }
}
