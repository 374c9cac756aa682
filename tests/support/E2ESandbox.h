// A sandbox for end-to-end runs of saszebie-sim (or the release saszebie): the
// simulated storage libraries, a scenario and an image folder in one folder,
// the program run there, and its simulator logs read back.
#ifndef TESTS_E2ESANDBOX_H
#define TESTS_E2ESANDBOX_H

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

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

    // Runs saszebie-sim (or the release binary) in the sandbox.
    ProcessResult run(const std::vector<std::string>& args, bool release = false)
    {
        std::vector<std::string> argv = {release ? SASZEBIE : SASZEBIE_SIM};
        argv.insert(argv.end(), args.begin(), args.end());
        // The release binary finds the host tools on PATH: give it the fake ones,
        // so that it never loads a kernel module of this machine.
        const char* path = std::getenv("PATH");
        std::string toolPath = std::string(SIM_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin");
        return runProcess(argv, m_box.path(),
                          {{"SASZEBIE_SIM_ROOT", m_box.path()}, {"SASZEBIE_SIM_BIN", SIM_BIN_DIR}, {"PATH", toolPath}});
    }

    // The calls the simulated libraries logged, one line each.
    std::vector<std::string> calls() const { return lines(m_box.read("storelibsim.log")); }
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
        for (const std::string& line : lines(m_box.read(file)))
            if (line.find(text) != std::string::npos)
                found.push_back(line);
        return found;
    }
    // The sleeps the simulated host recorded, in order.
    std::vector<unsigned> sleeps() const
    {
        std::vector<unsigned> found;
        for (const std::string& line : lines(m_box.read("simhost.log")))
            if (line.rfind("sleep ", 0) == 0)
                found.push_back(static_cast<unsigned>(std::stoul(line.substr(6))));
        return found;
    }

    const Sandbox& box() const { return m_box; }

private:
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> result;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line))
            result.push_back(line);
        return result;
    }

    Sandbox m_box;
};

#endif
