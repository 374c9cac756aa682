// The hand-over after an update, end to end: saszebie-sim updates the demo
// server's RAID controllers, then stages the image and the package manifest
// in the simulated management controller's repository and records one
// journal entry per controller.
#include "E2ESandbox.h"
#include "RavnImageBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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

// Runs whose drop-box deletion the controller never carries out leave a drop
// box each; the controller has eight. The run after them deletes what the
// earlier runs left, with a trace line each, before it makes its own, and then
// stages and journals as usual.
TEST(HandOverE2E, DropBoxesEarlierRunsLeftAreDeletedWhenTheSessionBegins)
{
    const std::string package = readFile(std::string(SIM_DEMO_DIR) + "/package.xml");
    E2ESandbox sim("e2e-handover-leaked");
    sim.scenario(readFile(std::string(SIM_DEMO_DIR) + "/server.scenario"));
    sim.image("images/FW1.rom", demoImage());
    sim.flashStore(package);
    sim.box().write("kavldebuglog", "");
    sim.box().write("kvipm-state/partitions", "type=static bit=0 label=TRV022\ntype=static bit=1 label=TRV023\n");
    std::filesystem::create_directories(sim.box().file("kvipm-state/parts/TRV022"));
    sim.box().write("kvipm-state/controller", "callfail.a2.08=1\n");
    for (int run = 0; run < 8; ++run)
        EXPECT_EQ(0, sim.run({"-u", "-f", "-s", "images"}).exitCode) << "run " << run;
    std::string controller = sim.box().read("kvipm-state/controller");
    controller.erase(controller.find("callfail.a2.08=1\n"), 17);
    sim.box().write("kvipm-state/controller", controller);
    for (int bit = 0; bit < 8; ++bit)
        ASSERT_TRUE(sim.box().exists("kvipm-state/parts/dynamic-" + std::to_string(bit))) << bit;
    std::size_t journalBefore = sim.logLines("kvipm-state/journal").size();
    // Whatever those runs staged goes: what the repository holds after the
    // next run is that run's staging.
    std::filesystem::remove_all(sim.box().file("kvipm-state/parts/TRV022/7021"));

    ProcessResult r = sim.run({"-u", "-f", "-s", "images"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    std::vector<std::string> deleted = sim.logLines("KAVL_DBG.log", "drop box an earlier run left");
    EXPECT_EQ(8u, deleted.size());
    for (std::size_t bit = 0; bit < deleted.size() && bit < 8; ++bit) {
        char mask[8];
        std::snprintf(mask, sizeof mask, "0x%04x", 0x100u << bit);
        EXPECT_EQ(0u, deleted[bit].find("common/source/DeleteDropBox.cpp:")) << deleted[bit];
        const std::string text = std::string(": Deleted the drop box an earlier run left, mask ") + mask;
        EXPECT_NE(std::string::npos, deleted[bit].find(text)) << deleted[bit];
    }
    // All before the run makes a drop box of its own, which none of them names.
    std::vector<std::string> trace = sim.logLines("KAVL_DBG.log");
    auto lastDeleted = std::find(trace.begin(), trace.end(), deleted.empty() ? "" : deleted.back());
    auto firstMade = std::find_if(trace.begin(), trace.end(), [](const std::string& line) {
        return line.find(": CreateDynamicPartition succeeded") != std::string::npos;
    });
    EXPECT_TRUE(lastDeleted < firstMade);
    // Staged whole, and one journal entry per controller (a current and an
    // event line each); the run's own drop boxes came and went.
    EXPECT_TRUE(sim.box().read("images/FW1.rom") == sim.box().read("kvipm-state/parts/TRV022/7021/current/FW1.rom"))
        << "the image is not staged";
    EXPECT_EQ(journalBefore + 4, sim.logLines("kvipm-state/journal").size());
    for (int bit = 0; bit < 8; ++bit)
        EXPECT_FALSE(sim.box().exists("kvipm-state/parts/dynamic-" + std::to_string(bit))) << bit;
}

namespace {

// The demo server with its flash store and a running HAL daemon whose init
// script first lists the descriptors it inherited, one target a line, under
// a line naming its verb, into haldaemon-fds.log.
void serverWithListingHal(E2ESandbox& sim)
{
    sim.scenario(readFile(std::string(SIM_DEMO_DIR) + "/server.scenario"));
    sim.flashStore(readFile(std::string(SIM_DEMO_DIR) + "/package.xml"));
    fs::create_directories(sim.box().file("etc/init.d"));
    fs::copy_file(std::string(SIM_BIN_DIR) + "/haldaemon", sim.box().file("etc/init.d/haldaemon"));
    sim.box().write("var/run/haldaemon", "running\n");
    sim.box().write("var/run/haldaemon.fds", "");
    fs::create_directories(sim.box().file("usr/share/hal/fdi/policy/20thirdparty"));
}

// The update's image and package.xml staged whole in the repository's
// "current", and one journal entry (two lines) for each of the two controllers.
void expectStagedAndJournaled(const E2ESandbox& sim, const std::string& image, const std::string& package)
{
    const std::string current = sim.box().file("kvipm-state/parts/TRV022/7021/current/");
    EXPECT_EQ(package, readFile(current + "package.xml"));
    EXPECT_TRUE(sim.box().read(image) == readFile(current + "FW1.rom")) << "the image is staged whole";
    std::string journal = sim.box().read("kvipm-state/journal");
    EXPECT_EQ(2, std::count(journal.begin(), journal.end(), '\n') / 2) << journal;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// The report, the debug log and the flash-store client's debug file are open
// while the client restarts HAL; none of them reaches the daemon's script.
TEST(HandOverE2E, ShellCommandsInheritNoneOfTheRunsFiles)
{
    E2ESandbox sim("e2e-handover-fds");
    serverWithListingHal(sim);
    sim.image("images/FW1.rom", demoImage());
    sim.box().write("kavldebuglog", "");
    ProcessResult r = sim.run({"-u", "-s", "images", "-o", "run-report.xml", "-debug", "run-debug.log"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_NE("", sim.box().read("run-report.xml"));
    EXPECT_NE("", sim.box().read("run-debug.log"));
    EXPECT_NE("", sim.box().read("KAVL_DBG.log"));

    std::vector<std::string> verbs;
    std::istringstream seen(sim.box().read("haldaemon-fds.log"));
    for (std::string line; std::getline(seen, line);) {
        if (line.rfind("== ", 0) == 0) {
            verbs.push_back(line.substr(3));
            continue;
        }
        for (const char* file : {"/run-report.xml", "/run-debug.log", "/KAVL_DBG.log"})
            EXPECT_FALSE(endsWith(line, file)) << "haldaemon " << verbs.back() << " inherited " << line;
    }
    EXPECT_EQ((std::vector<std::string>{"status", "stop", "start", "stop", "start"}), verbs);
}

// An update folder whose name begins with "-" is handed to cp as a path, not
// read as its options: the image is staged and each controller journaled.
TEST(HandOverE2E, AnUpdateFolderNamedLikeAnOptionIsStaged)
{
    const std::string package = readFile(std::string(SIM_DEMO_DIR) + "/package.xml");
    E2ESandbox sim("e2e-handover-dash");
    sim.scenario(readFile(std::string(SIM_DEMO_DIR) + "/server.scenario"));
    sim.image("-rf/FW1.rom", demoImage());
    sim.flashStore(package);
    ProcessResult r = sim.run({"-u", "-s", "-rf"});
    EXPECT_EQ(0, r.exitCode) << r.err;
    expectStagedAndJournaled(sim, "-rf/FW1.rom", package);
    EXPECT_EQ(1u, sim.logLines("simhost.log", "system /bin/cp './-rf/FW1.rom' ").size())
        << "the copy takes the folder as a path";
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
    expectStagedAndJournaled(sim, "images/FW1.rom", package);
}
