// The MD5 message digest, laid out as RFC 1321's reference implementation:
// a context that the caller owns and an engine without state of its own.
#ifndef KAVL_MD5_H
#define KAVL_MD5_H

struct MD5_CTX {
    unsigned int state[4];    // A, B, C, D
    unsigned int count[2];    // number of bits, modulo 2^64, low word first
    unsigned char buffer[64]; // the current incomplete block
};

class MD5 {
public:
    MD5() {}
    void MD5Init(MD5_CTX* context);
    void MD5Update(MD5_CTX* context, unsigned char* input, unsigned int inputLen);
    void MD5Final(unsigned char digest[16], MD5_CTX* context);

    void MD5Transform(unsigned int state[4], unsigned char block[64]);
    void Encode(unsigned char* output, unsigned int* input, unsigned int len);
    void Decode(unsigned int* output, unsigned char* input, unsigned int len);
    void MD5_memcpy(unsigned char* output, unsigned char* input, unsigned int len);
    void MD5_memset(unsigned char* output, int value, unsigned int len);
};

#endif
