// Files the program writes by name: the debug logs, the report, the kernel
// check's scratch file. Each is opened on a descriptor of the program's own,
// close-on-exec, so that no shell command the run starts later (the HAL
// daemon's start among them) inherits it, and without waiting, so that a FIFO
// nobody reads cannot stop the run before it began. The working folder may
// hold a symbolic link under a fixed name, planted to make the program, which
// runs as root, write through it into a file of the system: a plain file is
// never opened through one.
#ifndef PLATFORM_PLAINFILE_H
#define PLATFORM_PLAINFILE_H

#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

// What a file named for writing may be.
enum class OutputTarget {
    // A file under a fixed name in the working folder (the debug logs): a
    // regular file or a character device such as /dev/null or a terminal;
    // never a symbolic link, a FIFO, a folder or a block device.
    PlainFile,
    // The report, under the name the operator gave: a link there is
    // followed; a regular file, a character device, or a FIFO that some
    // reader holds open; never a FIFO without reader, a folder or a block
    // device.
    Report,
};

// Creates path or empties it (a regular file), for writing, as target
// allows: the descriptor (close-on-exec, its writes blocking as usual), or -1
// with nothing written anywhere.
int openForWriting(const std::string& path, OutputTarget target);

// Takes a symbolic link of that name away (a file or folder stays); true when
// no link is left there.
bool removeLink(const std::string& path);

// An output stream on a file that openForWriting opened: buffered, written out
// by flush(), repositioned by seekp(), and honest about its bytes. A write
// that fails sets badbit and keeps its errno (error()); close() tells whether
// every byte written since open reached the file. While no file is open every
// insertion fails, as in a file stream without a file.
class OutputFile : public std::ostream {
public:
    OutputFile();
    ~OutputFile() override;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Closes a file open before, then opens path (openForWriting); true when
    // open, with the stream's state cleared.
    bool open(const std::string& path, OutputTarget target);
    bool is_open() const { return m_buffer.isOpen(); }
    // Writes out what is buffered and closes the descriptor: true when every
    // write and the close succeeded. False (and failbit) also when nothing
    // was open.
    bool close();
    // The errno of the first write or close that failed since open; 0 when none.
    int error() const { return m_buffer.error(); }

private:
    class Buffer : public std::streambuf {
    public:
        Buffer();
        ~Buffer() override;
        void attach(int fd);
        bool isOpen() const { return m_fd >= 0; }
        int error() const { return m_error; }
        bool close();

    protected:
        int_type overflow(int_type c) override;
        int sync() override;
        pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
        pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

    private:
        // Writes out what the buffer holds; false when no file is open or a
        // write failed (what the buffer held is then dropped).
        bool drain();

        int m_fd = -1;
        int m_error = 0;
        char m_space[8192];
    };

    Buffer m_buffer;
};

// Creates path or empties it for writing, as a file stream does (mode 0666
// before the umask, a link there followed), but close-on-exec: the
// descriptor, or -1 with errno set.
int openReplacing(const std::string& path);

// A file stream on such a descriptor, for the short reads and writes of the
// host's files (release lines, scratch files, the flash store's exchange
// files): the same stream as std::ifstream or std::ofstream gives, whose
// descriptor no shell command inherits.
class DescriptorStream : public std::iostream {
public:
    // The descriptor (from Host::openForReading or openReplacing) is the stream's;
    // -1 gives a stream without a file, on which every operation fails.
    DescriptorStream(int fd, std::ios_base::openmode mode);
    ~DescriptorStream() override;
    DescriptorStream(const DescriptorStream&) = delete;
    DescriptorStream& operator=(const DescriptorStream&) = delete;

    bool is_open() const { return m_buffer != nullptr && m_buffer->is_open(); }
    // Writes out what is buffered and closes the file; failbit when either fails.
    void close();

private:
    std::unique_ptr<__gnu_cxx::stdio_filebuf<char>> m_buffer;
};

#endif
