// The simulated host of the tests and of saszebie-sim: virtual time, fixed host
// paths mapped into a sandbox folder, and shell commands run by the machine's
// sh only when the allow-list lets them (SimCommandCheck.h): with the fixed
// paths in them rewritten into the sandbox and a PATH of sim/bin and the
// listed file tools alone. A refused command answers 127 and leaves a
// REFUSED line in the log. The file seam (path, openDevice, loadLibrary)
// resolves every path itself (SandboxPath.h) and refuses, with an error
// result and a REFUSED line, what would lead out of the sandbox.
#ifndef SIM_SIMHOST_H
#define SIM_SIMHOST_H

#include "Host.h"
#include "SandboxPath.h"
#include "SimCommandCheck.h"

#include <functional>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

class SimMptDriver;

class SimHost : public Host {
public:
    // root: the sandbox that stands for the host's file system: absolute, not
    // /, no system folder nor a folder in one other than a temporary folder
    // (systemFolderReason), else std::invalid_argument; simBinDir: the fake
    // host tools. logFile
    // (optional): every sleep, command, refusal and library load is appended
    // there as one line. The shell's PATH is simBinDir and the folder of links
    // to the listed file tools (defaultToolsDir, made by the build).
    SimHost(std::string root, std::string simBinDir, std::string logFile = "");
    ~SimHost() override;

    // The host of a simulated program: the sandbox SASZEBIE_SIM_ROOT names
    // (default: the working folder), the fake tools of SASZEBIE_SIM_BIN
    // (default: defaultSimBin), every call logged to simhost.log in the sandbox.
    // Throws std::invalid_argument for a root the host refuses (a run started
    // in /, or in a system folder), and for a tool folder that does not hold
    // the fakes the engine calls.
    static std::unique_ptr<SimHost> fromEnvironment(const std::string& defaultSimBin);
    // The same for a program's main: a refused sandbox or tool folder is
    // reported on standard error under the program's name, and the result is
    // null. Every REFUSED line goes to standard error as well.
    static std::unique_ptr<SimHost> forProgram(const char* program, const std::string& defaultSimBin);
    // Why a folder cannot be the fake tools: a system folder, or one that
    // lacks a fake the engine calls (or holds the machine's tool under its
    // name). Empty when it can.
    static std::string toolFolderReason(const std::string& folder);
    // The links to the plain file tools a command may use (sim/README.md).
    static std::string defaultToolsDir();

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
    uid_t effectiveUserId() override;
    int openForReading(const std::string& file) override;
    void* loadLibrary(const std::string& file, int flags) override;
    void* findSymbol(void* handle, const std::string& name) override;
    int unloadLibrary(void* handle) override;
    std::string libraryError() override;

    // The command text with every fixed host path moved into the sandbox, and
    // a tool called as /bin/X, /sbin/X, /usr/bin/X or /usr/sbin/X replaced by
    // sim/bin's fake of X or the listed file tool X; with the reasons when the
    // command may not run.
    CheckedCommand check(const std::string& command) const;
    std::string mapCommand(const std::string& command) const;

    const std::string& root() const { return m_root; }
    const std::vector<unsigned int>& sleeps() const { return m_sleeps; }
    unsigned long virtualSeconds() const { return m_virtualSeconds; }
    // The process clock consumed so far (each reading takes one 10 ms tick).
    unsigned long processMilliseconds() const;
    const std::vector<std::string>& commands() const { return m_commands; }
    // What was refused: the commands, as the program sent them, and the
    // file seam's calls as "path P", "open P" and "dlopen P".
    const std::vector<std::string>& refusals() const { return m_refusals; }

    // Knobs for the cases a test needs.
    int m_setUserIdResult = 0;
    // The user the process acts as: by default the one it runs as, who owns
    // what the test makes in the sandbox; another uid makes those files
    // another user's.
    uid_t m_effectiveUserId = ::geteuid();
    // Files that openForReading refuses (EACCES) as to a user who may not
    // read them, by the path the program passes; what the shell's tools do
    // with them is unchanged.
    std::vector<std::string> m_unreadableFiles;
    std::function<int(int fd, unsigned long request, void* argument)> m_ioctlHandler;

private:
    void log(const std::string& line);
    bool refused(const std::string& command, const CheckedCommand& checked);
    // Records a refusal and logs its REFUSED line (on standard error too for
    // a program).
    void refuse(const std::string& what, const std::string& reasons);
    // The folders a library may be loaded from beside the sandbox: the build
    // tree's simulated libraries and the folders of LD_LIBRARY_PATH that are
    // none of the machine's.
    std::vector<std::string> libraryFolders() const;
    // Runs the mapped text with sh -c; with output, reads at most maxBytes
    // of it. The wait status as system() gives it, -1 when nothing ran.
    int shell(const std::string& mapped, std::size_t maxBytes, std::string* output);
    std::string unmapOutput(std::string output) const;
    CommandRules rules() const;

    std::string m_root;
    std::string m_simBinDir;
    std::string m_toolsDir;
    std::string m_logFile;
    SandboxPath m_paths;
    // The program whose standard error gets the REFUSED lines too, if any.
    std::string m_program;
    // The MPT control devices behind dev/mptctl and dev/mpt2ctl.
    std::unique_ptr<SimMptDriver> m_mptDriver;
    std::vector<std::string> m_ownFolders;
    std::vector<unsigned int> m_sleeps;
    unsigned long m_virtualSeconds = 0;
    long m_ticks = 0;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_refusals;
    std::string m_libraryError;
};

#endif
