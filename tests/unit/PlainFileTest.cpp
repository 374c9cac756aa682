// The files the program writes by name in its working folder are never
// written through a symbolic link planted under that name: the kernel check's
// "tempfile", the debug log and the flash-store client's debug file.
#include "DebugLog.h"
#include "PlainFile.h"
#include "SASHDD/SASHardDriveZEBDevice.h"
#include "SimHost.h"
#include "StdoutCapture.h"
#include "TestProcess.h"
#include "kavl.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kPrecious = "a file of root's\n";

// A working folder on the simulated host, with a file to protect and a
// symbolic link to it (or to a name not yet taken) planted under `name`.
class PlantedLink {
public:
    PlantedLink(const std::string& sandbox, const std::string& name, bool dangling)
        : m_box(sandbox), m_name(name), m_dangling(dangling)
    {
        char cwd[4096];
        m_oldCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        EXPECT_EQ(0, chdir(m_box.path().c_str()));
        m_box.write("victim", kPrecious);
        std::string target = m_box.file(dangling ? "created-through-link" : "victim");
        EXPECT_EQ(0, ::symlink(target.c_str(), m_box.file(name).c_str()));
        m_host.reset(new SimHost(m_box.path(), SIM_BIN_DIR, m_box.file("simhost.log")));
        setHost(m_host.get());
    }
    ~PlantedLink()
    {
        setHost(nullptr);
        EXPECT_EQ(0, chdir(m_oldCwd.c_str()));
    }

    // Nothing went through the link.
    void expectUntouched() const
    {
        EXPECT_EQ(kPrecious, m_box.read("victim")) << m_name << " was written through";
        EXPECT_FALSE(m_box.exists("created-through-link")) << m_name << " created the link's target";
    }

    Sandbox& box() { return m_box; }
    SimHost& host() { return *m_host; }

private:
    Sandbox m_box;
    std::string m_name;
    bool m_dangling;
    std::string m_oldCwd;
    std::unique_ptr<SimHost> m_host;
};

bool isLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

TEST(PlainFiles, TheKernelCheckRemovesALinkedTempfileFirst)
{
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "link to a name not taken" : "link to a file");
        PlantedLink planted("plain-tempfile", "tempfile", dangling);
        // An ESX kernel below the minimum: the answer shows that the release
        // uname wrote was read back from the check's own file.
        planted.box().write("simuname", "release=2.6.18-53.ESX\n");
        SASHardDriveZEBDevice loader(nullptr);
        EXPECT_EQ(30, loader.checkFamilySystemDep());
        planted.expectUntouched();
        EXPECT_FALSE(planted.box().exists("tempfile")) << "the file is removed afterwards";
        EXPECT_TRUE(planted.host().refusals().empty());
    }
}

TEST(PlainFiles, TheDebugLogIsNotOpenedThroughALink)
{
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "link to a name not taken" : "link to a file");
        PlantedLink planted("plain-debuglog", "debug.log", dangling);
        DebugLog* log = DebugLog::getInstance();
        {
            StdoutCapture out;
            log->enable(planted.box().file("debug.log"));
            EXPECT_EQ("Error opening debug log file.\n", out.text());
        }
        EXPECT_FALSE(log->enabled());
        log->Log("ZEBWrapper: Logging enabled\n");
        log->disable();
        planted.expectUntouched();
        EXPECT_TRUE(isLink(planted.box().file("debug.log")));
    }
    // A plain file of that name is the log, emptied first, as before.
    Sandbox box("plain-debuglog-file");
    box.write("debug.log", "an old run\n");
    DebugLog* log = DebugLog::getInstance();
    log->enable(box.file("debug.log"));
    log->Log("next\n");
    log->disable();
    std::string text = box.read("debug.log");
    EXPECT_EQ(std::string::npos, text.find("an old run")) << text;
    EXPECT_NE(std::string::npos, text.find("next\n")) << text;
}

TEST(PlainFiles, TheClientsDebugFileIsNotOpenedThroughALink)
{
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "link to a name not taken" : "link to a file");
        PlantedLink planted("plain-kavl-dbg", "KAVL_DBG.log", dangling);
        planted.box().write("kavldebuglog", "");
        { secureTarvo tarvo; }
        planted.expectUntouched();
        EXPECT_TRUE(isLink(planted.box().file("KAVL_DBG.log")));
    }
    // Without a link the marker gives the file, as before.
    PlantedLink planted("plain-kavl-dbg-file", "unrelated", false);
    planted.box().write("kavldebuglog", "");
    { secureTarvo tarvo; }
    EXPECT_NE(std::string::npos, planted.box().read("KAVL_DBG.log").find("Debug message logging started."));
}

// What each kind of output may be opened on; every descriptor it gives is
// close-on-exec and writes with waiting, whatever it was opened with.
TEST(PlainFiles, OpenForWritingTakesWhatEachTargetAllows)
{
    Sandbox box("plain-open");
    box.write("file", "old");
    std::filesystem::create_directories(box.file("folder"));
    ASSERT_EQ(0, ::mkfifo(box.file("fifo").c_str(), 0644));
    ASSERT_EQ(0, ::mkfifo(box.file("read-fifo").c_str(), 0644));
    const int reader = ::open(box.file("read-fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(0, ::symlink(box.file("file").c_str(), box.file("link").c_str()));
    struct Case {
        const char* name;
        bool plainFile;
        bool report;
    } cases[] = {
        {"file", true, true},
        {"new", true, true},
        {"/dev/null", true, true},
        {"folder", false, false},
        {"fifo", false, false},         // no reader: it would wait
        {"read-fifo", false, true},     // the operator's pipe, for the report only
        {"link", false, true},          // the operator's name is followed
    };
    for (OutputTarget target : {OutputTarget::PlainFile, OutputTarget::Report}) {
        const bool report = target == OutputTarget::Report;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (report ? " as the report" : " as a plain file"));
            box.write("file", "old");
            const std::string path = c.name[0] == '/' ? c.name : box.file(c.name);
            const int fd = openForWriting(path, target);
            EXPECT_EQ(report ? c.report : c.plainFile, fd >= 0);
            if (fd < 0) {
                EXPECT_EQ("old", box.read("file"));
                continue;
            }
            EXPECT_NE(0, ::fcntl(fd, F_GETFD) & FD_CLOEXEC);
            EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
            ::close(fd);
            if (std::string(c.name) == "file" || std::string(c.name) == "link") {
                EXPECT_EQ("", box.read("file")) << "a regular file is emptied";
            }
        }
    }
    ::close(reader);
    EXPECT_TRUE(removeLink(box.file("link")));
    EXPECT_FALSE(box.exists("link"));
    EXPECT_TRUE(removeLink(box.file("file")));
    EXPECT_TRUE(box.exists("file")) << "a plain file stays";
    EXPECT_TRUE(removeLink(box.file("absent")));
}

// The output stream says whether its bytes got there: a write that fails is
// kept with its reason, and close reports it.
TEST(PlainFiles, AnOutputFileReportsBytesThatDidNotGetThere)
{
    Sandbox box("plain-output");
    OutputFile file;
    file << "dropped";
    EXPECT_TRUE(file.bad()) << "no file: nothing is taken";
    ASSERT_TRUE(file.open(box.file("out"), OutputTarget::Report));
    EXPECT_TRUE(file.good());
    file << "first";
    file.flush();
    box.write("out", "longer text of another writer");
    file.seekp(0, std::ios::end);
    file << "|end";
    EXPECT_TRUE(file.close());
    EXPECT_EQ(0, file.error());
    EXPECT_EQ("longer text of another writer|end", box.read("out"));
    EXPECT_FALSE(file.close()) << "closed already";

    ASSERT_TRUE(file.open("/dev/full", OutputTarget::Report));
    file << std::string(20000, 'x');
    EXPECT_TRUE(file.bad());
    EXPECT_FALSE(file.close());
    EXPECT_EQ(ENOSPC, file.error());

    // A failure that only the last write-out meets.
    ASSERT_TRUE(file.open("/dev/full", OutputTarget::Report));
    file << "short";
    EXPECT_TRUE(file.good());
    EXPECT_FALSE(file.close());
    EXPECT_EQ(ENOSPC, file.error());
}

namespace {

// The flags of the descriptors this process holds on path (from
// /proc/self/fdinfo), one entry each.
std::vector<long> descriptorFlags(const std::string& path)
{
    std::vector<long> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != path)
            continue;
        std::istringstream info(readFile("/proc/self/fdinfo/" + entry.path().filename().string()));
        for (std::string key; info >> key;) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                found.push_back(std::stol(octal, nullptr, 8));
            }
        }
    }
    return found;
}

}  // namespace

// The short reads and writes of host files go through streams whose
// descriptor no shell command inherits; they are file streams otherwise: a
// file written anew is emptied first, a close that fails says so.
TEST(PlainFiles, DescriptorStreamsAreCloseOnExecFileStreams)
{
    Sandbox box("plain-streams");
    const std::string path = box.file("exchange");
    box.write("exchange", "a longer text from before");
    {
        DescriptorStream out(openReplacing(path), std::ios::out | std::ios::binary);
        ASSERT_TRUE(out.is_open());
        std::vector<long> flags = descriptorFlags(path);
        ASSERT_EQ(1u, flags.size());
        EXPECT_NE(0, flags[0] & O_CLOEXEC);
        EXPECT_EQ(O_WRONLY, flags[0] & O_ACCMODE);
        out << "request";
        out.close();
        EXPECT_FALSE(out.fail());
        EXPECT_TRUE(descriptorFlags(path).empty()) << "closed with the stream";
    }
    EXPECT_EQ("request", box.read("exchange"));
    {
        DescriptorStream in(::open(path.c_str(), O_RDONLY | O_CLOEXEC), std::ios::in | std::ios::binary);
        in.seekg(0, std::ios::end);
        EXPECT_EQ(7, in.tellg());
        in.seekg(2, std::ios::beg);
        std::string word;
        in >> word;
        EXPECT_EQ("quest", word);
    }
    EXPECT_TRUE(descriptorFlags(path).empty()) << "a stream left alone closes its file too";

    DescriptorStream full(openReplacing("/dev/full"), std::ios::out | std::ios::binary);
    full << "short";
    full.close();
    EXPECT_TRUE(full.fail()) << "the bytes that never got there";

    DescriptorStream none(-1, std::ios::in);
    EXPECT_FALSE(none.is_open());
    std::string word;
    EXPECT_FALSE(none >> word);
    EXPECT_TRUE(openReplacing(box.file("no-folder/file")) < 0);
}
