// Explicit byte order: the storage library's records and the images are
// little-endian, SCSI command blocks big-endian.
#ifndef BYTEORDER_H
#define BYTEORDER_H

#include "ZEBTypes.h"

// p must point at two readable bytes. Working byte by byte makes the result independent of the
// host's byte order and of alignment: 34 12 gives 0x1234.
inline U16 getLE16(const unsigned char* p)
{
    return static_cast<U16>(p[0] | (p[1] << 8));
}

inline U32 getLE32(const unsigned char* p)
{
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 as a
    // signed int would not fit.
    return static_cast<U32>(p[0]) | (static_cast<U32>(p[1]) << 8) | (static_cast<U32>(p[2]) << 16)
        | (static_cast<U32>(p[3]) << 24);
}

inline U16 getBE16(const unsigned char* p)
{
    return static_cast<U16>((p[0] << 8) | p[1]);
}

inline U32 getBE32(const unsigned char* p)
{
    return (static_cast<U32>(p[0]) << 24) | (static_cast<U32>(p[1]) << 16) | (static_cast<U32>(p[2]) << 8)
        | static_cast<U32>(p[3]);
}

inline void putLE32(unsigned char* p, U32 value)
{
    // The low byte goes first: 0x11223344 is stored as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline void putBE16(unsigned char* p, U16 value)
{
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

inline void putBE32(unsigned char* p, U32 value)
{
    // The shift runs 24, 16, 8, 0, so the high byte lands in p[0].
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<unsigned char>(value >> (8 * (3 - i)));
}

#endif
