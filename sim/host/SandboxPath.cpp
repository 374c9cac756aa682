#include "SandboxPath.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#ifdef SYS_openat2
#include <linux/openat2.h>
#endif

namespace {

// The components of a path; empty ones and "." dropped, ".." kept.
std::vector<std::string> componentsOf(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t slash = path.find('/', at);
        std::string part = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string path;
    for (const std::string& part : parts)
        path += "/" + part;
    return path.empty() ? "/" : path;
}

bool startsWith(const std::vector<std::string>& parts, const std::vector<std::string>& prefix)
{
    return !prefix.empty() && parts.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), parts.begin());
}

std::string physicalName(const std::string& folder)
{
    char real[PATH_MAX];
    return ::realpath(folder.c_str(), real) != nullptr ? std::string(real) : std::string();
}

bool readLink(const std::string& link, std::string& target)
{
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t got = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (got < 0)
            return false;
        if (static_cast<std::size_t>(got) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(got));
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The components of the path after the folder's, or false.
bool holds(const SandboxFolder& folder, const std::vector<std::string>& parts, std::vector<std::string>& rest)
{
    for (const std::vector<std::string>* own : {&folder.written, &folder.physical}) {
        if (startsWith(parts, *own)) {
            rest.assign(parts.begin() + static_cast<std::ptrdiff_t>(own->size()), parts.end());
            return true;
        }
    }
    return false;
}

SandboxFolder folderNamed(const std::string& folder)
{
    SandboxFolder known;
    known.name = lexicalPath(folder);
    known.written = componentsOf(known.name);
    known.realName = physicalName(known.name);
    known.physical = componentsOf(known.realName);
    return known;
}

// One component still to walk, and whether it is one of the path asked for
// (not of a link's target).
struct Step {
    std::string name;
    bool asked;
};

class Walk {
public:
    Walk(const std::vector<SandboxFolder>& folders, const std::vector<std::string>& hostRoots, bool hostPaths)
        : m_folders(folders), m_hostRoots(hostRoots), m_hostPaths(hostPaths)
    {
    }

    SandboxPlace run(const std::string& path)
    {
        std::vector<std::string> parts = componentsOf(path);
        bool entered = false;
        if (path[0] == '/') {
            entered = enter(parts, true);
            if (!entered && m_refusal.empty())
                m_refusal = "outside the sandbox";
        } else {
            entered = enterFromWorkingFolder(parts);
        }
        if (entered)
            walk(!path.empty() && path.back() != '/');
        if (!m_refusal.empty())
            return {"", m_refusal};
        if (m_devNull)
            return {"/dev/null", ""};
        std::string place = m_finalLink && m_faithful ? m_finalLinkPath : here();
        if (path.back() == '/' && place.back() != '/')
            place += '/';
        return {place, ""};
    }

private:
    // Starts the walk at an absolute path: in the sandbox or a folder the
    // call may reach, at the machine's /dev/null, or in the sandbox for a path
    // of the host's fixed roots. False when it lies nowhere of those.
    bool enter(const std::vector<std::string>& parts, bool asked)
    {
        std::vector<std::string> rest;
        for (std::size_t i = 0; i < m_folders.size(); ++i) {
            if (holds(m_folders[i], parts, rest)) {
                restart(i, rest, asked);
                return true;
            }
        }
        if (parts.size() == 2 && parts[0] == "dev" && parts[1] == "null") {
            m_devNull = true;
            return true;
        }
        bool hostPath = m_hostPaths && !parts.empty()
                        && (m_hostRoots.empty()
                            || std::find(m_hostRoots.begin(), m_hostRoots.end(), parts[0]) != m_hostRoots.end());
        if (!hostPath)
            return false;
        // Followed from the last link, the kernel would go to the machine's
        // own folder: the place is the sandbox's only by the host's view of it.
        if (!asked && m_finalLink)
            m_faithful = false;
        restart(0, parts, asked);
        return true;
    }

    bool enterFromWorkingFolder(const std::vector<std::string>& parts)
    {
        std::string cwd = currentFolder();
        std::vector<std::string> cwdParts = componentsOf(cwd);
        std::vector<std::string> rest;
        for (std::size_t i = 0; i < m_folders.size(); ++i) {
            if (holds(m_folders[i], cwdParts, rest)) {
                restart(i, parts, true);
                for (const std::string& part : rest)
                    down(part);
                return true;
            }
        }
        m_refusal = "a relative path, and the working folder " + cwd + " lies outside the sandbox";
        return false;
    }

    void restart(std::size_t folder, const std::vector<std::string>& parts, bool asked)
    {
        m_folder = folder;
        m_depth = 0;
        m_here = m_folders[folder].name;
        next(parts, asked);
    }

    // The parts go before what is left to walk.
    void next(const std::vector<std::string>& parts, bool asked)
    {
        for (auto part = parts.rbegin(); part != parts.rend(); ++part)
            m_todo.push_back({*part, asked});
    }

    void down(const std::string& part)
    {
        m_here += "/" + part;
        ++m_depth;
    }

    const std::string& here() const { return m_here; }

    void walk(bool mayKeepFinalLink)
    {
        while (!m_todo.empty() && m_refusal.empty()) {
            Step step = std::move(m_todo.back());
            m_todo.pop_back();
            if (m_devNull) {
                m_refusal = "a path below /dev/null";
                return;
            }
            if (step.name == "..") {
                if (m_depth == 0) {
                    m_refusal = "\"..\" climbs out of " + m_folders[m_folder].name;
                    if (!step.asked)
                        m_refusal = "the link " + m_lastLink + " leads out of the sandbox: " + m_refusal;
                    return;
                }
                m_here.erase(m_here.rfind('/'));
                --m_depth;
                continue;
            }
            std::string candidate = m_here + "/" + step.name;
            struct stat info {};
            if (::lstat(candidate.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
                // Nothing there, or no link: nothing to follow.
                m_here = std::move(candidate);
                ++m_depth;
                continue;
            }
            if (++m_links > SandboxPath::kMaxLinks) {
                m_refusal = "more than " + std::to_string(SandboxPath::kMaxLinks) + " links";
                return;
            }
            std::string target;
            if (!readLink(candidate, target) || target.empty()) {
                m_refusal = "the link " + candidate + " cannot be read";
                return;
            }
            m_lastLink = candidate;
            if (step.asked && m_todo.empty() && mayKeepFinalLink && !m_finalLink) {
                m_finalLink = true;
                m_finalLinkPath = candidate;
            }
            std::vector<std::string> parts = componentsOf(target);
            if (target[0] == '/') {
                if (!enter(parts, false)) {
                    m_refusal = "the link " + candidate + " leads out of the sandbox to " + target;
                    return;
                }
            } else {
                next(parts, false);
            }
        }
    }

    const std::vector<SandboxFolder>& m_folders;
    const std::vector<std::string>& m_hostRoots;
    bool m_hostPaths;
    std::size_t m_folder = 0;
    // Where the walk is, and how many components below its folder.
    std::string m_here;
    std::size_t m_depth = 0;
    // What is left, the next step last.
    std::vector<Step> m_todo;
    int m_links = 0;
    bool m_devNull = false;
    bool m_finalLink = false;
    bool m_faithful = true;
    std::string m_finalLinkPath;
    std::string m_lastLink;
    std::string m_refusal;
};

}  // namespace

std::string currentFolder()
{
    char cwd[PATH_MAX];
    return ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string();
}

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

bool inFolder(const std::string& path, const std::string& folder)
{
    if (folder == "/")
        return !path.empty() && path[0] == '/';
    return !folder.empty() && path.compare(0, folder.size(), folder) == 0
           && (path.size() == folder.size() || path[folder.size()] == '/');
}

SandboxPath::SandboxPath(std::string root, std::vector<std::string> hostRoots, const std::vector<std::string>& ownFolders)
    : m_hostRoots(std::move(hostRoots))
{
    m_folders.push_back(folderNamed(root));
    for (const std::string& folder : ownFolders)
        m_folders.push_back(folderNamed(folder));
}

SandboxPlace SandboxPath::resolve(const std::string& path, const std::vector<std::string>& folders) const
{
    return resolveIn(path, folders, true);
}

SandboxPlace SandboxPath::resolveFile(const std::string& path, const std::vector<std::string>& folders) const
{
    return resolveIn(path, folders, false);
}

SandboxPlace SandboxPath::resolveIn(const std::string& path, const std::vector<std::string>& folders,
                                    bool hostPaths) const
{
    if (path.empty())
        return {"", "an empty path"};
    // The sandbox may be made after its host: a physical name is looked up
    // until the folder exists.
    for (SandboxFolder& folder : m_folders) {
        if (folder.realName.empty()) {
            folder.realName = physicalName(folder.name);
            folder.physical = componentsOf(folder.realName);
        }
    }
    if (folders.empty()) {
        std::string place;
        if (plainPlace(path, hostPaths, place))
            return {place, ""};
        return Walk(m_folders, m_hostRoots, hostPaths).run(path);
    }
    std::vector<SandboxFolder> places = m_folders;
    for (const std::string& folder : folders) {
        if (!folder.empty() && folder[0] == '/')
            places.push_back(folderNamed(folder));
    }
    return Walk(places, m_hostRoots, hostPaths).run(path);
}

namespace {

// Whether the path is absolute and each component a plain name: no empty
// one, no "." or "..", no trailing slash.
bool plainAbsolute(const std::string& path)
{
    if (path.size() < 2 || path[0] != '/' || path.back() == '/')
        return false;
    for (std::size_t at = 0; at < path.size();) {
        std::size_t end = path.find('/', at + 1);
        if (end == std::string::npos)
            end = path.size();
        std::size_t length = end - at - 1;
        if (length == 0 || (length == 1 && path[at + 1] == '.')
            || (length == 2 && path[at + 1] == '.' && path[at + 2] == '.'))
            return false;
        at = end;
    }
    return true;
}

}  // namespace

bool SandboxPath::plainPlace(const std::string& path, bool hostPaths, std::string& place) const
{
    // What the walk would answer for a path that meets no link, found with
    // the same lstat calls and no more (the fuzz targets ask for many).
    if (!plainAbsolute(path))
        return false;
    std::size_t base = 0;
    bool found = false;
    for (const SandboxFolder& folder : m_folders) {
        // A physical name other than the written one is the walk's to read.
        if (folder.realName != folder.name && inFolder(path, folder.realName))
            return false;
        if (inFolder(path, folder.name)) {
            place = path;
            base = folder.name.size();
            found = true;
            break;
        }
    }
    if (!found) {
        if (path == "/dev/null") {
            place = path;
            return true;
        }
        std::size_t slash = path.find('/', 1);
        std::size_t length = (slash == std::string::npos ? path.size() : slash) - 1;
        bool hostPath = hostPaths
                        && (m_hostRoots.empty()
                            || std::any_of(m_hostRoots.begin(), m_hostRoots.end(), [&](const std::string& root) {
                                   return path.compare(1, length, root) == 0;
                               }));
        if (!hostPath)
            return false;
        place = m_folders[0].name + path;
        base = m_folders[0].name.size();
    }
    // One look first: the kernel walks the whole path and stops at a link.
    // A missing component ends the walk too, and nothing below it exists.
#ifdef SYS_openat2
    struct open_how how {};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, place.c_str(), &how, sizeof how);
    if (fd >= 0) {
        ::close(static_cast<int>(fd));
        return true;
    }
    // ELOOP: a link, perhaps above the folder; no openat2: look one by one.
    if (errno != ELOOP && errno != ENOSYS && errno != EINVAL && errno != EPERM && errno != E2BIG)
        return true;
#endif
    // Each component in turn; below one that is missing, nothing is there.
    for (std::size_t end = place.find('/', base + 1);; end = place.find('/', end + 1)) {
        if (end != std::string::npos)
            place[end] = '\0';
        struct stat info {};
        int got = ::lstat(place.c_str(), &info);
        if (end != std::string::npos)
            place[end] = '/';
        if (got != 0)
            return true;
        if (S_ISLNK(info.st_mode))
            return false;
        if (end == std::string::npos)
            return true;
    }
}

std::string lexicalPath(const std::string& path)
{
    std::vector<std::string> parts;
    for (const std::string& part : componentsOf(path)) {
        if (part != "..")
            parts.push_back(part);
        else if (!parts.empty())
            parts.pop_back();
    }
    return joined(parts);
}

namespace {

// The physical name of a path whose end need not exist: its deepest folder
// that does, resolved, and the rest as written.
std::string physicalPlace(const std::string& path)
{
    std::vector<std::string> parts = componentsOf(lexicalPath(path));
    std::vector<std::string> rest;
    for (;;) {
        std::string real = physicalName(joined(parts));
        if (!real.empty()) {
            for (auto part = rest.rbegin(); part != rest.rend(); ++part)
                real += (real == "/" ? "" : "/") + *part;
            return real;
        }
        if (parts.empty())
            return "";
        rest.push_back(parts.back());
        parts.pop_back();
    }
}

std::string writtenFolderReason(const std::string& folder)
{
    std::vector<std::string> parts = componentsOf(lexicalPath(folder));
    if (parts.empty())
        return "is the machine's own /";
    const std::string& top = parts[0];
    std::string system = "/" + top;
    // Temporary folders: a folder made in one (by mkdtemp) is a sandbox of
    // its own, the temporary folder itself is everybody's.
    for (const std::vector<std::string>& temporary :
         {std::vector<std::string>{"tmp"}, {"var", "tmp"}, {"dev", "shm"}}) {
        if (startsWith(parts, temporary)) {
            if (parts.size() == temporary.size())
                return "is the machine's temporary folder " + joined(temporary);
            return "";
        }
    }
    // Homes and mounts hold source clones and build trees a level further
    // down: /home/NAME/..., /mnt/NAME/...; /root is root's home itself.
    static const char* const homes[] = {"home", "mnt", "media", "srv"};
    bool home = std::find(std::begin(homes), std::end(homes), top) != std::end(homes);
    if (home || top == "root") {
        std::size_t ownDepth = home ? 2 : 1;
        if (parts.size() == 1)
            return "is the system folder " + system;
        if (parts.size() == ownDepth)
            return "is the folder " + joined(parts) + " itself, a home or a mount of the machine";
        return "";
    }
    static const char* const systemFolders[] = {"usr", "etc", "var", "opt", "bin", "sbin", "boot", "dev", "proc",
                                                "sys", "run", "snap", "lost+found"};
    bool isSystem = std::find(std::begin(systemFolders), std::end(systemFolders), top) != std::end(systemFolders)
                    || top.compare(0, 3, "lib") == 0;
    if (!isSystem)
        return "";
    if (parts.size() == 1)
        return "is the system folder " + system;
    return "lies in the system folder " + system;
}

}  // namespace

std::string systemFolderReason(const std::string& folder)
{
    std::string reason = writtenFolderReason(folder);
    if (!reason.empty())
        return reason;
    // A link may lead there as well.
    std::string physical = physicalPlace(folder);
    if (physical.empty() || physical == lexicalPath(folder))
        return "";
    reason = writtenFolderReason(physical);
    return reason.empty() ? "" : "leads to " + physical + ", which " + reason;
}
