// RAID controller images "FW*.rom": looked at in pages of 128 KiB, each of
// which may hold a 48-byte flash header (little-endian) at one of four places.
// The header's environment area, from environmentOffset to the end of the
// image, holds the tags the family reads.
#ifndef RAVNIMAGEFORMAT_H
#define RAVNIMAGEFORMAT_H

#include "ZEBTypes.h"

#include <cstddef>

const std::size_t FLASH_PAGE_SIZE = 0x20000;
const unsigned long FLASH_LOCS_SIZE = 4;
// Where a flash header may start inside a page, tried in this order.
constexpr std::size_t flashLocs[FLASH_LOCS_SIZE] = {0x0, 0x20, 0xFF80, 0x1FF80};

// FLASH_HDR
const std::size_t FLASH_HDR_CHECK_WORD = 0;
const std::size_t FLASH_HDR_NAME_OFFSET = 16;     // 4 characters, no terminator
const std::size_t FLASH_HDR_NAME_SIZE = 4;
const std::size_t FLASH_HDR_ENV_OFFSET = 40;      // from the header's first byte
const std::size_t FLASH_HDR_SIZE = 48;
static_assert(FLASH_HDR_NAME_OFFSET + FLASH_HDR_NAME_SIZE <= FLASH_HDR_ENV_OFFSET, "name before the offsets");
static_assert(FLASH_HDR_ENV_OFFSET + 4 + 4 == FLASH_HDR_SIZE, "environmentOffset, then a reserved word");
static_assert(flashLocs[FLASH_LOCS_SIZE - 1] + FLASH_HDR_SIZE <= FLASH_PAGE_SIZE, "every place lies in the page");

// A header carries one of the first two check words, or the third with the
// name "APP ".
const U32 FLASH_CHECK_WORD_1 = 0x32424F44;
const U32 FLASH_CHECK_WORD_2 = 0x38373031;
const U32 FLASH_CHECK_WORD_APP = 0x38303132;
const char FLASH_APP_NAME[FLASH_HDR_NAME_SIZE + 1] = "APP ";

// The tags of the environment area and the lengths of their values.
const int IMAGEVERSIONSIZE = 12;   // "PACKAGE="
const int PCI_ID_TEXT_SIZE = 19;   // "Flashable="

#endif
