// MD5 digest texts of strings and files.
#include "md5wrapper.h"

#include "OwnedHandles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// A file is read in large blocks, which are fed to the digest in the steps
// of 1,024 bytes that a file's digest is made of.
constexpr std::size_t FILE_READ_BLOCK = 1 << 17;
constexpr std::size_t FILE_STEP = 1024;

// The bytes read, 0 at the end of the file or on a read error.
std::size_t readSome(int descriptor, unsigned char* buffer, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, size);
        if (got >= 0)
            return static_cast<std::size_t>(got);
        if (errno != EINTR)
            return 0;
    }
}

}  // namespace

md5wrapper::md5wrapper() : md5(new MD5) {}

md5wrapper::~md5wrapper() = default;

void md5wrapper::begin(MD5_CTX& context)
{
    md5->MD5Init(&context);
}

void md5wrapper::add(MD5_CTX& context, const unsigned char* bytes, std::size_t length)
{
    md5->MD5Update(&context, const_cast<unsigned char*>(bytes), static_cast<unsigned int>(length));
}

std::string md5wrapper::finish(MD5_CTX& context)
{
    unsigned char digest[16] = {};
    md5->MD5Final(digest, &context);
    return convToString(digest);
}

std::string md5wrapper::hashit(std::string text)
{
    return getHashFromBytes(reinterpret_cast<const unsigned char*>(text.data()), text.length());
}

std::string md5wrapper::convToString(unsigned char* digest)
{
    // Each round writes two digits and a terminator that the next round overwrites; the last
    // terminator lands at index 32, hence 33 bytes. Zero padding turns 0x0a into 0a, so the text
    // is always 32 characters.
    char buffer[33];
    for (int i = 0; i < 16; i++)
        std::snprintf(&buffer[i * 2], 3, "%02x", digest[i]);
    buffer[32] = 0;
    return std::string(buffer, 32);
}

std::string md5wrapper::getHashFromString(std::string text)
{
    return hashit(text);
}

std::string md5wrapper::getHashFromBytes(const unsigned char* bytes, std::size_t length)
{
    MD5_CTX context;
    begin(context);
    add(context, bytes, length);
    return finish(context);
}

std::string md5wrapper::getHashFromFile(std::string path)
{
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return getHashFromDescriptor(file.get());
}

std::string md5wrapper::getHashFromDescriptor(int descriptor)
{
    if (descriptor < 0)
        return "-1";
    std::vector<unsigned char> buffer(FILE_READ_BLOCK);
    MD5_CTX context;
    begin(context);
    // A read error ends the file as its end does: the digest of what was read.
    for (std::size_t got; (got = readSome(descriptor, buffer.data(), buffer.size())) != 0;) {
        for (std::size_t at = 0; at < got; at += FILE_STEP)
            add(context, buffer.data() + at, got - at < FILE_STEP ? got - at : FILE_STEP);
    }
    return finish(context);
}
