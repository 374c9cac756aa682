#include "SimHost.h"

#include "HostPaths.h"
#include "Shell.h"
#include "SimMptDriver.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <unistd.h>

namespace {

bool startsWith(const std::string& text, std::size_t at, const std::string& prefix)
{
    return text.compare(at, prefix.size(), prefix) == 0;
}

// The folder stands at this place as a whole path component (followed by a
// slash, a quote, a blank or the end).
bool isRootAt(const std::string& text, std::size_t at, const std::string& root)
{
    if (!startsWith(text, at, root))
        return false;
    std::size_t next = at + root.size();
    if (next == text.size())
        return true;
    char c = text[next];
    return !(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-');
}

bool isTokenStart(const std::string& text, std::size_t at)
{
    if (at == 0)
        return true;
    return std::strchr(" \t'\"=<>|;&(:`", text[at - 1]) != nullptr;
}

// A word that the shell runs as a command: at the start, or after a
// separator and blanks.
bool isCommandWordAt(const std::string& text, std::size_t at)
{
    std::size_t i = at;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t'))
        --i;
    return i == 0 || std::strchr(";|&(`", text[i - 1]) != nullptr;
}

const char* const kToolFolders[] = {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"};

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Tools that act on the machine itself: called by bare name they run only as
// sim/bin's fakes, never as the machine's own.
constexpr const char* machineTools[] = {"mount", "umount", "blkid", "ps", "sync"};

// The first guarded tool named as a command word that sim/bin lacks, or "".
std::string missingFake(const std::string& command, const std::string& simBin)
{
    std::size_t i = 0;
    bool atCommand = true;
    while (i < command.size()) {
        char c = command[i];
        if (std::strchr(";|&()`\n", c)) {
            atCommand = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < command.size() && !std::strchr(" \t;|&()`\n", command[end]))
            ++end;
        std::string word = command.substr(i, end - i);
        i = end;
        if (!atCommand)
            continue;
        // Keywords and assignments leave the next word in command position.
        if (word == "do" || word == "then" || word == "else" || word == "if" || word == "while" || word == "!"
            || (word.find('=') != std::string::npos && word[0] != '='))
            continue;
        atCommand = false;
        for (const char* tool : machineTools) {
            if (word == tool && ::access((simBin + "/" + tool).c_str(), X_OK) != 0)
                return word;
        }
    }
    return "";
}

std::string currentFolder()
{
    char cwd[4096];
    return getcwd(cwd, sizeof cwd) ? withoutTrailingSlash(cwd) : "";
}

}  // namespace

std::unique_ptr<SimHost> SimHost::fromEnvironment(const std::string& defaultSimBin)
{
    const char* rootVar = std::getenv("SASZEBIE_SIM_ROOT");
    std::string root = rootVar && *rootVar ? std::string(rootVar) : currentFolder();
    if (root.empty())
        root = ".";
    const char* binVar = std::getenv("SASZEBIE_SIM_BIN");
    std::string simBin = binVar && *binVar ? std::string(binVar) : defaultSimBin;
    return std::unique_ptr<SimHost>(new SimHost(root, simBin, root + "/simhost.log"));
}

SimHost::SimHost(std::string root, std::string simBinDir, std::string logFile)
    : m_root(withoutTrailingSlash(std::move(root))),
      m_simBinDir(withoutTrailingSlash(simBinDir)),
      m_mptDriver(new SimMptDriver(m_root)),
      m_logFile(std::move(logFile))
{
    m_ownFolders = {m_root, m_simBinDir, currentFolder()};
    const char* oldPath = std::getenv("PATH");
    std::string newPath = simBinDir + ":" + (oldPath ? oldPath : "/usr/bin:/bin");
    ::setenv("PATH", newPath.c_str(), 1);
    // The fake tools find the sandbox through this.
    ::setenv("SASZEBIE_SIM_ROOT", m_root.c_str(), 1);
}

SimHost::~SimHost()
{
    // The processor time that busy waits consumed, for the tests to assert.
    if (m_ticks > 0)
        log("process-clock " + std::to_string(processMilliseconds()) + " ms");
}

unsigned long SimHost::processMilliseconds() const
{
    return static_cast<unsigned long>(m_ticks) * 1000ul / 100ul;
}

bool SimHost::isOwnPathAt(const std::string& text, std::size_t at) const
{
    // The sandbox, the fake tools and the folders the tests run in may lie
    // under a mapped root themselves (a build tree under /tmp): they stay as
    // they are.
    std::vector<std::string> folders = m_ownFolders;
    folders.push_back(currentFolder());
    for (const std::string& folder : folders) {
        if (folder.size() > 1 && isRootAt(text, at, folder))
            return true;
    }
    return false;
}

void SimHost::log(const std::string& line)
{
    if (m_logFile.empty())
        return;
    std::ofstream out(m_logFile, std::ios::app);
    out << line << '\n';
}

void SimHost::sleepSeconds(unsigned int seconds)
{
    m_sleeps.push_back(seconds);
    m_virtualSeconds += seconds;
    log("sleep " + std::to_string(seconds));
}

long SimHost::processTicks()
{
    // Each reading consumes one tick, so a busy wait ends after as many
    // readings as it waits ticks.
    return m_ticks++;
}

long SimHost::ticksPerSecond()
{
    return 100;
}

std::string SimHost::mapCommand(const std::string& command) const
{
    std::string mapped;
    std::size_t i = 0;
    while (i < command.size()) {
        if (command[i] == '\'') {
            // A single-quoted word (the program writes ' as '\'' inside one):
            // when it names one of the simulator's own folders it stays whole.
            std::string word;
            std::size_t end = i;
            while (end < command.size() && command[end] == '\'') {
                std::size_t close = command.find('\'', end + 1);
                if (close == std::string::npos)
                    break;
                word.append(command, end + 1, close - end - 1);
                end = close + 1;
                if (command.compare(end, 3, "\\''") == 0) {
                    word += '\'';
                    end += 2;
                }
            }
            if (end > i && isOwnPathAt(word, 0)) {
                mapped.append(command, i, end - i);
                i = end;
                continue;
            }
        }
        if (command[i] == '/' && isCommandWordAt(command, i)) {
            // The machine's own tools never run: their fakes do.
            std::string fake;
            std::size_t end = i;
            for (const char* folder : kToolFolders) {
                if (!startsWith(command, i, folder))
                    continue;
                std::size_t nameAt = i + std::strlen(folder);
                end = nameAt;
                while (end < command.size() && std::strchr(" \t;|&)`<>", command[end]) == nullptr)
                    ++end;
                std::string name = command.substr(nameAt, end - nameAt);
                if (!name.empty() && name.find('/') == std::string::npos
                    && ::access((m_simBinDir + "/" + name).c_str(), X_OK) == 0)
                    fake = m_simBinDir + "/" + name;
                break;
            }
            if (!fake.empty()) {
                mapped += fake;
                i = end;
                continue;
            }
        }
        if (command[i] == '/' && isTokenStart(command, i) && !isOwnPathAt(command, i)
            && !startsWith(command, i, hostpath::DEV_NULL)) {
            for (const char* rootPrefix : hostpath::MAPPED_ROOTS) {
                if (startsWith(command, i, rootPrefix)) {
                    mapped += m_root;
                    break;
                }
            }
        }
        mapped += command[i];
        ++i;
    }
    return mapped;
}

bool SimHost::refuses(const std::string& command)
{
    std::string tool = missingFake(command, m_simBinDir);
    if (tool.empty())
        return false;
    log("refused " + command + " (no fake " + tool + " in sim/bin)");
    return true;
}

std::string SimHost::unmapOutput(std::string output) const
{
    // Paths the fake tools print lie in the sandbox; the program sees them as
    // the host's.
    std::size_t at = 0;
    while ((at = output.find(m_root + "/", at)) != std::string::npos)
        output.erase(at, m_root.size());
    return output;
}

int SimHost::runCommand(const std::string& command)
{
    std::string mapped = mapCommand(command);
    m_commands.push_back(command);
    if (refuses(command))
        return 127 << 8;
    std::fflush(nullptr);
    int status = runShell(mapped);
    log("system " + command + " -> " + std::to_string(status));
    return status;
}

bool SimHost::readCommand(const std::string& command, std::size_t maxBytes, std::string& output)
{
    m_commands.push_back(command);
    std::fflush(nullptr);
    log("popen " + command);
    if (refuses(command)) {
        output.clear();
        return true;
    }
    bool started = readShell(mapCommand(command), maxBytes, output);
    output = unmapOutput(output);
    return started;
}

std::string SimHost::path(const std::string& fixedPath)
{
    if (fixedPath.empty() || fixedPath[0] != '/' || fixedPath == hostpath::DEV_NULL || isOwnPathAt(fixedPath, 0))
        return fixedPath;
    for (const char* rootPrefix : hostpath::MAPPED_ROOTS) {
        if (startsWith(fixedPath, 0, rootPrefix))
            return m_root + fixedPath;
    }
    return fixedPath;
}

int SimHost::openDevice(const std::string& fixedPath, int flags)
{
    log("open " + fixedPath);
    int generation = SimMptDriver::generationOf(fixedPath);
    if (generation != 0)
        m_mptDriver->prepare();
    int fd = ::open(path(fixedPath).c_str(), flags);
    if (fd >= 0 && generation != 0)
        m_mptDriver->opened(fd, generation, flags);
    return fd;
}

int SimHost::ioctlDevice(int fd, unsigned long request, void* argument)
{
    char text[64];
    std::snprintf(text, sizeof text, "ioctl %d 0x%lx", fd, request);
    log(text);
    if (m_ioctlHandler)
        return m_ioctlHandler(fd, request, argument);
    if (m_mptDriver->knows(fd))
        return m_mptDriver->ioctl(fd, request, argument);
    errno = ENOTTY;
    return -1;
}

int SimHost::closeDevice(int fd)
{
    if (m_mptDriver->knows(fd)) {
        bool wasOpen = m_mptDriver->isOpen(fd);
        m_mptDriver->closed(fd);
        if (!wasOpen) {
            // Closed before: the number may belong to another file by now.
            errno = EBADF;
            return -1;
        }
    }
    return ::close(fd);
}

int SimHost::setUserId(uid_t uid)
{
    log("setuid " + std::to_string(uid));
    return m_setUserIdResult;
}

int SimHost::ignoreSignal(int signalNumber)
{
    log("ignore signal " + std::to_string(signalNumber));
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    return ::sigaction(signalNumber, &action, nullptr);
}

void* SimHost::loadLibrary(const std::string& file, int flags)
{
    void* handle = ::dlopen(file.c_str(), flags);
    log("dlopen " + file + (handle ? " ok" : " failed"));
    return handle;
}

void* SimHost::findSymbol(void* handle, const std::string& name)
{
    return ::dlsym(handle, name.c_str());
}

int SimHost::unloadLibrary(void* handle)
{
    log("dlclose");
    return ::dlclose(handle);
}

std::string SimHost::libraryError()
{
    const char* text = ::dlerror();
    return text ? text : "";
}
