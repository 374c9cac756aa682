// Fixed-width integer names used across the engine and the storage library records.
#ifndef ZEBTYPES_H
#define ZEBTYPES_H

#include <cstdint>

typedef std::uint8_t U8;
typedef std::uint16_t U16;
typedef std::uint32_t U32;
typedef std::uint64_t U64;
typedef std::int8_t S8;
typedef std::int16_t S16;
typedef std::int32_t S32;

#endif
