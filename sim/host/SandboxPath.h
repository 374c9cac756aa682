// Where the file seam of a simulated host lets a path go. A path is resolved
// as the kernel resolves it, one component at a time against the real file
// system, but inside the sandbox that stands for the host's file system: ".."
// never climbs above the sandbox, and the target of a symbolic link is read
// again as the simulated host sees it (an absolute target in one of the host's
// fixed roots lies in the sandbox; one that is neither there nor in the
// sandbox leads out). Whatever would end outside the sandbox, or outside a
// folder the call may also read, is refused with its reason. Both the
// simulated host of the tests and the fuzz targets' host use it.
#ifndef SIM_SANDBOXPATH_H
#define SIM_SANDBOXPATH_H

#include <string>
#include <vector>

struct SandboxPlace {
    std::string path;     // where the path lies; empty when it is refused
    std::string refusal;  // why it is refused
};

// A folder a path may lie in: its name as the callers write it (the base of
// every place found in it), and its components as written and as the file
// system has them.
struct SandboxFolder {
    std::string name;
    std::string realName;
    std::vector<std::string> written;
    std::vector<std::string> physical;
};

class SandboxPath {
public:
    // root: the sandbox folder, absolute. hostRoots: the first components of
    // the host's fixed paths (etc, proc, VERSION ...), which lie in the
    // sandbox; none given, every absolute path of the host does. ownFolders:
    // folders beside the sandbox that are the host's own as well (the fuzz
    // host's working folder), paths in them kept as they are.
    SandboxPath(std::string root, std::vector<std::string> hostRoots, const std::vector<std::string>& ownFolders = {});

    // An absolute path in the sandbox or in one of the host's fixed roots, or
    // a path relative to a working folder inside the sandbox, as the place it
    // names; /dev/null stays the machine's. folders: folders beside the
    // sandbox that this call may also reach (a folder of built libraries),
    // paths in them kept as they are. The last component stays as written when
    // it is a link that the kernel would follow to the same place, so that a
    // caller that looks at the link itself (lstat, unlink) still sees it.
    SandboxPlace resolve(const std::string& path, const std::vector<std::string>& folders = {}) const;
    // The same for the name of a file as the kernel reads it (a library the
    // loader opens): no path of the host's fixed roots lies in the sandbox,
    // so an absolute name or link target must lie in the sandbox or one of
    // the folders.
    SandboxPlace resolveFile(const std::string& path, const std::vector<std::string>& folders) const;

    // The most links one path may pass through, as on Linux.
    static const int kMaxLinks = 40;

private:
    SandboxPlace resolveIn(const std::string& path, const std::vector<std::string>& folders, bool hostPaths) const;
    // The common case without a walk: a plain absolute path of the sandbox or
    // of a host's root with no link on its way; false when it needs the walk.
    bool plainPlace(const std::string& path, bool hostPaths, std::string& place) const;

    // The sandbox, then the own folders; their physical names are found once
    // they exist.
    mutable std::vector<SandboxFolder> m_folders;
    std::vector<std::string> m_hostRoots;
};

// An absolute path with //, /./ and .. resolved lexically (.. stops at /);
// no trailing slash.
std::string lexicalPath(const std::string& path);

// The working folder, physical; empty when it cannot be told.
std::string currentFolder();
// The path without the slashes it ends with (/ stays /).
std::string withoutTrailingSlash(std::string path);
// Whether the path is the folder or lies below it (every absolute path lies
// below /).
bool inFolder(const std::string& path, const std::string& folder);

// Why a folder of the machine cannot stand for a simulated host's file
// system: the machine's /, a system folder (/usr, /etc, /var, /tmp, /home,
// /proc ...), a home or a mount point itself (/home/NAME, /mnt/NAME), or a
// folder inside a system folder other than a temporary one (/tmp, /var/tmp,
// /dev/shm) or a home. Empty when it can. The reason completes "the folder X ...".
std::string systemFolderReason(const std::string& folder);

#endif
