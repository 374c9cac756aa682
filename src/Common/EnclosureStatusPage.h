// The external enclosures' status page: RECEIVE DIAGNOSTIC RESULTS page 4,
// read with up to three tries, and the module fields the families take from it.
#ifndef ENCLOSURESTATUSPAGE_H
#define ENCLOSURESTATUSPAGE_H

#include "ByteOrder.h"
#include "ZEBTypes.h"

#include <cstddef>
#include <string>

class ZEBStoreLibTalker;

// The adapter reads diagnostic pages in 128 bytes.
const std::size_t ENC_STATUS_PAGE_SIZE = 128;
// Byte 4: download state of the second-generation enclosures (7: copy done).
const std::size_t ENC_PAGE_DOWNLOAD_STATE = 4;
// Four-character firmware versions of the two expander modules.
const std::size_t ENC_PAGE_EMM0_VERSION = 16;
const std::size_t ENC_PAGE_EMM1_VERSION = 20;
const std::size_t ENC_PAGE_VERSION_SIZE = 4;
static_assert(ENC_PAGE_EMM1_VERSION + ENC_PAGE_VERSION_SIZE <= ENC_STATUS_PAGE_SIZE, "versions lie inside the page");

// The backplane's page 4: the page length, then a group of three bytes for
// the backplane (major version, then two BCD digits of the minor) and one
// for the extra drive bay. A group that is all zero is no module.
const std::size_t BP_PAGE_CODE = 0;
const std::size_t BP_PAGE_LENGTH = 2;            // bytes after byte 3, big-endian
const std::size_t BP_PAGE_HEAD_SIZE = 4;
const std::size_t BP_PAGE_BACKPLANE_GROUP = 4;
const std::size_t BP_PAGE_BAY_GROUP = 7;
const std::size_t BP_PAGE_GROUP_SIZE = 3;
const std::size_t BP_GROUP_MAJOR = 1;            // within a group
const std::size_t BP_GROUP_MINOR = 2;
static_assert(BP_PAGE_LENGTH + 2 == BP_PAGE_HEAD_SIZE, "the groups follow the page head");
static_assert(BP_PAGE_HEAD_SIZE == BP_PAGE_BACKPLANE_GROUP, "the backplane group comes first");
static_assert(BP_PAGE_BACKPLANE_GROUP + BP_PAGE_GROUP_SIZE == BP_PAGE_BAY_GROUP, "then the bay's");

// Reads page 4 up to three times, without a pause, until a read succeeds.
// A good answer is copied into page (at most length bytes, never more than
// the 128 the adapter reads); a failed one leaves page as it was. The result
// is that of the last read (3 without an adapter).
int readEnclosureStatusPage(ZEBStoreLibTalker* talker, U32 ctrlId, U16 deviceId, U8* page, std::size_t length);

// The four version characters at offset of a page, untrimmed; empty when the
// page does not hold them.
std::string enclosurePageVersion(const ByteView& page, std::size_t offset);

#endif
