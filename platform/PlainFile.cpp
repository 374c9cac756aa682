#include "PlainFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool preparePlainFile(const std::string& path, bool truncate)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat info {};
    // A terminal or /dev/null named on purpose is fine; a FIFO would block
    // the writer, a folder or block device is no log.
    bool plain = ::fstat(fd, &info) == 0 && (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode));
    truncate = truncate && S_ISREG(info.st_mode);
    if (plain && truncate)
        plain = ::ftruncate(fd, 0) == 0;
    ::close(fd);
    return plain;
}

bool removeLink(const std::string& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISLNK(info.st_mode))
        return true;
    return ::unlink(path.c_str()) == 0;
}
