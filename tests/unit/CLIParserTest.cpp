/*
 * Runs the command line parser over a table of argument lists and checks its result code, its
 * console output and the option values it holds afterwards. Each table row becomes a test of its
 * own: the row's arguments are turned into a writable argv, parsed while stdout is captured, and
 * compared with the row and with a golden usage text. Two separate tests cover the usage text
 * printed directly and the version option, which ends parsing early. Each test builds its own
 * parser, so no option value carries over.
 */
#include "CLIParser.h"
#include "StdoutCapture.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Reads the golden file on the first call and keeps it. The text must not be empty, because
// countUsage would find an empty text at every position.
const std::string& usageText()
{
    static const std::string text = readFile(std::string(GOLDEN_DIR) + "/usage.txt");
    return text;
}

struct ParseCase {
    const char* name;
    std::vector<std::string> args;  // after the program name
    int rc;
    int usagePrints;                // how often the usage text appears
    int mode;
    std::string imageDir;
    std::string output;
    bool force;
    std::string deviceId;
    bool debug;
    std::string debugFile;
};

// Options read before an error or -h keep their effect: "-u -s" fails with 9 but leaves mode 4. Of
// two modes the later one wins. -debug does not swallow a following option, so "-debug -u" keeps
// debug.log, while -s takes whatever follows: "-s -u" sets the directory to "-u" and leaves mode
// 0.
const ParseCase kCases[] = {
    {"NoArguments", {}, 9, 1, 0, "", "", false, "", false, "debug.log"},
    {"InventoryThenUpdate", {"-i", "-u"}, 0, 0, 4, "", "", false, "", false, "debug.log"},
    {"UpdateThenInventory", {"-u", "-i"}, 0, 0, 5, "", "", false, "", false, "debug.log"},
    {"DebugThenOption", {"-debug", "-u"}, 0, 0, 4, "", "", false, "", true, "debug.log"},
    {"DebugWithFile", {"-debug", "my.log", "-u"}, 0, 0, 4, "", "", false, "", true, "my.log"},
    {"DebugLast", {"-u", "-debug"}, 0, 0, 4, "", "", false, "", true, "debug.log"},
    {"DebugEmptyName", {"-debug", ""}, 0, 0, 0, "", "", false, "", true, ""},
    {"SourceLast", {"-u", "-s"}, 9, 1, 4, "", "", false, "", false, "debug.log"},
    {"SourceEmpty", {"-u", "-s", ""}, 9, 1, 4, "", "", false, "", false, "debug.log"},
    {"SourceTakesOption", {"-s", "-u"}, 0, 0, 0, "-u", "", false, "", false, "debug.log"},
    {"OutputEmptyAccepted", {"-i", "-o", ""}, 0, 0, 5, "", "", false, "", false, "debug.log"},
    {"OutputLast", {"-i", "-o"}, 9, 1, 5, "", "", false, "", false, "debug.log"},
    {"UseIdEmptyAccepted", {"-u", "-useid", ""}, 0, 0, 4, "", "", false, "", false, "debug.log"},
    {"UseIdValue", {"-u", "-useid", "12345"}, 0, 0, 4, "", "", false, "12345", false, "debug.log"},
    {"UseIdLast", {"-useid"}, 9, 1, 0, "", "", false, "", false, "debug.log"},
    {"HelpStopsReading", {"-h", "-bogus"}, 0, 1, 0, "", "", false, "", false, "debug.log"},
    {"UnknownBeforeHelp", {"-bogus", "-h"}, 9, 1, 0, "", "", false, "", false, "debug.log"},
    {"HelpKeepsModeBefore", {"-u", "-h", "-i"}, 0, 1, 4, "", "", false, "", false, "debug.log"},
    {"CapitalLetterUnknown", {"-U"}, 9, 1, 0, "", "", false, "", false, "debug.log"},
    {"ForceOnly", {"-f"}, 0, 0, 0, "", "", true, "", false, "debug.log"},
    {"LastValueWins", {"-u", "-s", "a", "-s", "b", "-o", "x", "-o", "y", "-f"}, 0, 0, 4, "b", "y", true, "", false, "debug.log"},
    {"AllOptions", {"-u", "-s", "img", "-f", "-o", "out.xml", "-debug", "d.log", "-useid", "777"}, 0, 0, 4, "img", "out.xml", true, "777", true, "d.log"},
};

int countUsage(const std::string& out)
{
    int count = 0;
    for (std::string::size_type at = out.find(usageText()); at != std::string::npos;
         at = out.find(usageText(), at + 1))
        ++count;
    return count;
}

}  // namespace

class ParseCLI : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCLI, ModeOptionsAndResult)
{
    const ParseCase& c = GetParam();
    std::vector<std::string> args = {"saszebie"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must not change from here until parsing
    // is done.
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    CLIParser parser;
    int rc;
    std::string out;
    {
        // The capture ends with this block, so that messages from failing expectations below are
        // not swallowed by it.
        StdoutCapture capture;
        rc = parser.parseCLI(static_cast<int>(args.size()), argv.data());
        out = capture.text();
    }
    EXPECT_EQ(c.rc, rc);
    EXPECT_EQ(c.usagePrints, countUsage(out));
    if (c.usagePrints == 1) {
        EXPECT_EQ(usageText(), out) << "nothing but the usage text is printed";
    } else {
        EXPECT_EQ("", out);
    }
    // These values are checked for failing rows too, which pins what the parser has stored when it
    // gives up.
    EXPECT_EQ(c.mode, parser.getMode());
    EXPECT_EQ(c.imageDir, parser.getImageFileDirectory());
    EXPECT_EQ(c.output, parser.getOutputFileName());
    EXPECT_EQ(c.force, parser.isForceMode());
    EXPECT_EQ(c.deviceId, parser.getDeviceId());
    EXPECT_EQ(c.debug, parser.isDebug());
    EXPECT_EQ(c.debugFile, parser.getDebugFilename());
}

INSTANTIATE_TEST_SUITE_P(Table, ParseCLI, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(CLIParserText, UsageTextIsByteExact)
{
    CLIParser parser;
    StdoutCapture capture;
    parser.printUsage();
    EXPECT_EQ(usageText(), capture.text());
}

TEST(CLIParserText, VersionLineStopsTheRun)
{
    // -i would set mode 5, so mode 0 shows that parsing ended at -v.
    std::vector<std::string> args = {"saszebie", "-v", "-i"};
    std::vector<char*> argv = {&args[0][0], &args[1][0], &args[2][0], nullptr};
    CLIParser parser;
    StdoutCapture capture;
    EXPECT_EQ(9, parser.parseCLI(3, argv.data()));
    EXPECT_EQ(readFile(std::string(GOLDEN_DIR) + "/version.txt"), capture.text());
    EXPECT_EQ(0, parser.getMode()) << "arguments after -v are not read";
}
