#include "PlainFile.h"

#include "OwnedHandles.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int openForWriting(const std::string& path, OutputTarget target)
{
    // O_NONBLOCK: a FIFO without reader is refused (ENXIO) instead of
    // waiting for one. O_NOCTTY: a terminal named here never becomes the
    // process's controlling terminal.
    int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_LARGEFILE;
    mode_t mode = 0666;
    if (target == OutputTarget::PlainFile) {
        flags |= O_NOFOLLOW;
        mode = 0644;
    }
    FileDescriptor file(::open(path.c_str(), flags, mode));
    if (!file)
        return -1;
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return -1;
    // A terminal or /dev/null named on purpose is fine; a folder or a block
    // device is no place for text. A FIFO that a reader holds is the
    // operator's pipe for the report; for a log it would hold up the run
    // whenever its reader lags.
    const bool accepted = S_ISREG(info.st_mode) || S_ISCHR(info.st_mode)
        || (target == OutputTarget::Report && S_ISFIFO(info.st_mode));
    if (!accepted)
        return -1;
    if (S_ISREG(info.st_mode) && ::ftruncate(file.get(), 0) != 0)
        return -1;
    // Opened without waiting; written with waiting, so that a slow reader or
    // terminal takes every byte.
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return -1;
    return file.release();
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

// No file, no room: every insertion reaches overflow and fails there.
OutputFile::Buffer::Buffer()
{
    setp(nullptr, nullptr);
}

OutputFile::Buffer::~Buffer()
{
    close();
}

void OutputFile::Buffer::attach(int fd)
{
    m_fd = fd;
    m_error = 0;
    setp(m_space, m_space + sizeof m_space);
}

bool OutputFile::Buffer::close()
{
    if (m_fd < 0)
        return false;
    bool whole = drain();
    // The descriptor is gone after close whatever it answers (also on EINTR):
    // never closed twice.
    if (::close(m_fd) != 0) {
        if (m_error == 0)
            m_error = errno;
        whole = false;
    }
    m_fd = -1;
    setp(nullptr, nullptr);
    return whole && m_error == 0;
}

bool OutputFile::Buffer::drain()
{
    if (m_fd < 0)
        return false;
    const char* at = pbase();
    const char* const end = pptr();
    setp(m_space, m_space + sizeof m_space);
    while (at < end) {
        const ssize_t written = ::write(m_fd, at, static_cast<std::size_t>(end - at));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (m_error == 0)
                m_error = written < 0 ? errno : EIO;
            return false;
        }
        at += written;
    }
    return true;
}

OutputFile::Buffer::int_type OutputFile::Buffer::overflow(int_type c)
{
    if (!drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

int OutputFile::Buffer::sync()
{
    return drain() ? 0 : -1;
}

OutputFile::Buffer::pos_type OutputFile::Buffer::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which)
{
    const pos_type failed(off_type(-1));
    if (!(which & std::ios_base::out) || !drain())
        return failed;
    const int whence = dir == std::ios_base::beg ? SEEK_SET : dir == std::ios_base::cur ? SEEK_CUR : SEEK_END;
    const off64_t at = ::lseek64(m_fd, static_cast<off64_t>(offset), whence);
    return at < 0 ? failed : pos_type(off_type(at));
}

OutputFile::Buffer::pos_type OutputFile::Buffer::seekpos(pos_type position, std::ios_base::openmode which)
{
    return seekoff(off_type(position), std::ios_base::beg, which);
}

OutputFile::OutputFile() : std::ostream(&m_buffer) {}

OutputFile::~OutputFile()
{
    m_buffer.close();
}

bool OutputFile::open(const std::string& path, OutputTarget target)
{
    m_buffer.close();
    const int fd = openForWriting(path, target);
    if (fd < 0) {
        setstate(std::ios::failbit);
        return false;
    }
    m_buffer.attach(fd);
    clear();
    return true;
}

bool OutputFile::close()
{
    if (m_buffer.close())
        return true;
    setstate(std::ios::failbit);
    return false;
}

int openReplacing(const std::string& path)
{
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_LARGEFILE, 0666);
}

DescriptorStream::DescriptorStream(int fd, std::ios_base::openmode mode) : std::iostream(nullptr)
{
    if (fd >= 0) {
        // The buffer owns the descriptor from here and closes it.
        m_buffer.reset(new __gnu_cxx::stdio_filebuf<char>(fd, mode));
        rdbuf(m_buffer.get());
    }
    if (!is_open())
        setstate(std::ios::failbit);
}

DescriptorStream::~DescriptorStream()
{
    rdbuf(nullptr);
}

void DescriptorStream::close()
{
    if (m_buffer == nullptr || m_buffer->close() == nullptr)
        setstate(std::ios::failbit);
}
