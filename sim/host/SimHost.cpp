#include "SimHost.h"

#include "HostPaths.h"
#include "SimCommandCheck.h"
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
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The entries of a colon-separated list (empty ones too); none for null.
std::vector<std::string> colonList(const char* list)
{
    std::vector<std::string> entries;
    if (list == nullptr || *list == '\0')
        return entries;
    std::string text = list;
    std::size_t at = 0;
    for (;;) {
        std::size_t colon = text.find(':', at);
        entries.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
        if (colon == std::string::npos)
            return entries;
        at = colon + 1;
    }
}

// The first components of the host's fixed paths: they lie in the sandbox.
std::vector<std::string> hostRoots()
{
    std::vector<std::string> roots;
    for (const char* root : hostpath::MAPPED_ROOTS) {
        std::string name = root + 1;
        roots.push_back(name.substr(0, name.find('/')));
    }
    return roots;
}

// The fakes of sim/bin that the engine's commands call by name (the
// package's scripts and the HAL init script are copied into a sandbox
// instead), and the library they share.
const char* const kEngineFakes[] = {"blkid", "esxcfg-rescan", "esxcfg-scsidevs", "mknod", "modprobe", "mount",
                                    "ps",    "rpm",           "sync",            "umount", "uname"};
const char* const kFakesLibrary = "lib/simtools.sh";

// One line each, whatever the text holds.
std::string oneLine(const std::string& text)
{
    std::string shown;
    for (char c : text)
        shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return shown;
}

}  // namespace

std::string SimHost::toolFolderReason(const std::string& folder)
{
    if (folder.empty() || folder[0] != '/')
        return "is not an absolute path";
    std::string system = systemFolderReason(folder);
    if (!system.empty())
        return system;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return "is not a folder";
    std::vector<std::string> files(std::begin(kEngineFakes), std::end(kEngineFakes));
    files.push_back(kFakesLibrary);
    std::string missing;
    std::string machines;
    for (const std::string& name : files) {
        std::string file = folder + "/" + name;
        bool isScript = name == kFakesLibrary;
        if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)
            || (!isScript && ::access(file.c_str(), X_OK) != 0)) {
            missing += " " + name;
            continue;
        }
        // A link to the machine's own tool is no fake.
        char real[4096];
        if (::realpath(file.c_str(), real) != nullptr && !systemFolderReason(real).empty())
            machines += " " + name + " -> " + real;
    }
    if (!missing.empty())
        return "lacks the fakes the engine calls:" + missing;
    if (!machines.empty())
        return "holds the machine's own tools in place of fakes:" + machines;
    return "";
}

std::unique_ptr<SimHost> SimHost::fromEnvironment(const std::string& defaultSimBin)
{
    const char* rootVar = std::getenv("SASZEBIE_SIM_ROOT");
    std::string root = rootVar && *rootVar ? std::string(rootVar) : currentFolder();
    if (root.empty())
        root = ".";
    const char* binVar = std::getenv("SASZEBIE_SIM_BIN");
    std::string simBin = binVar && *binVar ? std::string(binVar) : defaultSimBin;
    std::unique_ptr<SimHost> host(new SimHost(root, simBin, root + "/simhost.log"));
    // A tool folder without the fakes would make every command a refusal (or
    // a fake missing one): the run would look right and prove nothing.
    std::string reason = toolFolderReason(simBin);
    if (!reason.empty())
        throw std::invalid_argument("simulated host: the tool folder \"" + simBin + "\" " + reason
                                    + "; name sim/bin or a copy of it in SASZEBIE_SIM_BIN");
    return host;
}

std::unique_ptr<SimHost> SimHost::forProgram(const char* program, const std::string& defaultSimBin)
{
    try {
        std::unique_ptr<SimHost> host = fromEnvironment(defaultSimBin);
        host->m_program = program;
        return host;
    } catch (const std::invalid_argument& refused) {
        // A sandbox of / would be the machine itself, one without the fakes
        // no simulated host: nothing runs.
        std::fprintf(stderr, "%s: %s\n", program, refused.what());
        return nullptr;
    }
}

std::string SimHost::defaultToolsDir()
{
    return SIM_TOOLS_DIR;
}

SimHost::SimHost(std::string root, std::string simBinDir, std::string logFile)
    : m_root(withoutTrailingSlash(std::move(root))),
      m_simBinDir(withoutTrailingSlash(simBinDir)),
      m_toolsDir(withoutTrailingSlash(defaultToolsDir())),
      m_logFile(std::move(logFile)),
      m_paths(m_root, hostRoots())
{
    // Under / every mapped path would be the machine's own, and a relative
    // root moves with the working folder.
    if (m_root.empty() || m_root[0] != '/')
        throw std::invalid_argument("simulated host: the sandbox root \"" + m_root
                                    + "\" is not an absolute path; name a folder of its own");
    if (lexicalPath(m_root) == "/")
        throw std::invalid_argument("simulated host: the sandbox root \"" + m_root
                                    + "\" is the machine's own /; name a folder of its own");
    // In a system folder the sandbox's etc, usr or tmp would be a part of the
    // machine's own.
    std::string system = systemFolderReason(m_root);
    if (!system.empty())
        throw std::invalid_argument("simulated host: the sandbox root \"" + m_root + "\" " + system
                                    + "; name a folder of its own (one that mkdtemp made in /tmp will do)");
    m_mptDriver.reset(new SimMptDriver(m_root));
    m_ownFolders = {m_root, m_simBinDir, currentFolder()};
    // The fake tools find the sandbox through this. The shell's PATH is set
    // for each command (see shell), not for this process.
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

CommandRules SimHost::rules() const
{
    CommandRules rules;
    rules.root = m_root;
    rules.simBin = m_simBinDir;
    rules.tools = m_toolsDir;
    rules.ownFolders = m_ownFolders;
    rules.ownFolders.push_back(currentFolder());
    return rules;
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

CheckedCommand SimHost::check(const std::string& command) const
{
    return checkCommand(command, rules());
}

std::string SimHost::mapCommand(const std::string& command) const
{
    return check(command).mapped;
}

bool SimHost::refused(const std::string& command, const CheckedCommand& checked)
{
    if (checked.refusals.empty())
        return false;
    std::string reasons;
    for (const std::string& reason : checked.refusals)
        reasons += (reasons.empty() ? "" : "; ") + reason;
    refuse(command, reasons);
    return true;
}

void SimHost::refuse(const std::string& what, const std::string& reasons)
{
    m_refusals.push_back(what);
    std::string line = "REFUSED " + oneLine(what) + " (" + oneLine(reasons) + ")";
    log(line);
    // A program's refusal is seen where it runs, not only in the log.
    if (!m_program.empty())
        std::fprintf(stderr, "%s: %s\n", m_program.c_str(), line.c_str());
}

int SimHost::shell(const std::string& mapped, std::size_t maxBytes, std::string* output)
{
    // The machine's environment, but a PATH of the fakes and the listed file
    // tools only: a tool named by its bare name is one of those or none.
    std::string pathEntry = "PATH=" + m_simBinDir + ":" + m_toolsDir;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "PATH=", 5) != 0)
            env.push_back(*e);
    }
    env.push_back(&pathEntry[0]);
    env.push_back(nullptr);
    std::string shellPath = m_toolsDir + "/sh";
    std::string text = mapped;
    char shName[] = "sh";
    char dashC[] = "-c";
    char* argv[] = {shName, dashC, &text[0], nullptr};

    int fds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output != nullptr) {
        output->clear();
        if (::pipe(fds) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    std::fflush(nullptr);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, shellPath.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(fds[1]);
        if (spawned == 0) {
            char buffer[512];
            while (output->size() < maxBytes) {
                std::size_t want = std::min(maxBytes - output->size(), sizeof buffer);
                ssize_t got = ::read(fds[0], buffer, want);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    break;
                output->append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(fds[0]);
    }
    if (spawned != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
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
    m_commands.push_back(command);
    CheckedCommand checked = check(command);
    if (refused(command, checked))
        return 127 << 8;
    int status = shell(checked.mapped, 0, nullptr);
    log("system " + command + " -> " + std::to_string(status));
    return status;
}

bool SimHost::readCommand(const std::string& command, std::size_t maxBytes, std::string& output)
{
    m_commands.push_back(command);
    log("popen " + command);
    CheckedCommand checked = check(command);
    if (refused(command, checked)) {
        output.clear();
        return true;
    }
    bool started = shell(checked.mapped, maxBytes, &output) != -1;
    output = unmapOutput(output);
    return started;
}

std::string SimHost::path(const std::string& fixedPath)
{
    if (fixedPath.empty())
        return fixedPath;
    SandboxPlace place = m_paths.resolve(fixedPath);
    if (place.path.empty())
        refuse("path " + fixedPath, place.refusal);
    return place.path;
}

int SimHost::openDevice(const std::string& fixedPath, int flags)
{
    log("open " + fixedPath);
    if (fixedPath.empty()) {
        errno = ENOENT;
        return -1;
    }
    SandboxPlace place = m_paths.resolve(fixedPath);
    if (place.path.empty()) {
        refuse("open " + fixedPath, place.refusal);
        errno = EACCES;
        return -1;
    }
    int generation = SimMptDriver::generationOf(fixedPath);
    if (generation != 0)
        m_mptDriver->prepare();
    // A file open makes (O_CREAT) gets the owner's read and write only.
    int fd = ::open(place.path.c_str(), flags, 0600);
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

uid_t SimHost::effectiveUserId()
{
    return m_effectiveUserId;
}

int SimHost::openForReading(const std::string& file)
{
    for (const std::string& unreadable : m_unreadableFiles) {
        if (unreadable == file) {
            errno = EACCES;
            return -1;
        }
    }
    // The file seam keeps in here too. The name has been through path() and
    // lies in the sandbox, or it is one of the program's own files (the
    // package's, an update folder's), which lie in the simulator's own
    // folders: the working folder, and the folders the host began in.
    std::vector<std::string> folders;
    std::vector<std::string> own = m_ownFolders;
    own.push_back(currentFolder());
    for (const std::string& folder : own) {
        if (!folder.empty() && folder != m_simBinDir && systemFolderReason(folder).empty())
            folders.push_back(folder);
    }
    SandboxPlace place = m_paths.resolve(file, folders);
    if (place.path.empty()) {
        refuse("open " + file, place.refusal);
        errno = EACCES;
        return -1;
    }
    return ::open(place.path.c_str(), O_RDONLY | O_CLOEXEC);
}

std::vector<std::string> SimHost::libraryFolders() const
{
    std::vector<std::string> folders;
    const std::vector<std::string> own = colonList(SIM_LIBRARY_DIRS);
    std::vector<std::string> named = colonList(std::getenv("LD_LIBRARY_PATH"));
    for (const std::string& folder : own) {
        if (!folder.empty() && folder[0] == '/')
            folders.push_back(withoutTrailingSlash(folder));
    }
    // The machine's own library folders are no simulator's, whoever named them.
    for (const std::string& folder : named) {
        if (!folder.empty() && folder[0] == '/' && systemFolderReason(folder).empty())
            folders.push_back(withoutTrailingSlash(folder));
    }
    return folders;
}

void* SimHost::loadLibrary(const std::string& file, int flags)
{
    void* handle = nullptr;
    std::vector<std::string> folders = libraryFolders();
    if (file.find('/') != std::string::npos) {
        // The library itself, where the loader would find it: in the sandbox
        // or a folder of simulated libraries, never the machine's.
        SandboxPlace place = m_paths.resolveFile(file, folders);
        if (place.path.empty()) {
            refuse("dlopen " + file, place.refusal);
            m_libraryError = file + ": refused by the simulated host: " + place.refusal;
        } else {
            handle = ::dlopen(place.path.c_str(), flags);
        }
    } else {
        // A bare name is looked for in the folders the test put on
        // LD_LIBRARY_PATH only, never in the machine's own library folders:
        // a vendor library installed on this machine must not load.
        for (const std::string& folder : colonList(std::getenv("LD_LIBRARY_PATH"))) {
            if (handle != nullptr || file.empty())
                break;
            std::string candidate = withoutTrailingSlash(folder) + "/" + file;
            if (folder.empty() || ::access(candidate.c_str(), F_OK) != 0)
                continue;
            SandboxPlace place = m_paths.resolveFile(candidate, folders);
            if (!place.path.empty())
                handle = ::dlopen(place.path.c_str(), flags);
        }
        if (handle == nullptr)
            m_libraryError = file + ": cannot open shared object file: No such file or directory";
    }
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
    if (!m_libraryError.empty()) {
        std::string text;
        text.swap(m_libraryError);
        return text;
    }
    const char* text = ::dlerror();
    return text ? text : "";
}
