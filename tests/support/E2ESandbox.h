// A sandbox for end-to-end runs of saszebie-sim (or the release saszebie, as
// an unprivileged user): the simulated storage libraries, a scenario and an
// image folder in one folder, the program run there, and its simulator logs
// read back.
#ifndef TESTS_E2ESANDBOX_H
#define TESTS_E2ESANDBOX_H

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

// The environment of a run in the sandbox: the fake tools find it through
// SASZEBIE_SIM_ROOT. The release binary finds the host tools on PATH: the
// fakes and the listed file tools only, as the simulated shell has them, so
// that a tool it names by its bare name is never one of this machine's.
inline std::vector<std::pair<std::string, std::string>> releaseEnvironment(const std::string& root,
                                                                           const std::string& simBin,
                                                                           const std::string& tools)
{
    return {{"SASZEBIE_SIM_ROOT", root}, {"SASZEBIE_SIM_BIN", simBin}, {"PATH", simBin + ":" + tools}};
}

inline std::vector<std::pair<std::string, std::string>> releaseEnvironment(const Sandbox& box)
{
    return releaseEnvironment(box.path(), SIM_BIN_DIR, SIM_TOOLS_DIR);
}

// The user the release binary runs as when the tests run as root.
constexpr uid_t kUnprivileged = 65534;

// What the unprivileged user runs: a copy of the release binary, a copy of the
// fake tools and links to the listed file tools, in a folder of /tmp made for
// this process (root's, readable by all). The build tree may lie below a
// folder that user cannot pass (a clone in root's home), so the runs never
// reach into it; and the user cannot change what it runs.
class ReleaseStage {
public:
    static const ReleaseStage& get()
    {
        static ReleaseStage stage;
        return stage;
    }

    const std::string& root() const { return m_root; }
    std::string binary() const { return m_root + "/saszebie"; }
    std::string simBin() const { return m_root + "/bin"; }
    std::string tools() const { return m_root + "/tools"; }

    ~ReleaseStage()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_root, ignored);
    }

private:
    ReleaseStage()
    {
        namespace fs = std::filesystem;
        char folder[] = "/tmp/saszebie-release-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            ADD_FAILURE() << "no folder for the release runs in /tmp";
            return;
        }
        m_root = folder;
        fs::permissions(m_root, fs::perms(0755));
        fs::copy_file(SASZEBIE, binary());
        fs::copy(SIM_BIN_DIR, simBin(), fs::copy_options::recursive);
        fs::create_directory(tools());
        for (const auto& link : fs::directory_iterator(SIM_TOOLS_DIR))
            fs::create_symlink(fs::read_symlink(link.path()), tools() + "/" + link.path().filename().string());
    }

    std::string m_root;
};

// Runs the release binary in the sandbox where it cannot act on the machine:
// it has the machine's own host (RealHost). Behind the test wall the tests
// already run as an unprivileged user; run as root (ctest by hand, outside
// the wall) they start it as an unprivileged user with no capability left, in
// a copy of the sandbox that user owns (copied back afterwards). A stray absolute path then fails instead
// of acting (no writing /dev, /etc or /usr, no loading a kernel module), and
// its switch to root is refused. Run by a user who is not root, it runs as
// that user in the sandbox itself.
inline ProcessResult runRelease(const Sandbox& box, const std::vector<std::string>& args)
{
    namespace fs = std::filesystem;
    if (::geteuid() != 0) {
        std::vector<std::string> argv = {SASZEBIE};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, box.path(), releaseEnvironment(box));
    }
    const ReleaseStage& stage = ReleaseStage::get();
    std::string run = stage.root() + "/run-XXXXXX";
    if (stage.root().empty() || ::mkdtemp(&run[0]) == nullptr) {
        ADD_FAILURE() << "no folder for the release run";
        return {};
    }
    fs::copy(box.path(), run, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    EXPECT_EQ(0, ::lchown(run.c_str(), kUnprivileged, kUnprivileged));
    for (const auto& entry : fs::recursive_directory_iterator(run))
        EXPECT_EQ(0, ::lchown(entry.path().c_str(), kUnprivileged, kUnprivileged)) << entry.path();

    // No capability, none that could come back, and no gain of privileges
    // through a setuid program (mount, su): its setuid(0) cannot succeed.
    std::vector<std::string> argv = {SETPRIV, "--reuid=" + std::to_string(kUnprivileged),
                                     "--regid=" + std::to_string(kUnprivileged), "--clear-groups",
                                     "--inh-caps=-all", "--bounding-set=-all", "--no-new-privs", "--"};
    std::vector<std::string> status = argv;
    status.insert(status.end(), {stage.tools() + "/cat", "/proc/self/status"});
    std::string seen = runProcess(status, run).out;
    EXPECT_NE(std::string::npos, seen.find("\nUid:\t65534\t65534\t65534\t65534\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find("\nCapEff:\t0000000000000000\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find("\nCapBnd:\t0000000000000000\n")) << seen;
    EXPECT_NE(std::string::npos, seen.find("\nNoNewPrivs:\t1\n")) << seen;

    argv.push_back(stage.binary());
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessResult result = runProcess(argv, run, releaseEnvironment(run, stage.simBin(), stage.tools()));

    // Whatever the run wrote, it wrote as the unprivileged user; the sandbox
    // then holds what the run left.
    for (const auto& entry : fs::recursive_directory_iterator(run)) {
        struct stat info {};
        EXPECT_TRUE(::lstat(entry.path().c_str(), &info) == 0 && info.st_uid == kUnprivileged)
            << entry.path() << " was not written by user " << kUnprivileged;
    }
    for (const auto& entry : fs::directory_iterator(box.path()))
        fs::remove_all(entry.path());
    fs::copy(run, box.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    fs::remove_all(run);
    return result;
}

class E2ESandbox {
public:
    explicit E2ESandbox(const std::string& name, bool withLibraries = true) : m_box(name)
    {
        if (withLibraries) {
            for (const char* lib : {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"})
                std::filesystem::copy_file(std::string(BUILD_DIR) + "/sim/storelib/" + lib, m_box.file(lib));
        }
    }

    ~E2ESandbox()
    {
        for (const char* file : {"storelibsim.log", "mptsim.log", "kvipm-state/kvipm.log", "simtools.log"}) {
            std::string log = m_box.read(file);
            EXPECT_EQ(std::string::npos, log.find("VIOLATION")) << file << ":\n" << log;
        }
        // Every command the engine sent passed the simulated host's allow-list.
        std::string hostLog = m_box.read("simhost.log");
        EXPECT_EQ(std::string::npos, hostLog.find("REFUSED")) << "simhost.log:\n" << hostLog;
    }

#ifdef KVIPM_SIM_LIBRARY
    // The management controller's flash store: the hardware-access library at
    // the package's fallback place, a Red Hat host, the package's manifest,
    // getSystemId and hardware-daemon policy files in the working directory.
    void flashStore(const std::string& packageXml)
    {
        namespace fs = std::filesystem;
        fs::create_directories(m_box.file("opt/corvane/zeb/lib"));
        fs::copy_file(KVIPM_SIM_LIBRARY, m_box.file("opt/corvane/zeb/lib/libkvipm.so.5"));
        fs::create_directories(m_box.file("proc/sys/vm"));
        m_box.write("etc/redhat-release", "Red Hat Enterprise Linux Server release 5.4 (Tikanga)\n");
        m_box.write("package.xml", packageXml);
        fs::copy_file(std::string(SIM_BIN_DIR) + "/getSystemId", m_box.file("getSystemId"));
        for (const char* fdi : {"10-ignore-secupd.fdi", "10-ignore-secupd-rhel4.fdi"})
            fs::copy_file(std::string(SIM_DEMO_DIR) + "/" + fdi, m_box.file(fdi));
    }
#endif

    void scenario(const std::string& text) { m_box.write("storelibsim.scenario", text); }
    // The simulated MPT control drivers: nodes and ports.
    void mptScenario(const std::string& text) { m_box.write("mptsim.scenario", text); }

    void image(const std::string& relative, const std::vector<unsigned char>& bytes)
    {
        m_box.write(relative, std::string(bytes.begin(), bytes.end()));
    }

    // Runs saszebie-sim in the sandbox; with release, the release binary, as
    // an unprivileged user (runRelease).
    ProcessResult run(const std::vector<std::string>& args, bool release = false)
    {
        if (release) {
            // RAID controllers only: no SAS adapter, so no run of the machine's
            // host reaches the adapter reset through the machine's MPT device.
            for (const std::string& line : splitLines(m_box.read("storelibsim.scenario"))) {
                EXPECT_TRUE(line.rfind("controller gen=1", 0) != 0 && line.rfind("controller gen=2", 0) != 0)
                    << "a release run with a SAS adapter could reach the adapter reset: " << line;
            }
            return runRelease(m_box, args);
        }
        std::vector<std::string> argv = {SASZEBIE_SIM};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, m_box.path(), releaseEnvironment(m_box));
    }

    // The calls the simulated libraries logged, one line each.
    std::vector<std::string> calls() const { return splitLines(m_box.read("storelibsim.log")); }
    // The calls whose line holds the text.
    std::vector<std::string> calls(const std::string& text) const
    {
        std::vector<std::string> found;
        for (const std::string& line : calls())
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    // How many calls hold both texts.
    std::size_t countCalls(const std::string& text, const std::string& also) const
    {
        std::size_t n = 0;
        for (const std::string& line : calls(text))
            n += line.find(also) != std::string::npos ? 1 : 0;
        return n;
    }
    // A golden document of tests/golden.
    static std::string golden(const std::string& name) { return readFile(std::string(GOLDEN_DIR) + "/" + name); }

    // The lines of a log in the sandbox that hold the text.
    std::vector<std::string> logLines(const std::string& file, const std::string& text = "") const
    {
        std::vector<std::string> found;
        for (const std::string& line : splitLines(m_box.read(file)))
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    // The sleeps the simulated host recorded, in order.
    std::vector<unsigned> sleeps() const
    {
        std::vector<unsigned> found;
        for (const std::string& line : splitLines(m_box.read("simhost.log")))
            if (line.rfind("sleep ", 0) == 0)
                found.push_back(static_cast<unsigned>(std::stoul(line.substr(6))));
        return found;
    }

    const Sandbox& box() const { return m_box; }

private:
    Sandbox m_box;
};

#endif
