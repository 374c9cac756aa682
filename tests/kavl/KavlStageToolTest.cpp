// kavlstage, the staging road as a program against the simulators.
#include "TestProcess.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(KavlStageTool, StagesAndSaysTheCode)
{
    Sandbox box("kavlstage-tool");
    box.write("kvipm-state/partitions", "type=static bit=0 label=TRV022\ntype=static bit=1 label=TRV023\n");
    fs::create_directories(box.file("kvipm-state/parts/TRV022"));
    box.write("package.xml", "<SoftwareComponent><SupportedDevices><Device componentID=\"42\"/></SupportedDevices>"
                             "</SoftwareComponent>\n");
    box.write("images/fw one.bin", "first");
    box.write("images/fw-two.bin", "second");
    const std::vector<std::pair<std::string, std::string>> env = {{"LD_LIBRARY_PATH", KVIPM_SIM_DIR},
                                                                  {"SASZEBIE_SIM_ROOT", box.path()}};
    // The embedded environment: a host the client knows, without HAL policy.
    // The working folder is the host's root, so the controller's partitions
    // lie on the simulated host the fake tools act in.
    box.write("VERSION", "ZRT_MAJOR_VERSION=3\n");
    fs::create_directories(box.file("proc/sys/vm"));
    ProcessResult run = runProcess({KAVLSTAGE, box.file("images/fw one.bin"), box.file("images/fw-two.bin")},
                                   box.path(), env);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(run.out, "KAVL rc:0\n");
    EXPECT_EQ(box.read("kvipm-state/parts/TRV022/42/current/fw one.bin"), "first");
    EXPECT_EQ(box.read("kvipm-state/parts/TRV022/42/current/fw-two.bin"), "second");
    EXPECT_TRUE(box.exists("kvipm-state/docs/1-update.xml"));
    EXPECT_EQ(readFile(box.file("kvipm-state/kvipm.log")).find("VIOLATION"), std::string::npos);

    // The next staging's hand-over refused: the completion's code, exit 1.
    std::ofstream(box.file("kvipm-state/controller"), std::ios::app) << "doc.refuse=2\n";
    run = runProcess({KAVLSTAGE, box.file("images/fw one.bin")}, box.path(), env);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "CompleteCopyFile failed rc:24\nKAVL rc:24\n");
    // Nothing was rotated: the repository is as the first staging left it.
    EXPECT_EQ(box.read("kvipm-state/parts/TRV022/42/current/fw-two.bin"), "second");
}
