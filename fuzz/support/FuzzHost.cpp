#include "FuzzHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The folder goes at exit, after every object made later than the host.
std::string g_folderToRemove;

void removeFolder()
{
    if (g_folderToRemove.empty())
        return;
    std::error_code ignored;
    fs::remove_all(g_folderToRemove, ignored);
}

// A fake descriptor of a control device: never a real one.
const int kFirstDevice = 1000;

// The folder goes in memory when the machine has a memory file system and
// nobody asked for another place: the runs write files all the time.
fs::path folderBase()
{
    const char* asked = std::getenv("TMPDIR");
    std::error_code error;
    if ((asked == nullptr || *asked == '\0') && fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path();
}

std::string madeFolder()
{
    std::string pattern = (folderBase() / "zebfuzz-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern;
}

}  // namespace

FuzzHost& FuzzHost::instance()
{
    // Never destroyed: engine objects with static storage may still ask for
    // the host while the process ends.
    static FuzzHost* host = new FuzzHost;
    return *host;
}

FuzzHost::FuzzHost()
    : m_folder(madeFolder()), m_root(m_folder + "/root"), m_work(m_folder + "/work"), m_paths(m_root, {}, {m_work})
{
    fs::create_directories(m_root);
    fs::create_directories(m_work);
    g_folderToRemove = m_folder;
    std::atexit(removeFolder);
    setHost(this);
}

std::string FuzzHost::hostFile(const std::string& fixedPath) const
{
    return m_root + fixedPath;
}

void FuzzHost::writeHostFile(const std::string& fixedPath, const std::string& text)
{
    m_absent.erase(std::remove(m_absent.begin(), m_absent.end(), fixedPath), m_absent.end());
    const std::string file = hostFile(fixedPath);
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

void FuzzHost::removeHostFile(const std::string& fixedPath)
{
    std::error_code ignored;
    fs::remove(hostFile(fixedPath), ignored);
    if (std::find(m_absent.begin(), m_absent.end(), fixedPath) == m_absent.end())
        m_absent.push_back(fixedPath);
}

void FuzzHost::writeWorkFile(const std::string& name, const std::string& text)
{
    std::ofstream(workFile(name), std::ios::binary | std::ios::trunc)
        .write(text.data(), static_cast<std::streamsize>(text.size()));
}

void FuzzHost::addLibrary(const std::string& file, const std::map<std::string, void*>& symbols)
{
    m_libraries[file].symbols = symbols;
}

void FuzzHost::sleepSeconds(unsigned int seconds)
{
    sleptSeconds += seconds;
}

// Every reading of the clock takes a second: a busy wait ends after a few
// readings.
long FuzzHost::processTicks()
{
    m_ticks += 100;
    return m_ticks;
}

long FuzzHost::ticksPerSecond()
{
    return 100;
}

int FuzzHost::runCommand(const std::string& command)
{
    std::string ignored;
    return commands ? commands(command, ignored) : 127 << 8;
}

bool FuzzHost::readCommand(const std::string& command, std::size_t maxBytes, std::string& output)
{
    output.clear();
    if (commands)
        commands(command, output);
    if (output.size() > maxBytes)
        output.resize(maxBytes);
    return true;
}

std::string FuzzHost::path(const std::string& fixedPath)
{
    if (fixedPath.empty())
        return fixedPath;
    // The target's answer names a file of the folder as it is; otherwise
    // every absolute path is the host's and lies in root/, a relative one in
    // the working folder.
    std::string chosen = paths ? paths(fixedPath) : std::string();
    if (chosen.empty()) {
        for (const std::string& absent : m_absent) {
            if (absent == fixedPath)
                return std::string();
        }
    }
    SandboxPlace place = chosen.empty() ? m_paths.resolve(fixedPath) : m_paths.resolveFile(chosen, {});
    if (place.path.empty()) {
        refusals.push_back(fixedPath);
        std::fprintf(stderr, "FuzzHost: REFUSED path %s (%s)\n", fixedPath.c_str(), place.refusal.c_str());
    }
    return place.path;
}

int FuzzHost::openDevice(const std::string&, int)
{
    if (!devicesOpen)
        return -1;
    if (failingOpens > 0) {
        --failingOpens;
        return -1;
    }
    ++openDevices;
    return kFirstDevice + openDevices;
}

int FuzzHost::ioctlDevice(int fd, unsigned long request, void* argument)
{
    if (fd < kFirstDevice || !ioctls)
        return -1;
    return ioctls(request, argument);
}

int FuzzHost::closeDevice(int fd)
{
    if (fd < kFirstDevice || openDevices == 0)
        std::abort();  // a descriptor this host never handed out, or closed twice
    --openDevices;
    return 0;
}

int FuzzHost::setUserId(uid_t)
{
    return setUserIdResult;
}

int FuzzHost::ignoreSignal(int)
{
    return 0;
}

uid_t FuzzHost::effectiveUserId()
{
    return effectiveUserIdResult;
}

// The files the target wrote in its folder, by the paths the engine has.
int FuzzHost::openForReading(const std::string& file)
{
    // The name has been through path() or is relative to the working
    // folder: as the kernel reads it, it must lie in the fuzz folder.
    SandboxPlace place = m_paths.resolveFile(file, {});
    if (place.path.empty()) {
        refusals.push_back(file);
        std::fprintf(stderr, "FuzzHost: REFUSED open %s (%s)\n", file.c_str(), place.refusal.c_str());
        errno = EACCES;
        return -1;
    }
    return ::open(place.path.c_str(), O_RDONLY | O_CLOEXEC);
}

void* FuzzHost::loadLibrary(const std::string& file, int)
{
    auto found = m_libraries.find(file);
    if (found == m_libraries.end() || (libraryLoads && !libraryLoads(file)))
        return nullptr;
    return &found->second;
}

void* FuzzHost::findSymbol(void* handle, const std::string& name)
{
    if (handle == nullptr)
        return nullptr;
    const Library* library = static_cast<const Library*>(handle);
    auto found = library->symbols.find(name);
    return found == library->symbols.end() ? nullptr : found->second;
}

int FuzzHost::unloadLibrary(void* handle)
{
    return handle == nullptr ? -1 : 0;
}

std::string FuzzHost::libraryError()
{
    return "not a library of this fuzz target";
}

InWorkFolder::InWorkFolder() : m_previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
    if (::chdir(FuzzHost::instance().work().c_str()) != 0)
        std::abort();
}

InWorkFolder::~InWorkFolder()
{
    if (m_previous >= 0) {
        if (::fchdir(m_previous) != 0)
            std::abort();
        ::close(m_previous);
    }
}
