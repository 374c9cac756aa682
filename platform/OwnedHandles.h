// Owned handles: an object holds one handle (a file descriptor, a device of
// the host, a directory stream, a file stream, a loaded library) and releases
// it when it goes, so that a function with many exits needs no clean-up at
// each one, and an order of release that matters is written once. Move-only;
// release() gives the handle up to whoever takes it over, reset() releases it
// (and may take another). The XML document is in XmlDocument.h.
#ifndef PLATFORM_OWNEDHANDLES_H
#define PLATFORM_OWNEDHANDLES_H

#include "Host.h"

#include <cstdio>
#include <dirent.h>
#include <unistd.h>

// Kind: the handle's type (Value), the value that holds nothing (none()),
// whether a value is a handle (valid()), and how it is released (release()).
template <typename Kind>
class OwnedHandle {
public:
    using Value = typename Kind::Value;

    OwnedHandle() = default;
    explicit OwnedHandle(Value value) : m_value(value) {}
    ~OwnedHandle() { reset(); }
    OwnedHandle(const OwnedHandle&) = delete;
    OwnedHandle& operator=(const OwnedHandle&) = delete;
    OwnedHandle(OwnedHandle&& other) noexcept : m_value(other.release()) {}
    OwnedHandle& operator=(OwnedHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    Value get() const { return m_value; }
    explicit operator bool() const { return Kind::valid(m_value); }

    Value release()
    {
        Value value = m_value;
        m_value = Kind::none();
        return value;
    }

    void reset(Value value = Kind::none())
    {
        Value old = m_value;
        m_value = value;
        if (Kind::valid(old))
            Kind::release(old);
    }

private:
    Value m_value = Kind::none();
};

namespace handlekind {

// A descriptor the program opened itself (open or host().openForReading,
// not the host's devices).
struct FileDescriptor {
    using Value = int;
    static int none() { return -1; }
    static bool valid(int fd) { return fd >= 0; }
    static void release(int fd) { ::close(fd); }
};

// A device opened through the host (host().openDevice), closed through it.
struct HostDevice {
    using Value = int;
    static int none() { return -1; }
    static bool valid(int fd) { return fd >= 0; }
    static void release(int fd) { host().closeDevice(fd); }
};

struct Directory {
    using Value = DIR*;
    static DIR* none() { return nullptr; }
    static bool valid(DIR* dir) { return dir != nullptr; }
    static void release(DIR* dir) { ::closedir(dir); }
};

struct FileStream {
    using Value = std::FILE*;
    static std::FILE* none() { return nullptr; }
    static bool valid(std::FILE* file) { return file != nullptr; }
    static void release(std::FILE* file) { std::fclose(file); }
};

// A library loaded through the host (host().loadLibrary), unloaded through it.
struct Library {
    using Value = void*;
    static void* none() { return nullptr; }
    static bool valid(void* library) { return library != nullptr; }
    static void release(void* library) { host().unloadLibrary(library); }
};

}  // namespace handlekind

using FileDescriptor = OwnedHandle<handlekind::FileDescriptor>;
using DeviceDescriptor = OwnedHandle<handlekind::HostDevice>;
using DirectoryHandle = OwnedHandle<handlekind::Directory>;
using FileStream = OwnedHandle<handlekind::FileStream>;
using LibraryHandle = OwnedHandle<handlekind::Library>;

#endif
