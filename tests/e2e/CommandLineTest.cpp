// The release binary's command line, exit codes and files, run as a process.
#include "E2ESandbox.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

std::string golden(const std::string& name)
{
    return readFile(std::string(GOLDEN_DIR) + "/" + name);
}

// The release binary, unprivileged (runRelease).
ProcessResult run(const Sandbox& box, std::vector<std::string> args)
{
    return runRelease(box, args);
}

// A run that reaches the device walk goes through the simulated host.
ProcessResult runSim(const Sandbox& box, std::vector<std::string> args)
{
    args.insert(args.begin(), SASZEBIE_SIM);
    return runProcess(args, box.path(), {{"SASZEBIE_SIM_ROOT", box.path()}, {"SASZEBIE_SIM_BIN", SIM_BIN_DIR}});
}

const std::string kStamp = R"(<\d\d/\d\d/\d\d, \d\d:\d\d:\d\d (AM|PM)>)";

}  // namespace

TEST(CommandLine, ExitCodesAndTexts)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } cases[] = {
        {"none", {}, 9, golden("usage.txt")},
        {"version", {"-v"}, 9, golden("version.txt")},
        {"help", {"-h"}, 0, golden("usage.txt")},
        {"force only", {"-f"}, 0, ""},
        {"unknown", {"-x"}, 9, golden("usage.txt")},
        {"capital", {"-I"}, 9, golden("usage.txt")},
        {"missing value", {"-i", "-o"}, 9, golden("usage.txt")},
    };
    for (const Case& c : cases) {
        Sandbox box("cli");
        ProcessResult r = run(box, c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << c.name;
        EXPECT_EQ(c.out, r.out) << c.name;
        EXPECT_EQ("", r.err) << c.name;
        EXPECT_FALSE(box.exists("debug.log")) << c.name;
    }
}

TEST(CommandLine, OutputFileWithoutModeIsNotCreated)
{
    Sandbox box("cli-output");
    ProcessResult r = run(box, {"-o", "out.xml"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(box.exists("out.xml"));
}

TEST(CommandLine, DebugWithoutModeWritesTheOpeningLines)
{
    Sandbox box("cli-debug");
    ProcessResult r = run(box, {"-debug", "d.log"});
    EXPECT_EQ(0, r.exitCode);
    EXPECT_EQ("", r.out);
    std::string log = box.read("d.log");
    std::regex opening(kStamp + "===============================================\n" + kStamp + kStamp
                       + "ZEBWrapper: Logging enabled\n\n\n" + "[\\s\\S]*");
    EXPECT_TRUE(std::regex_match(log, opening)) << log;
    EXPECT_NE(std::string::npos, log.find("ZEBWrapper:~ finished")) << log;
    EXPECT_EQ(std::string::npos, log.find("takeAction")) << "no mode, no action";
}

TEST(CommandLine, UnopenableDebugLogIsReportedAndTheRunGoesOn)
{
    Sandbox box("cli-debug-bad");
    ProcessResult r = run(box, {"-debug", "no/such/dir/d.log", "-h"});
    EXPECT_EQ(0, r.exitCode);
    // -h ends the reading, yet -debug before it stays on: the log is enabled after the usage text.
    EXPECT_EQ(golden("usage.txt") + "Error opening debug log file.\n", r.out);
    ProcessResult r2 = run(box, {"-debug", "no/such/dir/d.log"});
    EXPECT_EQ(0, r2.exitCode);
    EXPECT_EQ("Error opening debug log file.\n", r2.out);
}

TEST(CommandLine, ModeBeforeHelpStays)
{
    Sandbox box("cli-help-mode");
    ProcessResult r = runSim(box, {"-i", "-h", "-o", "ignored.xml"});
    EXPECT_EQ(0, r.exitCode);
    // The usage text, then the run of the chosen mode: its document starts with the declaration.
    EXPECT_EQ(0u, r.out.find(golden("usage.txt")));
    EXPECT_NE(std::string::npos, r.out.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", golden("usage.txt").size()));
    EXPECT_FALSE(box.exists("ignored.xml")) << "arguments after -h are not read";
}

TEST(CommandLine, OutputFileIsEmptiedAtTheStartAndHoldsOneLine)
{
    Sandbox box("cli-outfile");
    box.write("out.xml", "an older, longer document that must go away\n");
    ProcessResult r = runSim(box, {"-i", "-o", "out.xml"});
    EXPECT_EQ("", r.out);
    std::string doc = box.read("out.xml");
    EXPECT_EQ(0u, doc.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(std::string::npos, doc.find('\n'));
    EXPECT_EQ(std::string::npos, doc.find("older"));
}
