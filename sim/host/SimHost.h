// The simulated host of the tests and of saszebie-sim: virtual time, fixed host
// paths mapped into a sandbox folder, shell commands run by the real /bin/sh
// with the fixed paths in them rewritten and sim/bin first on PATH.
#ifndef SIM_SIMHOST_H
#define SIM_SIMHOST_H

#include "Host.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class SimMptDriver;

class SimHost : public Host {
public:
    // root: the sandbox that stands for the host's file system; simBinDir: the
    // fake host tools, put first on PATH. logFile (optional): every sleep,
    // command and library load is appended there as one line.
    SimHost(std::string root, std::string simBinDir, std::string logFile = "");
    ~SimHost() override;

    // The host of a simulated program: the sandbox SASZEBIE_SIM_ROOT names
    // (default: the working folder), the fake tools of SASZEBIE_SIM_BIN
    // (default: defaultSimBin), every call logged to simhost.log in the sandbox.
    static std::unique_ptr<SimHost> fromEnvironment(const std::string& defaultSimBin);

    void sleepSeconds(unsigned int seconds) override;
    long processTicks() override;
    long ticksPerSecond() override;
    int runCommand(const std::string& command) override;
    bool readCommand(const std::string& command, std::size_t maxBytes, std::string& output) override;
    std::string path(const std::string& fixedPath) override;
    int openDevice(const std::string& fixedPath, int flags) override;
    int ioctlDevice(int fd, unsigned long request, void* argument) override;
    int closeDevice(int fd) override;
    int setUserId(uid_t uid) override;
    int ignoreSignal(int signalNumber) override;
    void* loadLibrary(const std::string& file, int flags) override;
    void* findSymbol(void* handle, const std::string& name) override;
    int unloadLibrary(void* handle) override;
    std::string libraryError() override;

    // The command text with every fixed host path moved into the sandbox, and
    // a tool called as /bin/X, /sbin/X, /usr/bin/X or /usr/sbin/X replaced by
    // sim/bin's fake of X when there is one.
    std::string mapCommand(const std::string& command) const;

    const std::string& root() const { return m_root; }
    const std::vector<unsigned int>& sleeps() const { return m_sleeps; }
    unsigned long virtualSeconds() const { return m_virtualSeconds; }
    // The process clock consumed so far (each reading takes one 10 ms tick).
    unsigned long processMilliseconds() const;
    const std::vector<std::string>& commands() const { return m_commands; }

    // Knobs for the cases a test needs.
    int m_setUserIdResult = 0;
    std::function<int(int fd, unsigned long request, void* argument)> m_ioctlHandler;

private:
    void log(const std::string& line);
    bool refuses(const std::string& command);
    std::string unmapOutput(std::string output) const;
    bool isOwnPathAt(const std::string& text, std::size_t at) const;

    std::string m_root;
    std::string m_simBinDir;
    // The MPT control devices behind dev/mptctl and dev/mpt2ctl.
    std::unique_ptr<SimMptDriver> m_mptDriver;
    std::vector<std::string> m_ownFolders;
    std::string m_logFile;
    std::vector<unsigned int> m_sleeps;
    unsigned long m_virtualSeconds = 0;
    long m_ticks = 0;
    std::vector<std::string> m_commands;
};

#endif
