// A sandbox for tests of the storage library adapter against the simulated
// libraries: a folder holding copies of the built simulator libraries and a
// scenario, made the working directory, with a SimHost installed and the debug
// log written into it. At the end it checks that the simulator logged no
// VIOLATION.
#ifndef TESTS_STORELIBSANDBOX_H
#define TESTS_STORELIBSANDBOX_H

#include "DebugLog.h"
#include "StoreLibRecords.h"
#include "SimHost.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace storelibtest {

namespace fs = std::filesystem;

const char* const kLibraryFiles[3] = {"libstorelib.so", "libstorelibir.so", "libstorelibir-2.so"};

inline bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// FNV-1a, as the simulator's call log writes its data digests.
inline std::string digestOf(const std::vector<unsigned char>& bytes)
{
    unsigned hash = 2166136261u;
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= 16777619u;
    }
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", hash);
    return text;
}

class StoreLibSandbox {
public:
    // libraries: which generations to place in the working directory.
    explicit StoreLibSandbox(const std::string& name, std::vector<int> libraries = {0, 1, 2})
        : m_box(name)
    {
        for (int index : libraries)
            placeLibrary(index, kLibraryFiles[index]);
        char cwd[4096];
        m_oldCwd = getcwd(cwd, sizeof cwd) ? cwd : ".";
        if (chdir(m_box.path().c_str()) != 0)
            ADD_FAILURE() << "cannot enter " << m_box.path();
        m_host = std::make_unique<SimHost>(m_box.path(), SIM_BIN_DIR, m_box.file("simhost.log"));
        setHost(m_host.get());
        DebugLog::getInstance()->enable(m_box.file("debug.log"));
    }

    ~StoreLibSandbox()
    {
        DebugLog::getInstance()->disable();
        // Every command the engine sent passed the simulated host's allow-list.
        EXPECT_TRUE(m_host->refusals().empty()) << m_host->refusals().front();
        setHost(nullptr);
        // The simulated MPT driver logs the devices left open when its host ends.
        m_host.reset();
        if (chdir(m_oldCwd.c_str()) != 0)
            ADD_FAILURE() << "cannot go back to " << m_oldCwd;
        std::vector<std::string> lines = simLog();
        for (const std::string& line : splitLines(m_box.read("mptsim.log")))
            lines.push_back(line);
        for (const std::string& line : lines) {
            if (!m_violationsExpected) {
                EXPECT_FALSE(has(line, "VIOLATION")) << line;
            }
        }
    }

    const Sandbox& box() const { return m_box; }
    // For tests of the simulator's own strictness.
    void expectViolations() { m_violationsExpected = true; }
    SimHost& host() { return *m_host; }

    void scenario(const std::string& text) const { m_box.write("storelibsim.scenario", text); }

    // A copy of generation index's built library under the name given
    // (relative to the sandbox).
    void placeLibrary(int index, const std::string& as) const
    {
        fs::path target = fs::path(m_box.path()) / as;
        fs::create_directories(target.parent_path());
        // A new file, never one rewritten in place under a loaded library.
        fs::remove(target);
        fs::copy_file(fs::path(SIM_STORELIB_DIR) / kLibraryFiles[index], target,
                      fs::copy_options::overwrite_existing);
    }

    // The install script fixture; packageInstalled: the utilities package is
    // there before the run, so the script leaves ./rpm_rc behind.
    void installScript(bool packageInstalled) const
    {
        fs::copy_file(fs::path(SIM_BIN_DIR) / "doRPM.sh", m_box.file("doRPM.sh"));
        if (packageInstalled)
            m_box.write("var/lib/rpm/packages", "kolvadm-storelib-sysfs\n");
    }

    std::vector<std::string> simLog() const { return splitLines(m_box.read("storelibsim.log")); }
    std::vector<std::string> toolLog() const { return splitLines(m_box.read("simtools.log")); }
    std::vector<std::string> hostLog() const { return splitLines(m_box.read("simhost.log")); }

    // The simulator's call lines of one library, optionally of one command.
    std::vector<std::string> calls(int lib, const std::string& cmd = "") const
    {
        std::vector<std::string> result;
        for (const std::string& line : simLog()) {
            if (line.rfind("lib=" + std::to_string(lib) + " ", 0) == 0
                && (cmd.empty() || has(line, " cmd=" + cmd + " ")))
                result.push_back(line);
        }
        return result;
    }

    // The debug log's entries without their time stamps.
    std::vector<std::string> trace() const
    {
        std::vector<std::string> result;
        for (std::string line : splitLines(m_box.read("debug.log"))) {
            while (!line.empty() && line[0] == '<') {
                std::size_t end = line.find('>');
                if (end == std::string::npos)
                    break;
                line.erase(0, end + 1);
            }
            result.push_back(line);
        }
        return result;
    }

    std::size_t count(const std::vector<std::string>& lines, const std::string& part) const
    {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return has(l, part); }));
    }

private:
    Sandbox m_box;
    std::string m_oldCwd;
    std::unique_ptr<SimHost> m_host;
    bool m_violationsExpected = false;
};

// A command block with a data record of its own, for calls straight to a
// simulated library's entry point.
struct Block {
    SL_LIB_CMD_PARAM_T lcp;
    std::vector<U8> data;

    Block(U8 cmdType, U8 cmd, std::size_t size) : data(size, 0)
    {
        std::memset(&lcp, 0, sizeof lcp);
        lcp.cmdType = cmdType;
        lcp.cmd = cmd;
        lcp.dataSize = static_cast<U32>(size);
        lcp.pData = size ? data.data() : nullptr;
    }
    SL_SCSI_PASSTHRU_T* packet() { return reinterpret_cast<SL_SCSI_PASSTHRU_T*>(data.data()); }
    U8* packetData() { return data.data() + SL_SCSI_PASSTHRU_HEAD_SIZE; }
};

// True when block appears in lines as consecutive entries.
inline bool containsBlock(const std::vector<std::string>& lines, const std::vector<std::string>& block)
{
    return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

}  // namespace storelibtest

#endif
