// The hand-over after an update, end to end: saszebie-sim updates the demo
// server's RAID controllers, then stages the image and the package manifest
// in the simulated management controller's repository and records one
// journal entry per controller.
#include "E2ESandbox.h"
#include "RavnImageBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

std::vector<unsigned char> demoImage()
{
    RavnImageLayout layout;
    layout.environment = "PACKAGE=12.0.1-0091XFlashable=1000 0060 1028 1F0A" + std::string(1, '\0');
    return buildRavnImage(layout);
}

// The flash-store sub-commands the controller received, in order.
std::string subCommands(const std::string& log)
{
    std::string subs;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const std::string request = "REQ ";
        std::size_t data = line.find(" data=c0 a2 ");
        if (line.compare(0, request.size(), request) == 0 && data != std::string::npos)
            subs += (subs.empty() ? "" : " ") + line.substr(data + 12, 2);
    }
    return subs;
}

}  // namespace

TEST(HandOverE2E, AnUpdateOfTheDemoServerIsStagedAndJournaled)
{
    const std::string scenario = readFile(std::string(SIM_DEMO_DIR) + "/server.scenario");
    const std::string package = readFile(std::string(SIM_DEMO_DIR) + "/package.xml");

    E2ESandbox plain("e2e-handover-plain");
    plain.scenario(scenario);
    plain.image("images/FW1.rom", demoImage());
    ProcessResult without = plain.run({"-u", "-s", "images"});

    E2ESandbox sim("e2e-handover");
    sim.scenario(scenario);
    sim.image("images/FW1.rom", demoImage());
    sim.flashStore(package);
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(without.out, r.out) << "the hand-over changes nothing in the report";

    // The image and the manifest under the component's current folder.
    const std::string current = sim.box().file("kvipm-state/parts/TRV022/7021/current/");
    EXPECT_EQ(package, readFile(current + "package.xml"));
    EXPECT_EQ(sim.box().read("images/FW1.rom"), readFile(current + "FW1.rom"));

    // One entry per controller, in device order, as the journal documents
    // the client builds from the controllers' strings.
    std::vector<std::string> entries;
    for (const auto& item : fs::directory_iterator(sim.box().file("kvipm-state/docs"))) {
        std::string name = item.path().filename().string();
        if (name.size() > 10 && name.compare(name.size() - 10, 10, "-input.xml") == 0)
            entries.push_back(name);
    }
    std::sort(entries.begin(), entries.end(),
              [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ(golden("e2e-journal-controller-0.xml"), sim.box().read("kvipm-state/docs/" + entries[0]));
    EXPECT_EQ(golden("e2e-journal-controller-1.xml"), sim.box().read("kvipm-state/docs/" + entries[1]));
    std::string journal = sim.box().read("kvipm-state/journal");
    EXPECT_EQ(2, std::count(journal.begin(), journal.end(), '\n') / 2) << journal;

    // Session, the staging, one exchange of twelve requests per entry, end of session.
    const std::string exchange = "03 07 03 04 05 06 09 09 09 09 09 08";
    std::string subs = subCommands(sim.box().read("kvipm-state/kvipm.log"));
    const std::string ending = exchange + " " + exchange + " 01";
    EXPECT_EQ(0u, subs.find("00 ")) << subs;
    ASSERT_GE(subs.size(), ending.size()) << subs;
    EXPECT_EQ(ending, subs.substr(subs.size() - ending.size())) << subs;
    EXPECT_EQ(subs.find(" 00"), std::string::npos) << "one session: " << subs;
}

TEST(HandOverE2E, ASandboxWithABlankInItsPathHandsOverAsWell)
{
    // The simulated host's mount lines write the blank as \040, as the
    // kernel's /proc/mounts does: umount finds its mount and copies the
    // staged files back into the partition.
    const std::string package = readFile(std::string(SIM_DEMO_DIR) + "/package.xml");
    E2ESandbox sim("e2e hand over");
    sim.scenario(readFile(std::string(SIM_DEMO_DIR) + "/server.scenario"));
    sim.image("images/FW1.rom", demoImage());
    sim.flashStore(package);
    ProcessResult r = sim.run({"-u", "-s", "images"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    const std::string current = sim.box().file("kvipm-state/parts/TRV022/7021/current/");
    EXPECT_EQ(package, readFile(current + "package.xml"));
    EXPECT_EQ(sim.box().read("images/FW1.rom"), readFile(current + "FW1.rom"));
    std::string journal = sim.box().read("kvipm-state/journal");
    EXPECT_EQ(2, std::count(journal.begin(), journal.end(), '\n') / 2) << journal;
}
