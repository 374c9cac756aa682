// MD5 digest texts of strings and files.
#include "md5wrapper.h"

#include "md5.h"

#include <cstdio>

md5wrapper::md5wrapper() : md5(new MD5) {}

md5wrapper::~md5wrapper() = default;

// text is a copy because MD5Update takes a non-const pointer. For an empty string &text[0] is
// still valid and the length is 0, which gives the digest of no data.
std::string md5wrapper::hashit(std::string text)
{
    MD5_CTX context;
    md5->MD5Init(&context);
    md5->MD5Update(&context, reinterpret_cast<unsigned char*>(&text[0]), static_cast<unsigned int>(text.length()));
    unsigned char digest[16] = {};
    md5->MD5Final(digest, &context);
    return convToString(digest);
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
    md5->MD5Init(&context);
    md5->MD5Update(&context, const_cast<unsigned char*>(bytes), static_cast<unsigned int>(length));
    unsigned char digest[16] = {};
    md5->MD5Final(digest, &context);
    return convToString(digest);
}

// Returns "-1" when the file cannot be opened, which no real digest can equal, as those have 32
// characters.
std::string md5wrapper::getHashFromFile(std::string path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "-1";
    // The reads stay 1024 bytes each; a larger stream buffer saves the
    // system calls behind them.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    MD5_CTX context;
    md5->MD5Init(&context);
    unsigned char buffer[1024];
    std::size_t len;
    // The context carries the state between blocks, so the digest equals that of the same bytes
    // hashed in one go. Only the len bytes just read are added, which matters for a short last
    // block.
    while ((len = std::fread(buffer, 1, sizeof buffer, file)) != 0)
        md5->MD5Update(&context, buffer, static_cast<unsigned int>(len));
    unsigned char digest[16] = {};
    md5->MD5Final(digest, &context);
    std::fclose(file);
    return convToString(digest);
}
