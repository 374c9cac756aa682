// Simulated disks and the logical drives built on them: the device
// information and progress of a disk, the vendor VPD page 0xDC of a SAS disk,
// the ATA log 0x99 of a SATA disk behind a SCSI-to-ATA translation layer, the
// microcode download by WRITE BUFFER, and the logical drives' list,
// information and progress. See sim/README.md for the keys.
#include "SimCore.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace sim {
namespace {

const U8 kVendorPage = 0xDC;
const std::size_t kVendorPageSize = 288;
const std::size_t kAtaLogSize = 512;
const U32 SIM_ERR_NO_LD = 0x800D;          // no logical drive of that target id

// The simulator's own microcode header at the start of the microcode: its
// bytes 0-7 and 9-12 are bytes the disk image header does not interpret, so
// an image sent whole can carry it as well as a stripped one.
const char kMicrocodeSignature[4] = {'S', 'D', 'F', 'W'};
const std::size_t kMicrocodeHeaderSize = 16;

// Sense key 05h with additional code 26h: the command block was accepted but its data was not. The
// call itself still returns SL_SUCCESS, as the error travels in the sense.
const Sense kInvalidFieldInParameters{0x05, 0x26, 0x00};

bool isDisk(const Device& d)
{
    return d.type == 0 && (d.intf == MR_PD_INTF_SAS || d.intf == MR_PD_INTF_SATA);
}

// ---------------------------------------------------------------------------
// Identity pages built from short keys

// Page 0xDC: whole (vpdDC) or made from compid (bytes 84-91) and segmented
// (byte 286, bit 2).
bool builtVendorPage(const Device& d)
{
    // A page 0xDC given whole in d.vpd wins: this is then false, and diskInquiry leaves the
    // inquiry alone.
    return d.intf == MR_PD_INTF_SAS && d.vpd.count(kVendorPage) == 0 && d.hasKey("compid");
}

std::vector<U8> vendorPage(const Device& d)
{
    // The length field in bytes 2-3 is big-endian and leaves out the four header bytes: 288 - 4 =
    // 284 = 0x011C, so byte 2 is 0x01 and byte 3 is 0x1C.
    std::vector<U8> page(kVendorPageSize, 0);
    page[1] = kVendorPage;
    page[2] = static_cast<U8>((kVendorPageSize - 4) >> 8);
    page[3] = static_cast<U8>(kVendorPageSize - 4);
    putText(page, 84, 8, d.get("compid"), ' ');
    if (d.getNumber("segmented", 0) != 0)
        page[286] |= 0x04;
    return page;
}

bool diskInquiry(Call& call, Device& d, U32& rc)
{
    const U8* cdb = call.packet->cdb;
    if (!isDisk(d) || !builtVendorPage(d) || (cdb[1] & 0x01) == 0)
        return false;
    if (!expectDirection(call, SL_DIR_READ)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    rc = SL_SUCCESS;
    std::size_t allocation = cdbLength16(cdb);
    if (cdb[2] == 0x00) {
        std::vector<U8> list = {d.type, 0x00, 0x00, 0x00, 0x00};
        for (const auto& kv : d.vpd)
            if (kv.first != 0x00)
                list.push_back(kv.first);
        list.push_back(kVendorPage);
        std::sort(list.begin() + 4, list.end());
        list[3] = static_cast<U8>(list.size() - 4);
        giveData(call, list, allocation);
        return true;
    }
    if (cdb[2] == kVendorPage) {
        giveData(call, vendorPage(d), allocation);
        return true;
    }
    return false;
}

// ATA log 0x99 page 0: whole (ata99) or made from compid (bytes 4-9) and
// segmented (byte 11, bit 2).
std::vector<U8> ataLog99(const Device& d)
{
    // A short ata99 is filled up with zeros and a long one cut, so the result is 512 bytes in
    // either case. When ata99 is present, compid and segmented have no effect.
    std::vector<U8> page = d.getBytes("ata99");
    page.resize(kAtaLogSize, 0);
    if (!d.hasKey("ata99")) {
        putText(page, 4, 6, d.get("compid"), ' ');
        if (d.getNumber("segmented", 0) != 0)
            page[11] |= 0x04;
    }
    return page;
}

// ATA PASS-THROUGH (16), as a SCSI-to-ATA translation layer takes it: a SATA
// disk only (a SAS disk does not know the operation code), READ LOG EXT by
// PIO data-in with the length in the sector count, in 512-byte blocks.
bool ataPassThrough16(Call& call, Device& d, U32& rc)
{
    // Two kinds of failure follow. A request whose shape does not fit its packet is refused with
    // SIM_ERR_REFUSED, while one the disk would turn down returns SL_SUCCESS with a check
    // condition, so rc is set to success up front.
    if (!isDisk(d) || d.intf != MR_PD_INTF_SATA)
        return false;
    const U8* cdb = call.packet->cdb;
    rc = SL_SUCCESS;
    if (call.packet->cdbLength != 16) {
        call.refuse("ATA PASS-THROUGH (16) with a CDB of " + std::to_string(call.packet->cdbLength) + " bytes");
        rc = SIM_ERR_REFUSED;
        return true;
    }
    // A command that passes has 0x09 in byte 1 (protocol 4, extend set) and 0x0E in byte 2 (to
    // host, in blocks, length in the sector count). The log page number is split: its high byte is
    // in byte 9 and its low byte in byte 10.
    const unsigned protocol = (cdb[1] >> 1) & 0xF;
    const bool extend = (cdb[1] & 0x01) != 0;
    const bool toHost = (cdb[2] & 0x08) != 0;
    const bool blocks = (cdb[2] & 0x04) != 0;
    const unsigned lengthIn = cdb[2] & 0x03;
    const unsigned sectors = (unsigned(cdb[5]) << 8) | cdb[6];
    const unsigned logAddress = cdb[8];
    const unsigned page = (unsigned(cdb[9]) << 8) | cdb[10];
    if (cdb[14] != 0x2F || protocol != 4 || !extend || !toHost || !blocks || lengthIn != 2 || (cdb[2] & 0xF0) != 0
        || (cdb[1] & 0xE0) != 0 || cdb[3] != 0 || cdb[4] != 0 || sectors == 0) {
        call.note = "ata-cdb-refused";
        setCheckCondition(call, kInvalidField);
        return true;
    }
    if (!expectDirection(call, SL_DIR_READ)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    // Sizes are compared before the log address, so a two-block read needs 1024 data bytes to get
    // as far as the abort below; with 512 it is refused here.
    if (call.packet->dataSize != sectors * kAtaLogSize) {
        call.refuse("ATA PASS-THROUGH of " + std::to_string(sectors) + " blocks with " +
                    std::to_string(call.packet->dataSize) + " data bytes");
        rc = SIM_ERR_REFUSED;
        return true;
    }
    if (logAddress != 0x99 || page != 0 || sectors != 1) {
        call.note = "ata-log-not-kept";
        setCheckCondition(call, Sense{0x0B, 0x00, 0x00});   // the disk aborts the command
        return true;
    }
    giveData(call, ataLog99(d), kAtaLogSize);
    return true;
}

// ---------------------------------------------------------------------------
// Microcode download

// The segments of a mode 7 download, per disk, for the library's load.
std::map<std::pair<U32, U16>, std::vector<U8>>& downloads()
{
    // Created on first use and kept between calls, since each segment arrives in a call of its
    // own. The key pairs controller and device id, so downloads to different disks do not mix.
    static std::map<std::pair<U32, U16>, std::vector<U8>> buffers;
    return buffers;
}

U32 getLE32(const U8* p)
{
    // Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
    // into the sign bit of an int. Bytes 00 10 00 00 give 0x1000 = 4096.
    return U32(p[0]) | U32(p[1]) << 8 | U32(p[2]) << 16 | U32(p[3]) << 24;
}

// The microcode's total length, or 0 when the header is not the simulator's.
U32 microcodeLength(const std::vector<U8>& code)
{
    // A nonzero result guarantees that the full 16-byte header is present, which activate relies
    // on when it reads bytes 9-12. A stated total below 16 counts as no header at all.
    if (code.size() < kMicrocodeHeaderSize || std::memcmp(code.data(), kMicrocodeSignature, 4) != 0)
        return 0;
    U32 total = getLE32(code.data() + 4);
    return total < kMicrocodeHeaderSize ? 0 : total;
}

void setRevision(Device& d, const std::string& revision)
{
    d.revision = revision;
    // The standard inquiry data holds the revision in bytes 32-35, hence the minimum of 36. The
    // copy writes as many bytes as the string has, so callers must pass four characters at most.
    if (d.inquiry.size() >= 36)
        std::copy(revision.begin(), revision.end(), d.inquiry.begin() + 32);
    g_state.dirty = true;
}

// The whole microcode is there: the disk takes it and runs the new revision.
void activate(Call& call, Device& d, const std::vector<U8>& code)
{
    std::string revision(reinterpret_cast<const char*>(code.data()) + 9, 4);
    call.note = "microcode-activated revision=" + revision;
    setRevision(d, revision);
}

void rejectMicrocode(Call& call, const std::string& why)
{
    call.note = "microcode-rejected " + why;
    setCheckCondition(call, kInvalidFieldInParameters);
}

// The packet as a disk takes WRITE BUFFER at all: a 10-byte CDB, data to the
// device, buffer id 0, no reserved bits, the length field the data size.
bool writeBufferAccepted(Call& call)
{
    const U8* cdb = call.packet->cdb;
    if (call.packet->cdbLength != 10) {
        call.refuse("WRITE BUFFER with a CDB of " + std::to_string(call.packet->cdbLength) + " bytes");
        return false;
    }
    const WriteBufferCdb wb = readWriteBuffer(cdb);
    if (!expectDirection(call, SL_DIR_WRITE))
        return false;
    if (wb.bufferId != 0 || (wb.modeByte & 0xE0) != 0 || wb.control != 0) {
        call.refuse("WRITE BUFFER with buffer id " + std::to_string(wb.bufferId) + " or reserved bits set");
        return false;
    }
    if (wb.length != call.packet->dataSize) {
        call.refuse("WRITE BUFFER parameter list length " + std::to_string(wb.length) + " for " +
                    std::to_string(call.packet->dataSize) + " data bytes");
        return false;
    }
    return true;
}

// Mode 5: the whole microcode in one command, from offset 0.
void downloadWhole(Call& call, Device& d, U32 offset, U32 length, std::vector<U8>& pending)
{
    pending.clear();
    if (offset != 0) {
        call.note = "mode5-offset-not-0";
        setCheckCondition(call, kInvalidField);
        return;
    }
    std::vector<U8> code(call.packetData, call.packetData + length);
    U32 total = microcodeLength(code);
    if (total == 0)
        rejectMicrocode(call, "unknown-microcode");
    else if (total != length)
        rejectMicrocode(call, "length " + std::to_string(length) + " of " + std::to_string(total));
    else
        activate(call, d, code);
}

// Mode 7: segments in order from offset 0 (which starts afresh); the
// microcode is taken at its last byte.
void downloadSegment(Call& call, Device& d, U32 offset, U32 length, std::vector<U8>& pending)
{
    if (d.getNumber("mode7", 1) == 0) {
        pending.clear();
        call.note = "mode7-not-supported";
        setCheckCondition(call, kInvalidField);
        return;
    }
    if (offset == 0)
        pending.clear();
    if (offset != pending.size()) {
        call.note = "segment-gap expected=" + std::to_string(pending.size());
        pending.clear();
        setCheckCondition(call, kInvalidField);
        return;
    }
    pending.insert(pending.end(), call.packetData, call.packetData + length);
    if (pending.size() < kMicrocodeHeaderSize) {
        call.note = "segment offset=" + std::to_string(offset);
        return;
    }
    U32 total = microcodeLength(pending);
    if (total == 0 || pending.size() > total) {
        rejectMicrocode(call, total == 0 ? "unknown-microcode" : "past-the-end");
        pending.clear();
        return;
    }
    if (pending.size() == total) {
        activate(call, d, pending);
        pending.clear();
        return;
    }
    call.note = "segment offset=" + std::to_string(offset);
}

bool writeBuffer(Call& call, Device& d, U32& rc)
{
    if (!isDisk(d))
        return false;
    if (!writeBufferAccepted(call)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    rc = SL_SUCCESS;
    const WriteBufferCdb wb = readWriteBuffer(call.packet->cdb);
    const U8 mode = wb.mode;
    const U32 offset = wb.offset;
    const U32 length = wb.length;
    const std::pair<U32, U16> key(d.ctrl & kCtrlIdProper, d.id);
    std::vector<U8>& pending = downloads()[key];
    if (mode == 0x05) {
        downloadWhole(call, d, offset, length, pending);
    } else if (mode == 0x07) {
        downloadSegment(call, d, offset, length, pending);
    } else {
        pending.clear();
        call.note = "write-buffer-mode-not-supported";
        setCheckCondition(call, kInvalidField);
    }
    return true;
}

const int kDiskPriority = 100;
ScsiRegistrar g_diskInquiry(0x12, kDiskPriority, diskInquiry);
ScsiRegistrar g_ataPassThrough(0x85, kDiskPriority, ataPassThrough16);
ScsiRegistrar g_writeBuffer(0x3B, kDiskPriority, writeBuffer);

// ---------------------------------------------------------------------------
// Library commands of disks and logical drives

U32 getPdInfo(Call& call)
{
    if (callController(call) == nullptr)
        return SL_ERR_INVALID_CTRL;
    Device* d = findDevice(g_state.server, call.block->ctrlId, call.block->pdRef.deviceId);
    if (d == nullptr)
        return SIM_ERR_NO_DEVICE;
    MR_PD_INFO* info = answerRecord<MR_PD_INFO>(call);
    info->ref.deviceId = d->id;
    info->ref.seqNum = d->seq;
    std::vector<U8> inquiry = standardInquiry(*d);
    std::memcpy(info->inquiryData, inquiry.data(), MR_PD_INQUIRY_SIZE);
    info->deviceSpeed = d->speed;
    info->state = static_cast<U16>(d->intf << 12);
    info->security = d->locked ? MR_PD_SECURITY_LOCKED : 0;
    return SL_SUCCESS;
}

// Only a RAID controller's library keeps progress of disks and logical drives.
bool raidOnly(Call& call)
{
    if (SIM_LIB_INDEX == 0)
        return true;
    return call.refuse("not a command of the SAS adapters' libraries");
}

U32 getPdProgress(Call& call)
{
    if (!raidOnly(call))
        return SIM_ERR_REFUSED;
    if (callController(call) == nullptr)
        return SL_ERR_INVALID_CTRL;
    Device* d = findDevice(g_state.server, call.block->ctrlId, call.block->pdRef.deviceId);
    if (d == nullptr)
        return SIM_ERR_NO_DEVICE;
    MR_PD_PROGRESS* progress = answerRecord<MR_PD_PROGRESS>(call);
    if (d->getNumber("copyback", 0) != 0)
        progress->active |= MR_PD_PROGRESS_COPYBACK;
    return SL_SUCCESS;
}

// The logical drives of the call's controller.
std::vector<Object*> logicalDrives(U32 ctrlId)
{
    // Both ids are masked with kCtrlIdProper, so bits outside it do not affect the match. A drive
    // without a ctrl key belongs to controller 0. The pointers refer to the simulator's own
    // objects and are not the caller's to free.
    std::vector<Object*> result;
    for (Object* o : findObjects(g_state.server, "ld"))
        if ((o->getNumber("ctrl", 0) & kCtrlIdProper) == (ctrlId & kCtrlIdProper))
            result.push_back(o);
    return result;
}

bool hasMember(const Object& ld, U16 deviceId)
{
    std::istringstream in(ld.get("pds"));
    std::string item;
    // Base 0 accepts decimal and 0x forms, so "0x10,9" names devices 16 and 9. Empty items are
    // skipped because strtoul turns them into 0, and "4,,5" would then claim device 0.
    while (std::getline(in, item, ','))
        if (!item.empty() && std::strtoul(item.c_str(), nullptr, 0) == deviceId)
            return true;
    return false;
}

Object* findLogicalDrive(U32 ctrlId, U8 targetId)
{
    // If two drives of a controller share a target id, the first one found answers.
    for (Object* o : logicalDrives(ctrlId))
        if (o->getNumber("target", 0) == targetId)
            return o;
    return nullptr;
}

U32 getLdOfPd(Call& call)
{
    if (callController(call) == nullptr)
        return SL_ERR_INVALID_CTRL;
    if (findDevice(g_state.server, call.block->ctrlId, call.block->pdRef.deviceId) == nullptr)
        return SIM_ERR_NO_DEVICE;
    SL_LD_OF_PD_T* list = answerRecord<SL_LD_OF_PD_T>(call);
    for (Object* ld : logicalDrives(call.block->ctrlId))
        if (hasMember(*ld, call.block->pdRef.deviceId) && list->count < SL_MAX_LD)
            list->targetId[list->count++] = static_cast<U8>(ld->getNumber("target", 0));
    return list->count == 0 ? SL_ERR_PD_NOT_IN_LD : SL_SUCCESS;
}

U32 getLdList(Call& call)
{
    if (callController(call) == nullptr)
        return SL_ERR_INVALID_CTRL;
    MR_LD_LIST* list = answerRecord<MR_LD_LIST>(call);
    for (Object* ld : logicalDrives(call.block->ctrlId)) {
        if (list->ldCount >= SL_MAX_LD)
            break;
        MR_LD_LIST_ENTRY& entry = list->ldList[list->ldCount++];
        entry.ref.targetId = static_cast<U8>(ld->getNumber("target", 0));
        entry.state = static_cast<U8>(ld->getNumber("state", 3));
    }
    return SL_SUCCESS;
}

// Shared by getLdInfo and getLdProgress, so both report the same activity for a drive.
U32 ldProgressWord(const Object& ld)
{
    U32 active = 0;
    if (ld.getNumber("cc", 0) != 0)
        active |= MR_LD_PROGRESS_CC;
    if (ld.getNumber("bgi", 0) != 0)
        active |= MR_LD_PROGRESS_BGI;
    if (ld.getNumber("recon", 0) != 0)
        active |= MR_LD_PROGRESS_RECON;
    return active;
}

U32 getLdInfo(Call& call)
{
    if (callController(call) == nullptr)
        return SL_ERR_INVALID_CTRL;
    Object* ld = findLogicalDrive(call.block->ctrlId, call.block->ldRef.targetId);
    if (ld == nullptr)
        return SIM_ERR_NO_LD;
    MR_LD_INFO* info = answerRecord<MR_LD_INFO>(call);
    info->progInfo.active = ldProgressWord(*ld);
    info->reconstructActive = static_cast<U8>(ld->getNumber("reconstruct", 0) != 0);
    return SL_SUCCESS;
}

U32 getLdProgress(Call& call)
{
    if (!raidOnly(call))
        return SIM_ERR_REFUSED;
    if (callController(call) == nullptr)
        return SL_ERR_INVALID_CTRL;
    Object* ld = findLogicalDrive(call.block->ctrlId, call.block->ldRef.targetId);
    if (ld == nullptr)
        return SIM_ERR_NO_LD;
    MR_LD_PROGRESS* progress = answerRecord<MR_LD_PROGRESS>(call);
    progress->active = ldProgressWord(*ld);
    return SL_SUCCESS;
}

// The name must match the one logicalDrives passes to findObjects.
ObjectKindRegistrar g_logicalDrives("ld");

// In each row the size must be that of the structure the handler clears and fills, and the RefUse
// value must fit the reference it reads: pdRef.deviceId for PdDevice, ldRef.targetId for LdTarget.
const CommandRow kDiskCommands[] = {
    {SL_CMD_TYPE_PD, SL_GET_PD_INFO, "SL_GET_PD_INFO", sizeof(MR_PD_INFO), RefUse::PdDevice, getPdInfo},
    {SL_CMD_TYPE_PD, SL_GET_PD_PROGRESS, "SL_GET_PD_PROGRESS", sizeof(MR_PD_PROGRESS), RefUse::PdDevice, getPdProgress},
    {SL_CMD_TYPE_PD, SL_GET_LD_OF_PD, "SL_GET_LD_OF_PD", sizeof(SL_LD_OF_PD_T), RefUse::PdDevice, getLdOfPd},
    {SL_CMD_TYPE_CTRL, SL_GET_LD_LIST, "SL_GET_LD_LIST", sizeof(MR_LD_LIST), RefUse::None, getLdList},
    {SL_CMD_TYPE_LD, SL_GET_LD_INFO, "SL_GET_LD_INFO", sizeof(MR_LD_INFO), RefUse::LdTarget, getLdInfo},
    {SL_CMD_TYPE_LD, SL_GET_LD_PROGRESS, "SL_GET_LD_PROGRESS", sizeof(MR_LD_PROGRESS), RefUse::LdTarget, getLdProgress},
};
CommandRegistrar g_diskCommands(kDiskCommands, sizeof kDiskCommands / sizeof kDiskCommands[0]);

}  // namespace
}  // namespace sim
