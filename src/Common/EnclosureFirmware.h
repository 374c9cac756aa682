// Enclosure firmware images and the String Out pages that carry them: the
// 28-byte image header, the download sets, the result words of the download
// procedures and the signature of the backplane's enter-transfer-mode page.
// The simulated enclosures use the same constants.
#ifndef ENCLOSUREFIRMWARE_H
#define ENCLOSUREFIRMWARE_H

#include "ZEBTypes.h"

#include <cstddef>

// firmwareHeader: all numbers big-endian.
const std::size_t FWHDR_VENDOR_ID = 0;           // 8 bytes, not examined
const std::size_t FWHDR_PRODUCT_ID = 8;
const std::size_t FWHDR_HARDWARE_REVISION = 9;
const std::size_t FWHDR_PARTITION = 10;
const std::size_t FWHDR_RESERVED = 11;
const std::size_t FWHDR_FIRMWARE_REVISION = 12;  // 4 characters, e.g. "1.05"
const std::size_t FWHDR_REVISION_SIZE = 4;
const std::size_t FWHDR_FIRMWARE_LENGTH = 16;    // payload length L
const std::size_t FWHDR_FIRMWARE_CHECKSUM = 20;  // CRC-32/BZIP2 of the payload
const std::size_t FWHDR_START_ADDR = 24;         // first backplane sector
const std::size_t FWHDR_SIZE = 28;
static_assert(FWHDR_START_ADDR + 4 == FWHDR_SIZE, "firmwareHeader is 28 bytes");
static_assert(FWHDR_FIRMWARE_REVISION + FWHDR_REVISION_SIZE == FWHDR_FIRMWARE_LENGTH, "revision is 4 bytes");

// Download sets of downLoadFirmwareFile.
const unsigned int ENC_DLSET_MODULE_FIRST = 0;   // expander-module pieces, type byte 1
const unsigned int ENC_DLSET_MODULE_SECOND = 1;  // expander-module pieces, type byte 0x32
const unsigned int ENC_DLSET_BAY = 5;            // backplane sectors, type byte 4, modules 5/6
const unsigned int ENC_DLSET_BACKPLANE = 6;      // backplane sectors, type byte 1, modules 2/3

// Result words of the download procedures.
const U32 ENC_DL_OK = 0;
const U32 ENC_DL_BAD_CRC = 0x1000001;
const U32 ENC_DL_BAD_SIZE = 0x1000002;
const U32 ENC_DL_BP_VERSION = 0x1000004;
const U32 ENC_DL_BAY_VERSION = 0x1000008;
const U32 ENC_DL_BOTH_VERSIONS = 0x100000C;
const U32 ENC_DL_MODULE_SIZE = 0x2000002;
const U32 ENC_DL_BP_SIZE = 0x2000003;
const U32 ENC_DL_ENTER_FAILED = 0x3000011;
const U32 ENC_DL_EXIT_FAILED = 0x3000012;

// String Out (page 4) layouts.
const U8 STRING_OUT_PAGE = 0x04;
const std::size_t ENC_PIECE_SIZE = 256;      // expander-module piece of the file
const std::size_t ENC_PIECE_HEAD = 9;        // 04 00, length, type, 4-byte offset
const std::size_t ENC_SECTOR_SIZE = 64;      // backplane sector of the payload
const std::size_t ENC_SECTOR_HEAD = 7;       // 04 00, length, type, 2-byte sector
const std::size_t ENC_ENTER_PAGE_SIZE = 9;   // 04 00 00 05, module, signature
const std::size_t ENC_EXIT_PAGE_SIZE = 5;    // 04 00 00 01, module
const std::size_t ENC_RESET_PAGE_SIZE = 5;   // 04 00 00 01 02
const std::size_t ENC_RESET_TRANSFER = 8;    // the reset page travels in 8 bytes

// Module codes of the transfer-mode pages.
const U8 BP_MODULE_ENTER_BACKPLANE = 2;
const U8 BP_MODULE_EXIT_BACKPLANE = 3;
const U8 BP_MODULE_ENTER_BAY = 5;
const U8 BP_MODULE_EXIT_BAY = 6;
// The byte after 04 00 00 01 on the module reset page.
const U8 ENC_RESET_CODE = 2;

// The backplane firmware takes the enter-transfer-mode request only with this
// signature after the module code.
const U8 BP_TRANSFER_SIGNATURE[4] = {'Q', 'V', 'B', 'P'};

#endif
