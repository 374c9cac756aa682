// Simulated external enclosures with two expander modules (EMM-0, EMM-1): a
// device line with enclosure=emm, product JX70xx/JX71xx or JX72xx, and the
// keys emm0= and emm1= (four-character versions; empty: no module in that
// slot). A row of the enclosure module kinds (SimEnclosures.h), which checks
// the String Out command and page header before this file sees the page.
//
// - Page 4 (RECEIVE DIAGNOSTIC RESULTS) is built from them: byte 4 the
//   download state, bytes 16-19 and 20-23 the versions. A diag04 key given
//   whole wins; a line with neither leaves page 4 unanswered.
// - JX70/71xx take the image as String Out pieces of 256 bytes (type byte 1:
//   the first present module, 0x32: the second), reassemble it, and check its
//   length and CRC-32 at the module reset, which adopts its version.
// - JX72xx take it by WRITE BUFFER mode 4: buffer 0x02 in fragments from
//   offset 0 to the answering module (EMM-0, or a lone EMM-1), which adopts
//   the version at bytes 16-19 at the next reset; buffer 0xF2 (no data) has
//   it copied to the peer: byte 4 reads busy for copypolls reads (or for ever
//   with copypolls=never), then 7, and the next reset gives the peer the
//   version once a page 4 answer has shown the 7.
// - The module reset starts the resetpolls (SimEnclosures.h), as for every
//   enclosure that takes one.
// Flashed versions are written back to the state file.
#include "SimEnclosures.h"

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace sim {
namespace {

const U8 OP_WRITE_BUFFER = 0x3B;

const std::size_t kPageSize = 128;
const U8 kCopyBusy = 1;
const U8 kCopyDone = 7;
const U8 kTypeFirst = 0x01;
const U8 kTypeSecond = 0x32;
const std::size_t kPieceHead = 9;
const std::size_t kPieceMax = 256;
const std::size_t kFragmentMax = 0x4000;
const std::size_t kHeaderSize = 28;

const Sense kNotThisKind{0x05, 0x20, 0x00};   // invalid command operation code
const Sense kBadParameter{0x05, 0x26, 0x00};  // invalid field in the parameter list

enum class Kind { None, Pieces, WriteBuffer };

const char* const kKindName = "emm";

Kind kindOf(const Device& d)
{
    if (d.type != 13 || d.get("enclosure") != kKindName)
        return Kind::None;
    if (d.product.find("JX72") != std::string::npos)
        return Kind::WriteBuffer;
    if (d.product.find("JX70") != std::string::npos || d.product.find("JX71") != std::string::npos)
        return Kind::Pieces;
    return Kind::None;
}

std::string slotKey(int slot)
{
    return slot == 0 ? "emm0" : "emm1";
}

// A module sits in the slot when its version text is not empty; a first
// generation module that reports "0.00" or "NONE" does not answer either.
bool present(const Device& d, Kind kind, int slot)
{
    std::string v = d.get(slotKey(slot));
    if (v.empty())
        return false;
    return kind == Kind::WriteBuffer || (v != "0.00" && v != "NONE");
}

// What one enclosure holds within a load.
struct Modules {
    // The image gathered for each slot: all of it for the pieces, whose CRC
    // is checked; of a WRITE BUFFER image only its head, which holds the
    // version, and its length.
    std::vector<U8> received[2];
    std::size_t receivedSize[2] = {0, 0};
    bool pending[2] = {false, false};
    int answering = 0;             // the slot that takes WRITE BUFFER data
    U8 downloadState = 0;
    bool copying = false;
    long pollsLeft = 0;            // -1: the copy never ends
    bool copySeenDone = false;     // a page 4 answer has reported the copy done
};

std::map<unsigned long long, Modules>& enclosures()
{
    static std::map<unsigned long long, Modules> all;
    return all;
}

Modules& modulesOf(const Device& d)
{
    return enclosures()[(static_cast<unsigned long long>(d.ctrl) << 16) | d.id];
}

std::vector<U8> buildPage(const Device& d, const Modules& m)
{
    std::vector<U8> page(kPageSize, 0);
    page[0] = 0x04;
    page[2] = 0;
    page[3] = static_cast<U8>(kPageSize - 4);
    page[4] = m.downloadState;
    putText(page, 16, 4, d.get("emm0").substr(0, 4), '\0');
    putText(page, 20, 4, d.get("emm1").substr(0, 4), '\0');
    return page;
}

void addNote(Call& call, const std::string& text)
{
    call.note += call.note.empty() ? text : " " + text;
}

U32 be32(const std::vector<U8>& b, std::size_t at)
{
    return (static_cast<U32>(b[at]) << 24) | (static_cast<U32>(b[at + 1]) << 16) | (static_cast<U32>(b[at + 2]) << 8)
        | b[at + 3];
}

// The version an image offers its module, or why the module refuses it.
bool imageVersion(Kind kind, const std::vector<U8>& image, std::size_t size, std::string& version, std::string& why)
{
    std::size_t at = kind == Kind::Pieces ? 12 : 16;
    if (kind == Kind::Pieces) {
        if (image.size() < kHeaderSize || be32(image, 16) + static_cast<unsigned long long>(kHeaderSize) != image.size()) {
            why = "length";
            return false;
        }
        if (enclosureImageCrc(image.data() + kHeaderSize, image.size() - kHeaderSize) != be32(image, 20)) {
            why = "crc";
            return false;
        }
    } else if (size < at + 4 || image.size() < at + 4) {
        why = "length";
        return false;
    }
    version.assign(reinterpret_cast<const char*>(image.data() + at), 4);
    std::size_t nul = version.find('\0');
    if (nul != std::string::npos)
        version.erase(nul);
    return true;
}

// The module reset: every module adopts the image it holds in full; a copy
// that finished gives the peer the answering module's version.
void reset(Call& call, Device& d, Kind kind)
{
    Modules& m = modulesOf(d);
    addNote(call, "reset");
    startResetPolls(d);
    for (int slot = 0; slot < 2; ++slot) {
        if (!m.pending[slot])
            continue;
        std::string version, why;
        if (imageVersion(kind, m.received[slot], m.receivedSize[slot], version, why)) {
            d.set(slotKey(slot), version);
            addNote(call, "flashed=" + slotKey(slot) + ":" + version);
        } else {
            addNote(call, "rejected=" + slotKey(slot) + ":" + why);
        }
        m.received[slot].clear();
        m.receivedSize[slot] = 0;
        m.pending[slot] = false;
    }
    if (m.copying && m.copySeenDone) {
        int peer = 1 - m.answering;
        d.set(slotKey(peer), d.get(slotKey(m.answering)));
        addNote(call, "copied=" + slotKey(peer) + ":" + d.get(slotKey(peer)));
    }
    m.copying = false;
    m.copySeenDone = false;
    m.downloadState = 0;
}

// Page 4 as the modules report it; a copy in progress reads busy for its
// polls, then done. Only a page the modules answered counts: a read that a
// fault rule answers never gets here, so it neither uses up a busy poll nor
// lets the copy be seen to finish.
std::vector<U8> page4(const Device& d)
{
    // A line with neither module version has no page to build.
    if (!d.hasKey("emm0") && !d.hasKey("emm1"))
        return {};
    Modules& m = modulesOf(d);
    std::vector<U8> page = buildPage(d, m);
    if (m.copying && m.downloadState == kCopyDone)
        m.copySeenDone = true;
    if (m.copying && m.pollsLeft > 0 && --m.pollsLeft == 0)
        m.downloadState = kCopyDone;
    return page;
}

// One expander-module piece: the slot it is for by its type byte, then the
// bytes at their offset, which must follow on from what came before.
void piece(Call& call, Device& d, const U8* data, std::size_t paramLength)
{
    if (paramLength < kPieceHead + 1 || paramLength > kPieceHead + kPieceMax) {
        addNote(call, "bad-piece-length");
        setCheckCondition(call, kBadParameter);
        return;
    }
    const std::size_t n = paramLength - kPieceHead;
    const U8 type = data[4];
    const U32 offset = (static_cast<U32>(data[5]) << 24) | (static_cast<U32>(data[6]) << 16)
        | (static_cast<U32>(data[7]) << 8) | data[8];
    int first = present(d, Kind::Pieces, 0) ? 0 : (present(d, Kind::Pieces, 1) ? 1 : -1);
    int second = first == 0 && present(d, Kind::Pieces, 1) ? 1 : -1;
    int slot = type == kTypeFirst ? first : (type == kTypeSecond ? second : -1);
    if (slot < 0) {
        addNote(call, "no-module-for-type");
        setCheckCondition(call, kBadParameter);
        return;
    }
    Modules& m = modulesOf(d);
    if (offset == 0) {
        m.received[slot].clear();
        m.pending[slot] = true;
    }
    if (!m.pending[slot] || offset != m.received[slot].size()) {
        addNote(call, "piece-gap");
        setCheckCondition(call, kBadParameter);
        return;
    }
    m.received[slot].insert(m.received[slot].end(), data + kPieceHead, data + kPieceHead + n);
    m.receivedSize[slot] = m.received[slot].size();
    addNote(call, "piece=" + slotKey(slot) + " type=" + hexWord(type, 2));
}

// A String Out page the core has checked: the module reset, or a piece.
void stringOut(Call& call, Device& d, const U8* data, std::size_t paramLength)
{
    Kind kind = kindOf(d);
    if (paramLength == 5 && data[4] == 2) {
        reset(call, d, kind);
        return;
    }
    if (kind != Kind::Pieces) {
        addNote(call, "pieces-refused");
        setCheckCondition(call, kBadParameter);
        return;
    }
    piece(call, d, data, paramLength);
}

bool writeBuffer(Call& call, Device& d, U32& rc)
{
    Kind kind = kindOf(d);
    if (kind == Kind::None)
        return false;
    rc = SL_SUCCESS;
    if (kind != Kind::WriteBuffer) {
        addNote(call, "write-buffer-refused");
        setCheckCondition(call, kNotThisKind);
        return true;
    }
    const SL_SCSI_PASSTHRU_T* p = call.packet;
    const WriteBufferCdb wb = readWriteBuffer(p->cdb);
    const U32 offset = wb.offset;
    const U32 length = wb.length;
    std::string why;
    if (p->cdbLength != 10)
        why = "CDB length " + std::to_string(p->cdbLength);
    else if (p->dir != SL_DIR_WRITE)
        why = "direction " + std::to_string(p->dir);
    else if (wb.mode != 0x04 || (wb.modeByte & 0xE0) != 0)
        why = "mode byte " + hexWord(wb.modeByte, 2);
    else if (wb.control != 0)
        why = "control byte " + hexWord(wb.control, 2);
    else if (wb.bufferId != 0x02 && wb.bufferId != 0xF2)
        why = "buffer id " + hexWord(wb.bufferId, 2);
    else if (length != p->dataSize)
        why = "parameter list length " + std::to_string(length) + " for " + std::to_string(p->dataSize) + " data bytes";
    else if (length > kFragmentMax)
        why = "fragment of " + std::to_string(length) + " bytes";
    if (!why.empty()) {
        call.refuse("WRITE BUFFER: " + why);
        rc = SIM_ERR_REFUSED;
        return true;
    }

    Modules& m = modulesOf(d);
    const bool emm0 = present(d, kind, 0);
    const bool emm1 = present(d, kind, 1);
    if (wb.bufferId == 0xF2) {
        if (offset != 0 || length != 0 || !emm0 || !emm1) {
            addNote(call, "copy-refused");
            setCheckCondition(call, kBadParameter);
            return true;
        }
        long polls = d.get("copypolls") == "never" ? -1 : static_cast<long>(d.getNumber("copypolls", 2));
        m.copying = true;
        m.copySeenDone = false;
        m.answering = 0;
        m.pollsLeft = polls;
        m.downloadState = polls == 0 ? kCopyDone : kCopyBusy;
        addNote(call, "copy");
        return true;
    }
    int slot = emm0 ? 0 : (emm1 ? 1 : -1);
    if (slot < 0) {
        setCheckCondition(call, kBadParameter);
        return true;
    }
    if (offset == 0) {
        m.received[slot].clear();
        m.receivedSize[slot] = 0;
        m.pending[slot] = true;
        m.answering = slot;
    }
    if (!m.pending[slot] || offset != m.receivedSize[slot]) {
        call.refuse("WRITE BUFFER: fragment at offset " + std::to_string(offset) + " after "
                    + std::to_string(m.receivedSize[slot]) + " bytes");
        rc = SIM_ERR_REFUSED;
        return true;
    }
    const std::size_t head = m.received[slot].size() < kHeaderSize ? std::min<std::size_t>(kHeaderSize - m.received[slot].size(), length) : 0;
    m.received[slot].insert(m.received[slot].end(), call.packetData, call.packetData + head);
    m.receivedSize[slot] += length;
    return true;
}

const ModuleKind kEmmKind = {kKindName, stringOut, true, page4};
ModuleKindRegistrar g_emmKind(kEmmKind);
// Before the expanders' WRITE BUFFER, which declines enclosures too.
ScsiRegistrar g_writeBuffer(OP_WRITE_BUFFER, 400, writeBuffer);

}  // namespace
}  // namespace sim
