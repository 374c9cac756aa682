// The SAS adapter images. First generation: the MPI firmware header, its
// chain of extended headers and the NVDATA image they lead to (all
// little-endian), and the boot ROM's version text after its "@(#)" marker.
// Second generation: the version bytes of the firmware.
#ifndef SASIMAGEFORMAT_H
#define SASIMAGEFORMAT_H

#include "ZEBTypes.h"

#include <cstddef>

// MPI firmware header.
const std::size_t MPI_SIGNATURE_OFFSET = 4;      // three signature words
const U32 MPI_SIGNATURE_0 = 0x5AEAA55A;
const U32 MPI_SIGNATURE_1 = 0xA55AEAA5;
const U32 MPI_SIGNATURE_2 = 0x5AA55AEA;
const std::size_t MPI_HEADER_MIN = 16;           // the signatures end here
const std::size_t FW_FIRST_EXT_LINK_OFFSET = 48; // offset of the first extended header
const std::size_t FW_VERSION_TEXT_OFFSET = 74;   // VersionName bytes 6-16
const std::size_t FW_VERSION_TEXT_SIZE = 11;
static_assert(MPI_SIGNATURE_OFFSET + 3 * 4 == MPI_HEADER_MIN, "three signature words");
static_assert(MPI_HEADER_MIN <= FW_FIRST_EXT_LINK_OFFSET, "the link follows the signatures");

// Extended header: its image type in byte 0, the offset of the next one.
const std::size_t EXT_HEADER_SIZE = 24;
const std::size_t EXT_NEXT_LINK_OFFSET = 12;
const U8 EXT_IMAGE_TYPE_NVDATA = 3;
static_assert(EXT_NEXT_LINK_OFFSET + 4 <= EXT_HEADER_SIZE, "the link lies in the header");

// NVDATA, counted from its extended header.
const std::size_t NV_DIR_SIGNATURE = 24;
const U32 CONFIG_DIR_SIGNATURE = 0x4E69636B;
const std::size_t NV_VERSION = 32;               // 16 bits
const std::size_t NV_PROD_SIGNATURE = 60;
const U32 CONFIG_PROD_SIGNATURE = 0x4672617A;
const std::size_t NV_VENDOR_ID = 64;
const std::size_t NV_VENDOR_ID_SIZE = 8;
const std::size_t NV_PRODUCT_ID = 72;
const std::size_t NV_PRODUCT_ID_SIZE = 16;
static_assert(NV_PROD_SIGNATURE + 4 == NV_VENDOR_ID, "the vendor id follows its signature");
static_assert(NV_VENDOR_ID + NV_VENDOR_ID_SIZE == NV_PRODUCT_ID, "the product id follows the vendor id");

// Boot ROM: "@(#)", then the version text 12 bytes after the marker's start,
// up to the first blank.
const char kWhatMarker[] = "@(#)";
const std::size_t WHAT_TEXT_OFFSET = 12;

// Second generation: the version bytes are the firmware's bytes 28 to 31,
// most significant last.
const std::size_t FW2_VERSION_OFFSET = 28;
const std::size_t FW2_VERSION_SIZE = 4;

#endif
