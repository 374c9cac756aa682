// A healthy enclosure of the in-process storage library, of one of the three
// enclosure families: it takes every request, keeps what it is sent and, once
// a module took an image, reports that image's version for it.
//
// Strict, it checks the protocol the engine speaks: a page out of format, a
// transfer-mode request out of turn or a WRITE BUFFER of another form stops
// the process. Lenient (behind answers that came from the fuzzer, which may
// leave the engine anywhere), it takes whatever comes and starts over.
#ifndef FUZZ_FUZZENCLOSURE_H
#define FUZZ_FUZZENCLOSURE_H

#include "EnclosureStatusPage.h"
#include "StoreLibRecords.h"

#include <string>

// Status pages (page 4, 128 bytes) as the enclosures answer them: the
// backplane's version bytes at 5-6 and its extra bay's at 8-9; the external
// modules' four-character versions at 16 and 20, the download state at 4.
std::string backplaneStatusPage(U8 major, U8 minor, U8 bayMajor = 0, U8 bayMinor = 0);
std::string externalStatusPage(const std::string& emm0, const std::string& emm1, U8 state = 0);

class FuzzEnclosure {
public:
    enum Kind { BACKPLANE, BACKPLANE_NO_BAY, FIRST_EXTERNAL, SECOND_EXTERNAL };

    // A new enclosure: both modules (the backplane: both, or without its
    // extra bay) at version 1.00.
    void reset(Kind kind, bool strict);

    // Answers one call (for FuzzStoreLib::device): pass-throughs only.
    bool answer(int lib, SL_LIB_CMD_PARAM_T& block, U32& word);

    // Frees what the enclosure received.
    void clear();

    Kind kind = BACKPLANE;
    bool strict = true;
    U8 page[ENC_STATUS_PAGE_SIZE] = {};
    bool disorder = false;        // a piece, sector or chunk not where the last one ended
    unsigned long requests = 0;   // String Out pages and WRITE BUFFER commands
    // Backplane: the transfer in progress (0 the backplane, 1 the extra bay).
    int transfer = -1;
    U32 nextSector = 0;
    U32 firstSector[2] = {0, 0};
    std::string sectors[2];
    bool completed[2] = {false, false};
    // First external family: the pieces of type 1 and 0x32.
    std::string pieces[2];
    int resets = 0;
    // Second external family: the image in EMM-0, and whether it was copied.
    std::string primary;
    bool copied = false;

private:
    bool backplane() const { return kind == BACKPLANE || kind == BACKPLANE_NO_BAY; }
    // A request the engine should not have sent: stops a strict enclosure.
    bool refuse();
    void takeStringOut(const SL_SCSI_PASSTHRU_T& packet);
    void takeBackplanePage(const U8* data, std::size_t length);
    void takePiece(const SL_SCSI_PASSTHRU_T& packet, const U8* data, std::size_t length);
    void takeWriteBuffer(const SL_SCSI_PASSTHRU_T& packet);
    void applyReset();
};

#endif
