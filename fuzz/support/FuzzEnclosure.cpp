#include "FuzzEnclosure.h"

#include "ByteOrder.h"
#include "FuzzStoreLib.h"
#include "EnclosureFirmware.h"
#include "Quarn/QuarnZEBDevice.h"
#include "ScsiCommands.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

U32 get24(const U8* p)
{
    return static_cast<U32>(p[0]) << 16 | static_cast<U32>(p[1]) << 8 | p[2];
}

}  // namespace

std::string backplaneStatusPage(U8 major, U8 minor, U8 bayMajor, U8 bayMinor)
{
    std::string page(ENC_STATUS_PAGE_SIZE, '\0');
    page[0] = static_cast<char>(STRING_OUT_PAGE);
    page[3] = 6;
    page[5] = static_cast<char>(major);
    page[6] = static_cast<char>(minor);
    page[8] = static_cast<char>(bayMajor);
    page[9] = static_cast<char>(bayMinor);
    return page;
}

std::string externalStatusPage(const std::string& emm0, const std::string& emm1, U8 state)
{
    std::string page(ENC_STATUS_PAGE_SIZE, '\0');
    page[0] = static_cast<char>(STRING_OUT_PAGE);
    page[3] = static_cast<char>(ENC_STATUS_PAGE_SIZE - 4);
    page[ENC_PAGE_DOWNLOAD_STATE] = static_cast<char>(state);
    for (std::size_t i = 0; i < ENC_PAGE_VERSION_SIZE; ++i) {
        page[ENC_PAGE_EMM0_VERSION + i] = i < emm0.size() ? emm0[i] : '\0';
        page[ENC_PAGE_EMM1_VERSION + i] = i < emm1.size() ? emm1[i] : '\0';
    }
    return page;
}

void FuzzEnclosure::reset(Kind newKind, bool beStrict)
{
    clear();
    kind = newKind;
    strict = beStrict;
    const std::string start = backplane() ? backplaneStatusPage(1, 0, kind == BACKPLANE ? 1 : 0, 0)
                                          : externalStatusPage("1.00", "1.00");
    std::memcpy(page, start.data(), sizeof page);
}

void FuzzEnclosure::clear()
{
    disorder = false;
    requests = 0;
    transfer = -1;
    nextSector = 0;
    firstSector[0] = firstSector[1] = 0;
    completed[0] = completed[1] = false;
    resets = 0;
    copied = false;
    for (std::string* text : {&sectors[0], &sectors[1], &pieces[0], &pieces[1], &primary})
        std::string().swap(*text);
}

bool FuzzEnclosure::refuse()
{
    if (strict) {
        std::fprintf(stderr, "fuzz enclosure: a request out of protocol\n");
        std::abort();
    }
    transfer = -1;
    return false;
}

bool FuzzEnclosure::answer(int, SL_LIB_CMD_PARAM_T& block, U32& word)
{
    if (block.cmdType != SL_CMD_TYPE_PASSTHRU)
        return false;
    word = SL_SUCCESS;
    SL_SCSI_PASSTHRU_T& packet = *static_cast<SL_SCSI_PASSTHRU_T*>(block.pData);
    packet.scsiStatus = SCSI_STATUS_GOOD;
    U8* data = slPassThruData(&packet);
    switch (packet.cdb[0]) {
    case SCSI_RECEIVE_DIAGNOSTIC_RESULTS:
        std::memcpy(data, page, std::min<std::size_t>(packet.dataSize, sizeof page));
        break;
    case SCSI_SEND_DIAGNOSTIC:
        takeStringOut(packet);
        break;
    case SCSI_INQUIRY:
        // A serial number in the standard data; no identifier page.
        if ((packet.cdb[1] & 1) == 0 && packet.dataSize >= 44)
            std::memcpy(data + 36, "SN123456", 8);
        break;
    case SCSI_WRITE_BUFFER:
        takeWriteBuffer(packet);
        break;
    default:   // TEST UNIT READY, REQUEST SENSE: ready, no sense
        break;
    }
    return true;
}

void FuzzEnclosure::takeStringOut(const SL_SCSI_PASSTHRU_T& packet)
{
    const U8* data = slPassThruData(&packet);
    const std::size_t length = getBE16(packet.cdb + 3);
    if (packet.cdb[1] != 0x10 || length < 5 || length > packet.dataSize || data[0] != STRING_OUT_PAGE) {
        refuse();
        return;
    }
    ++requests;
    if (backplane())
        takeBackplanePage(data, length);
    else
        takePiece(packet, data, length);
}

void FuzzEnclosure::takeBackplanePage(const U8* data, std::size_t length)
{
    const std::size_t pageLength = getBE16(data + 2);
    if (transfer == -1) {
        // Outside transfer mode the backplane takes only the enter request.
        if (length != ENC_ENTER_PAGE_SIZE || pageLength != 5 || std::memcmp(data + 5, BP_TRANSFER_SIGNATURE, 4) != 0
            || (data[4] != BP_MODULE_ENTER_BACKPLANE && data[4] != BP_MODULE_ENTER_BAY)) {
            refuse();
            return;
        }
        transfer = data[4] == BP_MODULE_ENTER_BACKPLANE ? 0 : 1;
        sectors[transfer].clear();
        completed[transfer] = false;
        nextSector = ~0u;
        return;
    }
    if (length == ENC_EXIT_PAGE_SIZE && pageLength == 1) {
        const int slot = data[4] == BP_MODULE_EXIT_BACKPLANE ? 0 : 1;
        if (transfer != slot || (data[4] != BP_MODULE_EXIT_BACKPLANE && data[4] != BP_MODULE_EXIT_BAY)) {
            refuse();
            return;
        }
        completed[slot] = true;
        transfer = -1;
        // The module runs the new firmware, whose version its first two
        // bytes carry.
        if (sectors[slot].size() >= 2) {
            page[slot == 0 ? 5 : 8] = static_cast<U8>(sectors[slot][0]);
            page[slot == 0 ? 6 : 9] = static_cast<U8>(sectors[slot][1]);
        }
        return;
    }
    // A sector: 04 00, n + 3, type, sector number, n bytes (1 to 64).
    if (pageLength + 4 != length || length <= ENC_SECTOR_HEAD || length > ENC_SECTOR_HEAD + ENC_SECTOR_SIZE
        || (data[4] == 4 ? 1 : 0) != transfer || (data[4] != 1 && data[4] != 4)) {
        refuse();
        return;
    }
    const U32 sector = getBE16(data + 5);
    if (nextSector == ~0u)
        firstSector[transfer] = sector;
    else if (sector != nextSector)
        disorder = true;
    nextSector = sector + 1;
    sectors[transfer].append(reinterpret_cast<const char*>(data) + ENC_SECTOR_HEAD, length - ENC_SECTOR_HEAD);
}

void FuzzEnclosure::takePiece(const SL_SCSI_PASSTHRU_T& packet, const U8* data, std::size_t length)
{
    const std::size_t pageLength = getBE16(data + 2);
    if (length == ENC_RESET_PAGE_SIZE && pageLength == 1 && data[4] == ENC_RESET_CODE) {
        ++resets;
        applyReset();
        return;
    }
    // A piece: 04 00, n + 5, type, offset, n bytes (1 to 256), sent padded
    // to whole words.
    if (kind != FIRST_EXTERNAL || pageLength + 4 != length || length <= ENC_PIECE_HEAD
        || length > ENC_PIECE_HEAD + ENC_PIECE_SIZE || packet.dataSize != ((length + 3) & ~std::size_t(3))
        || (data[4] != 1 && data[4] != 0x32)) {
        refuse();
        return;
    }
    std::string& into = pieces[data[4] == 1 ? 0 : 1];
    if (getBE32(data + 5) != into.size())
        disorder = true;
    into.append(reinterpret_cast<const char*>(data) + ENC_PIECE_HEAD, length - ENC_PIECE_HEAD);
}

void FuzzEnclosure::takeWriteBuffer(const SL_SCSI_PASSTHRU_T& packet)
{
    ++requests;
    const U32 offset = get24(packet.cdb + 3);
    const U32 length = get24(packet.cdb + 6);
    if (kind != SECOND_EXTERNAL || packet.cdbLength != SCSI_CDB10 || packet.cdb[1] != SCSI_WB_MODE_MICROCODE
        || length != packet.dataSize) {
        refuse();
        return;
    }
    if (packet.cdb[2] == QUARN_BUFFER_SECONDARY) {
        if (length != 0 && refuse())
            return;
        copied = true;
        page[ENC_PAGE_DOWNLOAD_STATE] = QUARN_COPY_DONE;
        return;
    }
    if (packet.cdb[2] != QUARN_BUFFER_PRIMARY) {
        refuse();
        return;
    }
    if (offset != primary.size())
        disorder = true;
    primary.append(reinterpret_cast<const char*>(slPassThruData(&packet)), length);
}

// A reset makes the second family's modules run what they took.
void FuzzEnclosure::applyReset()
{
    if (kind != SECOND_EXTERNAL || primary.size() < 20)
        return;
    std::memcpy(page + ENC_PAGE_EMM0_VERSION, primary.data() + 16, 4);
    if (copied)
        std::memcpy(page + ENC_PAGE_EMM1_VERSION, primary.data() + 16, 4);
}
