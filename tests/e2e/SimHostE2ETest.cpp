// saszebie-sim refuses a sandbox that would be the machine itself or a part
// of it, and a tool folder without the fakes, before anything runs; what the
// simulated host refuses while it runs is shown on standard error as well.
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

TEST(SimHostE2E, ASandboxOfSlashStopsTheProgramBeforeAnythingRuns)
{
    Sandbox box("e2e-sim-root-slash");
    // Roots in system folders that do not exist: were one taken, nothing
    // could be written there.
    for (const char* root : {"/", "//", "/tmp/..", "relative", "/sys", "/usr/share/saszebie-e2e-none",
                             "/etc/saszebie-e2e-none", "/var/saszebie-e2e-none", "/tmp/../etc/saszebie-e2e-none"}) {
        ProcessResult r = runProcess({SASZEBIE_SIM, "-i"}, box.path(), {{"SASZEBIE_SIM_ROOT", root}});
        EXPECT_EQ(64, r.exitCode) << root;
        EXPECT_NE(std::string::npos, r.err.find("saszebie-sim: simulated host: the sandbox root")) << r.err;
        EXPECT_EQ("", r.out) << "no inventory for " << root;
    }
    EXPECT_FALSE(box.exists("simhost.log"));
    EXPECT_FALSE(box.exists("simtools.log"));
}

TEST(SimHostE2E, AToolFolderWithoutTheFakesStopsTheProgramBeforeAnythingRuns)
{
    Sandbox box("e2e-sim-tool-folder");
    for (const char* lib : {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"})
        fs::copy_file(std::string(BUILD_DIR) + "/sim/storelib/" + lib, box.file(lib));
    Sandbox tools("e2e-sim-tool-copies");
    auto copyOfSimBin = [&tools](const std::string& name) {
        std::string folder = tools.file(name);
        fs::copy(SIM_BIN_DIR, folder, fs::copy_options::recursive);
        return folder;
    };
    fs::create_directories(tools.file("empty"));
    std::string noMount = copyOfSimBin("no-mount");
    fs::remove(noMount + "/mount");
    std::string noLibrary = copyOfSimBin("no-library");
    fs::remove(noLibrary + "/lib/simtools.sh");
    std::string notExecutable = copyOfSimBin("not-executable");
    fs::permissions(notExecutable + "/umount", fs::perms::owner_read | fs::perms::group_read);
    // mount as a link to the machine's own copy of a tool.
    std::string machineMount = copyOfSimBin("machine-mount");
    fs::remove(machineMount + "/mount");
    fs::create_symlink(fs::read_symlink(std::string(SIM_TOOLS_DIR) + "/cat"), machineMount + "/mount");
    struct Case {
        std::string folder;
        std::string why;
    } cases[] = {
        {tools.file("empty"), "lacks the fakes the engine calls: blkid esxcfg-rescan"},
        {noMount, "lacks the fakes the engine calls: mount\""},
        {noLibrary, "lacks the fakes the engine calls: lib/simtools.sh"},
        {notExecutable, "lacks the fakes the engine calls: umount"},
        {machineMount, "holds the machine's own tools in place of fakes: mount -> "},
        {tools.file("none"), "is not a folder"},
        {"/usr/bin", "lies in the system folder /usr"},
        {"/sbin", "is the system folder /sbin"},
        {"sim/bin", "is not an absolute path"},
    };
    for (Case& c : cases) {
        // The reason ends the folder's text; the advice follows it.
        if (c.why.back() == '"')
            c.why.back() = ';';
        ProcessResult r = runProcess({SASZEBIE_SIM, "-i"}, box.path(),
                                     {{"SASZEBIE_SIM_ROOT", box.path()}, {"SASZEBIE_SIM_BIN", c.folder}});
        EXPECT_EQ(64, r.exitCode) << c.folder;
        EXPECT_NE(std::string::npos, r.err.find("saszebie-sim: simulated host: the tool folder \"" + c.folder + "\" "
                                                + c.why))
            << r.err;
        EXPECT_EQ("", r.out) << c.folder;
        EXPECT_FALSE(box.exists("simhost.log")) << c.folder;
        EXPECT_FALSE(box.exists("storelibsim.log")) << c.folder;
    }
    // sim/bin itself, and a whole copy of it, are tool folders.
    for (const std::string& folder : {std::string(SIM_BIN_DIR), copyOfSimBin("whole")}) {
        ProcessResult r = runProcess({SASZEBIE_SIM, "-i"}, box.path(),
                                     {{"SASZEBIE_SIM_ROOT", box.path()}, {"SASZEBIE_SIM_BIN", folder}});
        EXPECT_EQ(0, r.exitCode) << folder << ": " << r.err;
        EXPECT_EQ("", r.err) << folder;
    }
}

TEST(SimHostE2E, WhatTheHostRefusesIsShownOnStandardErrorToo)
{
    // The sandbox's etc is a link to a folder beside it: the program's reads
    // of the release files are refused, never made there.
    Sandbox box("e2e-sim-refused");
    Sandbox outside("e2e-sim-refused-outside");
    outside.write("etc/redhat-release", "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n");
    std::string beside = "../" + fs::path(outside.path()).filename().string() + "/etc";
    ASSERT_EQ(0, ::symlink(beside.c_str(), box.file("etc").c_str()));
    ProcessResult r = runProcess({SASZEBIE_SIM, "-i"}, box.path(),
                                 {{"SASZEBIE_SIM_ROOT", box.path()}, {"SASZEBIE_SIM_BIN", SIM_BIN_DIR}});
    std::vector<std::string> refused;
    for (const std::string& line : splitLines(box.read("simhost.log"))) {
        if (line.rfind("REFUSED ", 0) == 0)
            refused.push_back("saszebie-sim: " + line);
    }
    ASSERT_FALSE(refused.empty()) << box.read("simhost.log");
    EXPECT_NE(std::string::npos, refused[0].find("saszebie-sim: REFUSED path /etc/")) << refused[0];
    EXPECT_NE(std::string::npos, refused[0].find("(the link " + box.file("etc") + " leads out of the sandbox: \"..\" climbs out of "
                                               + box.path() + ")")) << refused[0];
    EXPECT_EQ(refused, splitLines(r.err)) << "every REFUSED line, and nothing else, on standard error";
}
