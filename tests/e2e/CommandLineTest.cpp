// The release binary's command line, exit codes and files, run as a process.
#include "E2ESandbox.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// A fragment for larger patterns, written as a raw string to keep the backslashes single. It
// checks the shape of a time stamp and not its ranges: 99/99/99 would match as well.
const std::string kStamp = R"(<\d\d/\d\d/\d\d, \d\d:\d\d:\d\d (AM|PM)>)";

// Reads the FIFO when the run has not come back in time: a run that waits
// for a reader of it then goes on and ends, and the test fails instead of
// hanging. While the run comes back in time, it costs no wait.
class FifoWatchdog {
public:
    FifoWatchdog(const std::string& fifo, std::chrono::seconds limit)
    {
        m_thread = std::thread([this, fifo, limit] {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_for(lock, limit, [this] { return m_back; }))
                return;
            m_fired = true;
            lock.unlock();
            // Opened without waiting for a writer, then read until the writer
            // closes (at once when none is there).
            int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
            if (fd < 0)
                return;
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            char sink[4096];
            while (::read(fd, sink, sizeof sink) > 0) {
            }
            ::close(fd);
        });
    }
    ~FifoWatchdog() { runIsBack(); }

    // True when the watchdog had to read the FIFO.
    bool runIsBack()
    {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_back = true;
            }
            m_wake.notify_one();
            m_thread.join();
        }
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_back = false;
    bool m_fired = false;
    std::thread m_thread;
};

const char* const kEmptyInventory = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QRXInventory lang=\"en\"></QRXInventory>";

}  // namespace

TEST(CommandLine, ExitCodesAndTexts)
{
    // Exit code 9 covers no arguments, bad arguments and also -v, while -h gives 0 with the same
    // text as a usage error. In the last case -i is valid, yet the missing value of -o stops the
    // run before any device is reached, so the plain binary is enough here.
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
    // Without a mode there is no document, and the option alone is not an error.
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
    // The second log line carries two stamps in a row. regex_match has to cover the whole log, so
    // the tail is taken by [\s\S]*, since a dot does not match line breaks.
    std::regex opening(kStamp + "===============================================\n" + kStamp + kStamp
                       + "ZEBWrapper: Logging enabled\n\n\n" + "[\\s\\S]*");
    EXPECT_TRUE(std::regex_match(log, opening)) << log;
    EXPECT_NE(std::string::npos, log.find("ZEBWrapper:~ finished")) << log;
    EXPECT_EQ(std::string::npos, log.find("takeAction")) << "no mode, no action";
}

TEST(CommandLine, UnopenableDebugLogIsReportedAndTheRunGoesOn)
{
    Sandbox box("cli-debug-bad");
    // The directories do not exist, so opening the log must fail. The message goes to standard
    // output and leaves the exit code at 0.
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
    // The search starts behind the usage text, so the declaration has to follow it.
    EXPECT_NE(std::string::npos, r.out.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", golden("usage.txt").size()));
    EXPECT_FALSE(box.exists("ignored.xml")) << "arguments after -h are not read";
}

TEST(CommandLine, OutputFileIsEmptiedAtTheStartAndHoldsOneLine)
{
    Sandbox box("cli-outfile");
    // Old content shows whether the file is really emptied: the new document must begin at
    // position 0, and neither the word "older" nor the old line's newline may survive.
    box.write("out.xml", "an older, longer document that must go away\n");
    ProcessResult r = runSim(box, {"-i", "-o", "out.xml"});
    EXPECT_EQ("", r.out);
    std::string doc = box.read("out.xml");
    EXPECT_EQ(0u, doc.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_EQ(std::string::npos, doc.find('\n'));
    EXPECT_EQ(std::string::npos, doc.find("older"));
}

// A report file is opened without waiting: a FIFO that nobody reads is a file
// that cannot be opened, and the document goes to standard output.
TEST(CommandLine, AReportFifoWithoutReaderIsRefusedAtOnce)
{
    Sandbox box("cli-fifo");
    ASSERT_EQ(0, ::mkfifo(box.file("report.fifo").c_str(), 0600));
    FifoWatchdog watchdog(box.file("report.fifo"), std::chrono::seconds(60));
    ProcessResult r = runSim(box, {"-i", "-o", "report.fifo"});
    EXPECT_FALSE(watchdog.runIsBack()) << "the run waited for a reader of the FIFO";
    EXPECT_EQ(0, r.exitCode) << r.err;
    EXPECT_EQ(kEmptyInventory, r.out);
    EXPECT_EQ("", r.err);
}

// A report that did not reach its file whole is said on standard error and
// fails the run with the mode's own code; a file and /dev/null work as ever.
TEST(CommandLine, AReportThatCannotBeWrittenWholeFailsTheRun)
{
    const std::string lost = "Error writing output file /dev/full: No space left on device.\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {"inventory to a full device", {"-i", "-o", "/dev/full"}, 1, lost},
        {"update to a full device", {"-u", "-s", "images", "-o", "/dev/full"}, 2, lost},
        {"inventory to a file", {"-i", "-o", "out.xml"}, 0, ""},
        {"inventory to /dev/null", {"-i", "-o", "/dev/null"}, 0, ""},
        {"update to a file", {"-u", "-s", "images", "-o", "out.xml"}, 0, ""},
    };
    for (const Case& c : cases) {
        Sandbox box("cli-report-lost");
        box.write("images/readme.txt", "no image of any family\n");
        ProcessResult r = runSim(box, c.args);
        EXPECT_EQ(c.exitCode, r.exitCode) << c.name;
        EXPECT_EQ(c.err, r.err) << c.name;
        EXPECT_EQ("", r.out) << c.name << ": the document is not written elsewhere";
    }
}
