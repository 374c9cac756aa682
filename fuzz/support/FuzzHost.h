// The fuzz targets' host: nothing of the machine is reached through it. Fixed
// host paths map into a private folder that mkdtemp made (root/), the runs
// work in a folder beside it (work/); a path resolves inside them or is
// refused (SandboxPath.h). Sleeps and the process clock are virtual, every shell command is answered by the target and never run, and
// the control devices and vendor libraries are the target's own.
#ifndef FUZZ_FUZZHOST_H
#define FUZZ_FUZZHOST_H

#include "Host.h"
#include "SandboxPath.h"

#include <functional>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

class FuzzHost : public Host {
public:
    // The one host of the process: installed on first use and never taken
    // away, so that it outlives every object that still asks for it at exit.
    // Its folder is removed at exit.
    static FuzzHost& instance();

    const std::string& root() const { return m_root; }
    const std::string& work() const { return m_work; }
    // Where a fixed path of the host lies in the folder.
    std::string hostFile(const std::string& fixedPath) const;
    void writeHostFile(const std::string& fixedPath, const std::string& text);
    // A removed file is answered with an empty path from then on (until it
    // is written again), which every call fails at once: no lookup in the
    // folder for a file the host does not have.
    void removeHostFile(const std::string& fixedPath);
    // A file of the working folder.
    std::string workFile(const std::string& name) const { return m_work + "/" + name; }
    void writeWorkFile(const std::string& name, const std::string& text);

    // How the target answers a shell command: the exit status (system form)
    // and what it prints (pipe form). Without an answer a command exits 127.
    std::function<int(const std::string& command, std::string& output)> commands;
    // The control devices: whether they open (after that many failed
    // opens), and the answer to a request.
    bool devicesOpen = false;
    unsigned failingOpens = 0;
    std::function<int(unsigned long request, void* argument)> ioctls;
    // What setUserId answers (0: the process runs as root).
    int setUserIdResult = 0;
    // What effectiveUserId answers (default: the user the run is, who owns
    // the folder's files).
    uid_t effectiveUserIdResult = ::geteuid();
    // Where a fixed path lies, when the target decides (an empty answer:
    // in the folder as usual); the answer must lie in the folder too.
    std::function<std::string(const std::string& fixedPath)> paths;
    // The paths the seam refused (an empty path answered, a REFUSED line on
    // standard error): each is the engine asking for a place outside.
    std::vector<std::string> refusals;

    // A library the engine may load by this file name, with its symbols.
    void addLibrary(const std::string& file, const std::map<std::string, void*>& symbols);
    // Whether a library that was added loads in this run (default: all do).
    std::function<bool(const std::string& file)> libraryLoads;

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

    // Virtual seconds slept so far.
    unsigned long sleptSeconds = 0;
    // Control devices open at the moment: every open must be closed again.
    int openDevices = 0;

private:
    FuzzHost();

    struct Library {
        std::map<std::string, void*> symbols;
    };

    std::string m_folder;
    std::string m_root;
    std::string m_work;
    SandboxPath m_paths;
    long m_ticks = 0;
    std::map<std::string, Library> m_libraries;
    std::vector<std::string> m_absent;
};

// One input runs in the working folder; the process goes back to the folder
// it was in afterwards, so that the fuzzer's own relative paths keep working.
class InWorkFolder {
public:
    InWorkFolder();
    ~InWorkFolder();
    InWorkFolder(const InWorkFolder&) = delete;
    InWorkFolder& operator=(const InWorkFolder&) = delete;

private:
    int m_previous;
};

#endif
