// The disk image "*.fwh": a 64-byte header, n device entries of 48 bytes,
// then the microcode. Offsets from the start of the file; texts are ASCII.
#ifndef DISKIMAGEFORMAT_H
#define DISKIMAGEFORMAT_H

#include "ZEBTypes.h"

#include <cstddef>

const std::size_t DISKIMG_FLAGS = 8;
const std::size_t DISKIMG_VERSION = 9;          // padded with blanks or NUL bytes
const std::size_t DISKIMG_MIN_VERSION = 13;     // lowest installed version that may take it
const std::size_t DISKIMG_VERSION_SIZE = 4;
const std::size_t DISKIMG_PROCESS_TIME = 17;    // seconds to wait after the update
const std::size_t DISKIMG_ENTRY_COUNT = 63;
const std::size_t DISKIMG_ENTRIES = 64;
const std::size_t DISKIMG_ENTRY_ID_SIZE = 8;    // component id, NUL and blank bytes ignored
const std::size_t DISKIMG_ENTRY_NAME_SIZE = 40; // device name up to the first NUL
const std::size_t DISKIMG_ENTRY_SIZE = 48;
const std::size_t DISKIMG_MIN_SIZE = 68;

static_assert(DISKIMG_VERSION + DISKIMG_VERSION_SIZE == DISKIMG_MIN_VERSION, "the two versions follow each other");
static_assert(DISKIMG_MIN_VERSION + DISKIMG_VERSION_SIZE == DISKIMG_PROCESS_TIME, "process time after the versions");
static_assert(DISKIMG_ENTRY_COUNT + 1 == DISKIMG_ENTRIES, "the entries follow their count");
static_assert(DISKIMG_ENTRY_ID_SIZE + DISKIMG_ENTRY_NAME_SIZE == DISKIMG_ENTRY_SIZE, "an entry is id and name");
static_assert(DISKIMG_ENTRIES < DISKIMG_MIN_SIZE, "a valid image holds the whole header");

// Flags byte.
const U8 DISKIMG_FLAG_ONLINE = 0x01;     // online download allowed
const U8 DISKIMG_FLAG_METHOD2 = 0x02;    // download method 2
const U8 DISKIMG_FLAG_METHOD99 = 0x04;   // download method 99 when bit 1 is clear
const U8 DISKIMG_FLAG_STRIP = 0x08;      // the header is not sent

// Where the microcode starts behind n entries.
inline std::size_t diskImagePayloadStart(U8 entryCount)
{
    return DISKIMG_ENTRIES + DISKIMG_ENTRY_SIZE * entryCount;
}

#endif
