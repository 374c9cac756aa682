// Simulated SAS expanders (SCSI device types 15, 42 and 127): firmware and
// manufacturing pages arrive with WRITE BUFFER mode 2 in the buffers of the
// expander's board; REQUEST SENSE comes in the expander family's own packet.
#include "SimCore.h"

#include <sstream>

namespace sim {
namespace {

const U8 WRITE_BUFFER = 0x3B;
const Sense kParameterListInvalid{0x05, 0x26, 0x00};

bool isExpander(const Device& d)
{
    return d.type == 15 || d.type == 42 || d.type == 127;
}

// The board's buffer ids: the 6 Gb boards (product with "SAS2") take 0 and 1,
// the 3 Gb board 2 and 3; `fwbuffer` and `pagesbuffer` replace them.
void bufferIds(const Device& d, unsigned& firmware, unsigned& pages)
{
    const bool sixGb = d.product.find("SAS2") != std::string::npos;
    firmware = static_cast<unsigned>(d.getNumber("fwbuffer", sixGb ? 0 : 2));
    pages = static_cast<unsigned>(d.getNumber("pagesbuffer", sixGb ? 1 : 3));
}

// What arrived in this load, per device: whether a firmware buffer was written.
std::map<U32, bool>& firmwareWritten()
{
    static std::map<U32, bool> written;
    return written;
}

bool writeBuffer(Call& call, Device& d, U32& rc)
{
    if (!isExpander(d))
        return false;
    rc = SL_SUCCESS;
    const SL_SCSI_PASSTHRU_T* p = call.packet;
    const U8* cdb = p->cdb;
    if (p->cdbLength != 10 || !expectDirection(call, SL_DIR_WRITE)) {
        call.refuse("WRITE BUFFER needs a 10-byte CDB and direction 1");
        rc = SIM_ERR_REFUSED;
        return true;
    }
    const WriteBufferCdb wb = readWriteBuffer(cdb);
    if (wb.modeByte != 0x02 || wb.control != 0) {
        call.refuse("WRITE BUFFER mode " + std::to_string(wb.modeByte) + " (only mode 2, write data)");
        rc = SIM_ERR_REFUSED;
        return true;
    }
    const U32 offset = wb.offset;
    const U32 length = wb.length;
    if (length != p->dataSize) {
        call.refuse("WRITE BUFFER length field " + std::to_string(length) + " for " + std::to_string(p->dataSize)
                    + " data bytes");
        rc = SIM_ERR_REFUSED;
        return true;
    }
    unsigned firmware = 0, pages = 0;
    bufferIds(d, firmware, pages);
    const unsigned id = wb.bufferId;
    if (id != firmware && id != pages) {
        call.note = "not-a-buffer-of-this-board";
        setCheckCondition(call, kInvalidField);
        return true;
    }
    // Offset 0 starts the buffer afresh; after that every chunk must follow
    // the one before.
    const std::string key = "buf." + std::to_string(id);
    unsigned long long have = offset == 0 ? 0 : d.getNumber(key + ".bytes", 0);
    if (offset != have || length == 0) {
        call.note = "buffer-gap";
        setCheckCondition(call, kParameterListInvalid);
        return true;
    }
    // FNV-1a runs on over the whole buffer.
    U32 hash = offset == 0 ? 2166136261u : static_cast<U32>(d.getNumber(key + ".digest", 2166136261u));
    for (U32 i = 0; i < length; ++i) {
        hash ^= call.packetData[i];
        hash *= 16777619u;
    }
    d.setNumber(key + ".bytes", have + length);
    d.set(key + ".digest", hexWord(hash, 8));
    std::ostringstream note;
    note << "buffer=" << id << " offset=" << offset << " bytes=" << length;

    const U32 self = ((d.ctrl & kCtrlIdProper) << 16) ^ d.id;
    if (id == firmware) {
        firmwareWritten()[self] = true;
    } else if (firmwareWritten()[self] && d.hasKey("newrev")) {
        // Firmware, then its pages: the new firmware's revision is what the
        // expander reports from the next load on.
        d.revision = d.get("newrev");
        d.erase("newrev");
        g_state.dirty = true;
        note << " revision=" << d.revision;
    }
    call.note = note.str();
    return true;
}

// The expander family sends REQUEST SENSE in a packet of its own, direction 3.
bool requestSense(Call& call, Device& d, U32& rc)
{
    if (!isExpander(d))
        return false;
    if (!expectDirection(call, SL_DIR_BOTH)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    giveSense(call, d);
    rc = SL_SUCCESS;
    return true;
}

ScsiRegistrar g_writeBuffer(WRITE_BUFFER, 500, writeBuffer);
ScsiRegistrar g_requestSense(0x03, 500, requestSense);

}  // namespace
}  // namespace sim
