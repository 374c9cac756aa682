// Simulated enclosures and backplanes: their diagnostic pages, and the
// firmware transfers they take as String Out pages (SEND DIAGNOSTIC page 4).
//
// A device line chooses its module kind with `enclosure=`:
//   backplane  the server backplane and its extra drive bay: page 4 reports
//              both versions; the payload arrives in sectors between enter and
//              exit transfer mode
//   external   an external enclosure's modules: the whole image file arrives
//              in pieces by type byte and offset; the reset page restarts them
// Each kind is one table row below: its String Out handler, and optionally its
// own page 4 and TEST UNIT READY answers.
#include "SimEnclosures.h"

#include "EnclosureFirmware.h"

#include <cstring>
#include <map>
#include <sstream>

namespace sim {
namespace {

const Sense kParameterListInvalid{0x05, 0x26, 0x00};  // invalid field in parameter list
const Sense kSequenceError{0x05, 0x2C, 0x00};         // command sequence error
const Sense kResetOccurred{0x06, 0x29, 0x00};         // power on, reset or bus device reset
const Sense kBecomingReady{0x02, 0x04, 0x01};         // not ready, becoming ready

U32 deviceKey(const Device& d)
{
    return ((d.ctrl & kCtrlIdProper) << 16) ^ d.id;
}

// CRC-32/BZIP2 of the image payload, bit by bit.
U32 crc32Bzip2(const U8* data, std::size_t size)
{
    U32 crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<U32>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : (crc << 1);
    }
    return ~crc;
}

U32 be32(const U8* p)
{
    return (static_cast<U32>(p[0]) << 24) | (static_cast<U32>(p[1]) << 16) | (static_cast<U32>(p[2]) << 8) | p[3];
}

// ---------------------------------------------------------------------------
// Server backplane

// What a backplane holds while the library is loaded (transfers do not outlive
// a run).
struct BackplaneRun {
    bool transfer = false;      // in transfer mode
    U8 module = 0;              // module code of the enter request (2 or 5)
    bool started = false;       // a sector has arrived
    U32 nextSector = 0;
    std::vector<U8> head;       // the first payload bytes: the new version
    unsigned zeroReads = 0;     // page 4 reads still to answer with zeros
};

std::map<U32, BackplaneRun>& backplanes()
{
    static std::map<U32, BackplaneRun> runs;
    return runs;
}

// Two bytes (major, BCD minor) of a version key; zeros when absent.
std::vector<U8> versionBytes(const Device& d, const char* key)
{
    std::vector<U8> bytes = d.getBytes(key);
    bytes.resize(2, 0);
    return bytes;
}

std::vector<U8> backplanePage(const Device& d)
{
    std::vector<U8> page(16, 0);
    page[0] = STRING_OUT_PAGE;
    page[3] = static_cast<U8>(page.size() - 4);
    BackplaneRun& run = backplanes()[deviceKey(d)];
    if (run.zeroReads > 0) {
        // The module is still starting its new firmware.
        --run.zeroReads;
        return page;
    }
    std::vector<U8> bp = versionBytes(d, "bp");
    std::vector<U8> bay = versionBytes(d, "bay");
    page[5] = bp[0];
    page[6] = bp[1];
    page[8] = bay[0];
    page[9] = bay[1];
    return page;
}

void backplaneCheck(Call& call, const char* note)
{
    call.note = note;
    setCheckCondition(call, kParameterListInvalid);
}

// One String Out page to a backplane: enter, sector or exit, told apart by
// length and byte 4 (a 2-byte sector is as long as the enter page).
void backplaneStringOut(Call& call, Device& d, const U8* page, std::size_t length)
{
    BackplaneRun& run = backplanes()[deviceKey(d)];
    const U8 code = page[4];
    if (length == ENC_ENTER_PAGE_SIZE && (code == BP_MODULE_ENTER_BACKPLANE || code == BP_MODULE_ENTER_BAY)) {
        if (std::memcmp(page + 5, BP_TRANSFER_SIGNATURE, sizeof BP_TRANSFER_SIGNATURE) != 0)
            return backplaneCheck(call, "bad-signature");
        run.transfer = true;
        run.module = code;
        run.started = false;
        run.head.clear();
        call.note = "enter module=" + std::to_string(code);
        return;
    }
    if (length == ENC_EXIT_PAGE_SIZE) {
        const bool matches = run.transfer && ((code == BP_MODULE_EXIT_BACKPLANE && run.module == BP_MODULE_ENTER_BACKPLANE)
                                              || (code == BP_MODULE_EXIT_BAY && run.module == BP_MODULE_ENTER_BAY));
        if (!matches)
            return backplaneCheck(call, "exit-out-of-sequence");
        run.transfer = false;
        if (run.head.size() >= 2) {
            // Sim convention: the payload's first two bytes are the version it carries.
            d.setBytes(run.module == BP_MODULE_ENTER_BACKPLANE ? "bp" : "bay", {run.head[0], run.head[1]});
            run.zeroReads = static_cast<unsigned>(d.getNumber("zeroreads", 0));
            d.sense.push_back(kResetOccurred);
            g_state.dirty = true;
        }
        call.note = "exit module=" + std::to_string(code);
        return;
    }
    // A sector: 04 00, n + 3, type byte, sector number, n payload bytes.
    if (!run.transfer) {
        call.note = "sector-outside-transfer";
        return setCheckCondition(call, kSequenceError);
    }
    const U8 wantedType = run.module == BP_MODULE_ENTER_BACKPLANE ? 1 : 4;
    if (length < ENC_SECTOR_HEAD + 1 || length > ENC_SECTOR_HEAD + ENC_SECTOR_SIZE)
        return backplaneCheck(call, "bad-sector-length");
    if (code != wantedType)
        return backplaneCheck(call, "wrong-type");
    const U32 sector = (static_cast<U32>(page[5]) << 8) | page[6];
    if (run.started && sector != run.nextSector)
        return backplaneCheck(call, "sector-gap");
    run.started = true;
    run.nextSector = (sector + 1) & 0xFFFF;
    for (std::size_t i = ENC_SECTOR_HEAD; i < length && run.head.size() < 2; ++i)
        run.head.push_back(page[i]);
    call.note = "sector=" + std::to_string(sector) + " bytes=" + std::to_string(length - ENC_SECTOR_HEAD);
}

// ---------------------------------------------------------------------------
// External enclosure modules

struct ExternalRun {
    std::map<U8, std::vector<U8>> files;  // image received so far, by type byte
};

std::map<U32, ExternalRun>& externals()
{
    static std::map<U32, ExternalRun> runs;
    return runs;
}

void externalStringOut(Call& call, Device& d, const U8* page, std::size_t length)
{
    ExternalRun& run = externals()[deviceKey(d)];
    if (length == ENC_RESET_PAGE_SIZE && page[4] == ENC_RESET_CODE) {
        startResetPolls(d);
        run.files.clear();
        call.note = "reset";
        return;
    }
    // A piece: 04 00, n + 5, type byte, offset within the file, n file bytes.
    if (length < ENC_PIECE_HEAD + 1 || length > ENC_PIECE_HEAD + ENC_PIECE_SIZE) {
        call.note = "bad-piece-length";
        return setCheckCondition(call, kParameterListInvalid);
    }
    const U8 type = page[4];
    const U32 offset = be32(page + 5);
    std::vector<U8>& file = run.files[type];
    if (offset == 0)
        file.clear();
    if (offset != file.size()) {
        call.note = "piece-gap";
        return setCheckCondition(call, kParameterListInvalid);
    }
    file.insert(file.end(), page + ENC_PIECE_HEAD, page + length);
    std::ostringstream note;
    note << "piece type=" << unsigned(type) << " offset=" << offset << " bytes=" << (length - ENC_PIECE_HEAD);
    if (file.size() >= FWHDR_SIZE) {
        const U64 whole = static_cast<U64>(be32(file.data() + FWHDR_FIRMWARE_LENGTH)) + FWHDR_SIZE;
        if (file.size() > whole) {
            call.note = note.str() + " image-too-long";
            return setCheckCondition(call, kParameterListInvalid);
        }
        if (file.size() == whole) {
            const U32 crc = crc32Bzip2(file.data() + FWHDR_SIZE, file.size() - FWHDR_SIZE);
            if (crc != be32(file.data() + FWHDR_FIRMWARE_CHECKSUM)) {
                call.note = note.str() + " image-bad-crc";
                file.clear();
                return setCheckCondition(call, kParameterListInvalid);
            }
            const std::string revision(reinterpret_cast<const char*>(file.data()) + FWHDR_FIRMWARE_REVISION, 4);
            d.set("fw." + hexBytes(&type, 1), revision);
            note << " image-complete revision=" << revision;
            file.clear();
        }
    }
    call.note = note.str();
}

// ---------------------------------------------------------------------------
// The module reset of every kind that takes one

// TEST UNIT READY polls still to answer not ready, by device.
std::map<U32, unsigned>& resetPollsLeft()
{
    static std::map<U32, unsigned> left;
    return left;
}

bool restartingTestUnitReady(Call& call, Device& d, U32& rc)
{
    auto it = resetPollsLeft().find(deviceKey(d));
    if (it == resetPollsLeft().end() || it->second == 0)
        return false;
    --it->second;
    if (!expectDirection(call, SL_DIR_NONE)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    call.note = "restarting";
    setCheckCondition(call, kBecomingReady);
    rc = SL_SUCCESS;
    return true;
}

// ---------------------------------------------------------------------------
// The module kinds

const ModuleKind kModuleKinds[] = {
    {"backplane", backplaneStringOut, false, backplanePage},
    {"external", externalStringOut, true, nullptr},
};

// The kinds other files add (SimEnclosures.h).
std::vector<const ModuleKind*>& addedKinds()
{
    static std::vector<const ModuleKind*> kinds;
    return kinds;
}

const ModuleKind* moduleKind(const Device& d)
{
    const std::string name = d.get("enclosure");
    for (const ModuleKind& kind : kModuleKinds) {
        if (name == kind.name)
            return &kind;
    }
    for (const ModuleKind* kind : addedKinds()) {
        if (name == kind->name)
            return kind;
    }
    return nullptr;
}

bool sendDiagnostic(Call& call, Device& d, U32& rc)
{
    const ModuleKind* kind = moduleKind(d);
    if (kind == nullptr)
        return false;
    rc = SL_SUCCESS;
    if (!expectDirection(call, SL_DIR_WRITE)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    const U8* cdb = call.packet->cdb;
    const std::size_t length = cdbLength16(cdb);
    const std::size_t transfer = call.packet->dataSize;
    if (call.packet->cdbLength != 6 || cdb[1] != 0x10 || cdb[2] != 0 || cdb[5] != 0) {
        call.refuse("SEND DIAGNOSTIC without the page-format bit alone, or reserved bytes set");
        rc = SIM_ERR_REFUSED;
        return true;
    }
    const std::size_t wanted = kind->padded ? (length + 3) & ~std::size_t(3) : length;
    if (transfer != wanted) {
        call.refuse("SEND DIAGNOSTIC of " + std::to_string(length) + " bytes transfers " + std::to_string(transfer));
        rc = SIM_ERR_REFUSED;
        return true;
    }
    const U8* page = call.packetData;
    if (length < 5 || page[0] != STRING_OUT_PAGE || page[1] != 0
        || ((static_cast<std::size_t>(page[2]) << 8) | page[3]) + 4 != length) {
        call.note = "bad-page";
        setCheckCondition(call, kParameterListInvalid);
        return true;
    }
    kind->stringOut(call, d, page, length);
    return true;
}

// Page 4 of a kind that builds it; other pages and kinds fall through.
bool receiveBuiltPage(Call& call, Device& d, U32& rc)
{
    const ModuleKind* kind = moduleKind(d);
    const U8* cdb = call.packet->cdb;
    // A page the scenario gives whole (diagXX) wins over the built one.
    if (kind == nullptr || kind->page4 == nullptr || cdb[2] != STRING_OUT_PAGE || (cdb[1] & 0x01) == 0
        || d.diag.count(cdb[2]) != 0)
        return false;
    std::vector<U8> page = kind->page4(d);
    if (page.empty())
        return false;
    if (!expectDirection(call, SL_DIR_READ)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    rc = SL_SUCCESS;
    giveData(call, page, cdbLength16(cdb));
    return true;
}

// RECEIVE DIAGNOSTIC RESULTS of a page the scenario gives whole (diagXX).
bool receiveDiagnostic(Call& call, Device& d, U32& rc)
{
    const U8* cdb = call.packet->cdb;
    if (!expectDirection(call, SL_DIR_READ)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    rc = SL_SUCCESS;
    std::size_t allocation = cdbLength16(cdb);
    auto it = d.diag.find(cdb[2]);
    if ((cdb[1] & 0x01) == 0 || it == d.diag.end())
        setCheckCondition(call, kInvalidField);
    else
        giveData(call, it->second, allocation);
    return true;
}

ScsiRegistrar g_sendDiagnostic(0x1D, 900, sendDiagnostic);
ScsiRegistrar g_receiveBuiltPage(0x1C, 800, receiveBuiltPage);
// Any device with given pages; a kind that builds its pages registers before it.
ScsiRegistrar g_receiveDiagnostic(0x1C, 900, receiveDiagnostic);
ScsiRegistrar g_restartingTestUnitReady(0x00, 800, restartingTestUnitReady);

}  // namespace

ModuleKindRegistrar::ModuleKindRegistrar(const ModuleKind& kind)
{
    addedKinds().push_back(&kind);
}

void startResetPolls(const Device& d)
{
    resetPollsLeft()[deviceKey(d)] = static_cast<unsigned>(d.getNumber("resetpolls", 0));
}

U32 enclosureImageCrc(const U8* data, std::size_t size)
{
    return crc32Bzip2(data, size);
}

}  // namespace sim
