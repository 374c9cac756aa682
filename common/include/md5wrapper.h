// MD5 of a text or of a file as 32 lower-case hexadecimal characters, digest
// byte 0 first: the form in which the flash store compares digests.
#ifndef KAVL_MD5WRAPPER_H
#define KAVL_MD5WRAPPER_H

#include "md5.h"

#include <cstddef>
#include <memory>
#include <string>

class md5wrapper {
public:
    md5wrapper();
    ~md5wrapper();
    md5wrapper(const md5wrapper&) = delete;
    md5wrapper& operator=(const md5wrapper&) = delete;

    std::string getHashFromString(std::string text);
    // "-1" when the file cannot be opened.
    std::string getHashFromFile(std::string path);
    // The digest text of what an open file reads to its end; "-1" for a
    // descriptor below 0 (a file that did not open). The caller closes it.
    std::string getHashFromDescriptor(int descriptor);
    // The digest text of bytes in memory, such as a file's content as it
    // was written.
    std::string getHashFromBytes(const unsigned char* bytes, std::size_t length);

    // A digest fed in parts, in order: begin, add each part, then finish,
    // which gives the text and ends the digest. For bytes that never are in
    // memory whole, such as a file written block by block.
    void begin(MD5_CTX& context);
    void add(MD5_CTX& context, const unsigned char* bytes, std::size_t length);
    std::string finish(MD5_CTX& context);

private:
    std::string hashit(std::string text);
    std::string convToString(unsigned char* digest);

    std::unique_ptr<MD5> md5;
};

#endif
