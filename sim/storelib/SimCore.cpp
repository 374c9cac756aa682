// The simulated storage library's core: the call log, fault rules, the checks a real library makes on every call, and the
// dispatch of each call to the row its device kind's file registered. One set
// of sources, built three times: as libstorelib.so (entry point
// ProcessLibCommand, generation 0), libstorelibir.so (ProcessLibCommandIR,
// generation 1) and libstorelibir-2.so (ProcessLibCommandIR2, generation 2);
// SIM_LIB_INDEX picks the generation. See sim/README.md for the formats.
#include "SimCore.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace sim {

namespace {

// Serves every call of the simulated library through processCommand: it loads the scenario, finds
// the command's row, checks phase and block, lets a fault rule or the row's handler answer, then
// logs the call and writes changed state. Registrar objects fill the command and SCSI tables
// during static initialisation, before a call can arrive. A pass-through goes on from its row to
// scsiCommand, which offers it to handlers by priority. All calls share g_state, and an initialise
// call has to succeed before ordinary commands are accepted.
const char* const kLogFile = "storelibsim.log";

// The tables the device kinds' files fill while the library loads.
std::vector<const CommandRow*>& commandTable()
{
    // A function-local static is built on first use, so a registrar in another source file can add
    // rows whatever order the files' globals are initialised in. The SCSI and object kind tables
    // rely on the same rule.
    static std::vector<const CommandRow*> rows;
    return rows;
}

// One handler for one operation code. Several entries may share a code; scsiCommand tries them in
// table order.
struct ScsiEntry {
    U8 opcode;
    int priority;
    ScsiHandler handler;
};

std::vector<ScsiEntry>& scsiTable()
{
    static std::vector<ScsiEntry> entries;
    return entries;
}

std::set<std::string>& objectKinds()
{
    static std::set<std::string> kinds;
    return kinds;
}

}  // namespace

LibraryState g_state;

// Keeps pointers to the caller's rows instead of copies, so the array must live as long as the
// library.
CommandRegistrar::CommandRegistrar(const CommandRow* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        commandTable().push_back(&rows[i]);
}

ScsiRegistrar::ScsiRegistrar(U8 opcode, int priority, ScsiHandler handler)
{
    std::vector<ScsiEntry>& entries = scsiTable();
    // Finds the first entry with a strictly greater priority and inserts before it, so the table
    // stays sorted and equal priorities keep their registration order. With 1000 present, a new 10
    // goes in front, and a second 10 lands between them.
    auto at = std::find_if(entries.begin(), entries.end(),
                           [&](const ScsiEntry& e) { return e.priority > priority; });
    entries.insert(at, ScsiEntry{opcode, priority, handler});
}

ObjectKindRegistrar::ObjectKindRegistrar(const char* kind)
{
    objectKinds().insert(kind);
}

bool isObjectKind(const std::string& kind)
{
    return objectKinds().count(kind) != 0;
}

// ---------------------------------------------------------------------------
// Log helpers

void appendLog(const std::string& line)
{
    std::ofstream out(kLogFile, std::ios::app);
    out << line << '\n';
}

std::string hexBytes(const U8* bytes, std::size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        // The high half comes first, so 0x3c gives "3c".
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string hexWord(U32 value, int width)
{
    char text[16];
    // The width is a minimum that excludes the "0x": value 0 with width 4 gives "0x0000", while a
    // larger value keeps all its digits. Eight digits and the prefix fit the buffer.
    std::snprintf(text, sizeof text, "0x%0*x", width, static_cast<unsigned>(value));
    return text;
}

U32 digest(const U8* bytes, std::size_t n)
{
    // With n of 0 the loop never reads, so a null pointer is allowed and the result is this start
    // value, 0x811c9dc5. dataDigest uses this for calls without data.
    U32 hash = 2166136261u;   // FNV-1a
    for (std::size_t i = 0; i < n; ++i) {
        hash ^= bytes[i];
        hash *= 16777619u;
    }
    return hash;
}

bool allZero(const U8* bytes, std::size_t n)
{
    return std::all_of(bytes, bytes + n, [](U8 b) { return b == 0; });
}

Device* findDevice(Server& server, U32 ctrl, U16 id)
{
    for (Device& d : server.devices) {
        // Only the low 24 bits of the controller id count, so 0x01000005 and 0x00000005 name the
        // same controller. The first match wins.
        if ((d.ctrl & kCtrlIdProper) == (ctrl & kCtrlIdProper) && d.id == id)
            return &d;
    }
    return nullptr;
}

Controller* findController(Server& server, U32 ctrl)
{
    for (Controller& c : server.controllers) {
        if ((c.id & kCtrlIdProper) == (ctrl & kCtrlIdProper))
            return &c;
    }
    return nullptr;
}

std::vector<Object*> findObjects(Server& server, const std::string& kind)
{
    // The pointers refer into server.objects, so they become invalid if that vector grows or is
    // reordered.
    std::vector<Object*> found;
    for (Object& o : server.objects) {
        if (o.kind == kind)
            found.push_back(&o);
    }
    return found;
}


Controller* callController(const Call& call)
{
    return findController(g_state.server, call.block->ctrlId);
}

// ---------------------------------------------------------------------------
// Command blocks

std::size_t cdbLength16(const U8* cdb)
{
    return (static_cast<std::size_t>(cdb[3]) << 8) | cdb[4];
}

WriteBufferCdb readWriteBuffer(const U8* cdb)
{
    WriteBufferCdb wb;
    wb.modeByte = cdb[1];
    wb.mode = cdb[1] & 0x1F;
    wb.bufferId = cdb[2];
    wb.offset = (static_cast<U32>(cdb[3]) << 16) | (static_cast<U32>(cdb[4]) << 8) | cdb[5];
    wb.length = (static_cast<U32>(cdb[6]) << 16) | (static_cast<U32>(cdb[7]) << 8) | cdb[8];
    wb.control = cdb[9];
    return wb;
}

// ---------------------------------------------------------------------------
// SCSI targets

void setCheckCondition(Call& call, const Sense& s)
{
    call.packet->scsiStatus = SCSI_STATUS_CHECK_CONDITION;
    U8* sense = call.packet->pRequestSenseData;
    std::memset(sense, 0, SL_SCSI_SENSE_SIZE);
    sense[0] = s.code;
    sense[2] = s.key;
    sense[7] = 10;
    sense[12] = s.asc;
    sense[13] = s.ascq;
}

void giveData(Call& call, const std::vector<U8>& answer, std::size_t allocation)
{
    // The shortest of three lengths wins: a 96-byte answer with allocation 36 and a 64-byte buffer
    // copies 36 bytes. Packet bytes past that keep their old content.
    std::size_t n = std::min<std::size_t>({answer.size(), allocation, call.packet->dataSize});
    std::memcpy(call.packetData, answer.data(), n);
}

void putText(std::vector<U8>& data, std::size_t at, std::size_t width, const std::string& text, char pad)
{
    // The vector is not grown here, so it must already hold at + width bytes. Longer text is cut
    // and shorter text is padded.
    for (std::size_t i = 0; i < width; ++i)
        data[at + i] = static_cast<U8>(i < text.size() ? text[i] : pad);
}

std::vector<U8> standardInquiry(const Device& d)
{
    std::vector<U8> data(MR_PD_INQUIRY_SIZE, 0);
    // Scenario bytes replace the built answer completely; they are cut or zero-filled to the
    // standard size.
    if (!d.inquiry.empty()) {
        std::copy_n(d.inquiry.begin(), std::min<std::size_t>(d.inquiry.size(), data.size()), data.begin());
        return data;
    }
    data[0] = d.type;
    data[2] = 0x05;
    data[3] = 0x02;
    // The additional length counts the bytes after byte 4, hence the size less 5.
    data[4] = static_cast<U8>(MR_PD_INQUIRY_SIZE - 5);
    putText(data, 8, 8, d.vendor, ' ');
    putText(data, 16, 16, d.product, ' ');
    putText(data, 32, 4, d.revision, ' ');
    // Vendor-specific bytes 36-55: the serial number as given, zero-filled.
    putText(data, 36, 20, d.serial.substr(0, 20), '\0');
    return data;
}

void giveSense(Call& call, Device& d)
{
    Sense s;
    if (!d.sense.empty()) {
        s = d.sense.front();
        d.sense.pop_front();
        g_state.dirty = true;
    }
    std::vector<U8> data(18, 0);
    data[0] = s.code;
    data[2] = s.key;
    data[7] = 10;
    data[12] = s.asc;
    data[13] = s.ascq;
    giveData(call, data, call.packet->cdb[4]);
}

bool expectDirection(Call& call, U8 wanted)
{
    // A mismatch is recorded through refuse, which returns false. The handler must then stop, and
    // processCommand turns the recorded violation into SIM_ERR_REFUSED.
    if (call.packet->dir != wanted)
        return call.refuse("direction " + std::to_string(call.packet->dir) + " does not fit the CDB (wants "
                           + std::to_string(wanted) + ")");
    return true;
}

// Text into a fixed field: cut at the field's width, zero-filled after it.
void copyText(char* field, std::size_t width, const std::string& text)
{
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

namespace {

// Every SCSI device answers these; a device kind's file may register its own
// answer with a lower priority number.
std::vector<U8> vpdPage(const Device& d, U8 page, bool& found)
{
    // A page given in the scenario comes before a generated one, page 0x00 included. found tells a
    // missing page from one that exists but is empty.
    auto it = d.vpd.find(page);
    found = true;
    if (it != d.vpd.end())
        return it->second;
    if (page == 0x00) {
        // Builds the list of supported pages from the map, whose ascending key order keeps the
        // codes sorted. With pages 0x80 and 0x83 the codes are 00, 80 and 83, and byte 3 becomes 7
        // - 4 = 3.
        std::vector<U8> list = {d.type, 0x00, 0x00, 0x00, 0x00};
        for (const auto& kv : d.vpd)
            if (kv.first != 0x00)
                list.push_back(kv.first);
        list[3] = static_cast<U8>(list.size() - 4);
        return list;
    }
    found = false;
    return {};
}

bool testUnitReady(Call& call, Device&, U32& rc)
{
    rc = expectDirection(call, SL_DIR_NONE) ? SL_SUCCESS : SIM_ERR_REFUSED;
    // True means the command was handled, even when refused; the outcome is in rc. Returning false
    // would pass the command to the next handler.
    return true;
}

bool requestSense(Call& call, Device& d, U32& rc)
{
    if (!expectDirection(call, SL_DIR_READ)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    giveSense(call, d);
    rc = SL_SUCCESS;
    return true;
}

bool inquiry(Call& call, Device& d, U32& rc)
{
    const U8* cdb = call.packet->cdb;
    rc = SL_SUCCESS;
    if (!expectDirection(call, SL_DIR_READ)) {
        rc = SIM_ERR_REFUSED;
        return true;
    }
    std::size_t allocation = cdbLength16(cdb);
    if ((cdb[1] & 0x01) == 0) {
        if (cdb[2] != 0)
            setCheckCondition(call, kInvalidField);
        else
            giveData(call, standardInquiry(d), allocation);
        return true;
    }
    bool found = false;
    std::vector<U8> page = vpdPage(d, cdb[2], found);
    if (!found)
        setCheckCondition(call, kInvalidField);
    else
        giveData(call, page, allocation);
    return true;
}

// A high number places these fallbacks after a device kind's own handler with a lower one, so that
// handler can answer first.
const int kCommonPriority = 1000;
ScsiRegistrar g_testUnitReady(0x00, kCommonPriority, testUnitReady);
ScsiRegistrar g_requestSense(0x03, kCommonPriority, requestSense);
ScsiRegistrar g_inquiry(0x12, kCommonPriority, inquiry);

U32 scsiCommand(Call& call, Device& d)
{
    U8 opcode = call.packet->cdb[0];
    for (const ScsiEntry& e : scsiTable()) {
        U32 rc = SL_SUCCESS;
        // rc is reset for each candidate, so a handler that declines cannot leave its value behind
        // for the next.
        if (e.opcode == opcode && e.handler(call, d, rc))
            return rc;
    }
    call.note = "unsupported-op";
    setCheckCondition(call, kInvalidOpcode);
    // An operation code nobody serves is the device's error, not the library's: the call returns
    // success and the packet carries the CHECK CONDITION.
    return SL_SUCCESS;
}

// ---------------------------------------------------------------------------
// Library commands

void fillCtrlList(Call& call)
{
    SL_CTRL_LIST_T* list = answerRecord<SL_CTRL_LIST_T>(call);
    for (const Controller& c : g_state.server.controllers) {
        if (list->count >= SL_MAX_CONTROLLERS)
            break;
        list->ctrlId[list->count++] = c.id;
    }
}

U32 initLibrary(Call& call)
{
    // Succeeds even with no controllers, unlike getCtrlList, so the library can become ready on an
    // empty server.
    fillCtrlList(call);
    return SL_SUCCESS;
}

U32 getCtrlList(Call& call)
{
    fillCtrlList(call);
    return g_state.server.controllers.empty() ? SL_ERR_NO_CONTROLLERS : SL_SUCCESS;
}

U32 exitLibrary(Call&)
{
    // Nothing to do here: processCommand moves the phase to Exited after this returns.
    return SL_SUCCESS;
}

U32 scsiPassThru(Call& call)
{
    // The controller is tested first so that an unknown controller and an unknown device give
    // different answer words.
    if (findController(g_state.server, call.block->ctrlId) == nullptr)
        return SL_ERR_INVALID_CTRL;
    Device* d = findDevice(g_state.server, call.block->ctrlId, call.packet->targetId);
    if (d == nullptr)
        return SIM_ERR_NO_DEVICE;
    return scsiCommand(call, *d);
}

// The size -1 of the pass-through row makes checkBlock hand over to checkPacket, the one place
// that sets call.packet. Handlers that use the packet depend on that.
const CommandRow kLibraryCommands[] = {
    {SL_CMD_TYPE_LIBRARY, SL_INIT_LIBRARY, "SL_INIT_LIBRARY", sizeof(SL_CTRL_LIST_T), RefUse::None, initLibrary},
    {SL_CMD_TYPE_LIBRARY, SL_GET_CTRL_LIST, "SL_GET_CTRL_LIST", sizeof(SL_CTRL_LIST_T), RefUse::None, getCtrlList},
    {SL_CMD_TYPE_LIBRARY, SL_EXIT_LIBRARY, "SL_EXIT_LIBRARY", 0, RefUse::None, exitLibrary},
    {SL_CMD_TYPE_PASSTHRU, SL_SCSI_PASSTHRU, "SL_SCSI_PASSTHRU", -1, RefUse::PdDevice, scsiPassThru},
};
CommandRegistrar g_libraryCommands(kLibraryCommands, sizeof kLibraryCommands / sizeof kLibraryCommands[0]);

const CommandRow* findCommand(U8 cmdType, U8 cmd)
{
    // The first row registered for a pair of type and command wins; a later duplicate is never
    // reached.
    for (const CommandRow* row : commandTable()) {
        if (row->cmdType == cmdType && row->cmd == cmd)
            return row;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// The checks and the dispatch of one call


// The checks a real library makes on the packet before it sends anything.
bool checkPacket(Call& call)
{
    SL_LIB_CMD_PARAM_T* b = call.block;
    // This has to come first: the head is read below, and the later subtractions of the head size
    // would wrap on a smaller block.
    if (b->dataSize < SL_SCSI_PASSTHRU_HEAD_SIZE)
        return call.refuse("pass-through block of " + std::to_string(b->dataSize) + " bytes has no room for the head");
    call.packet = static_cast<SL_SCSI_PASSTHRU_T*>(b->pData);
    call.packetData = slPassThruData(call.packet);
    SL_SCSI_PASSTHRU_T* p = call.packet;
    std::ostringstream head;
    head << " target=" << p->targetId << " dir=" << unsigned(p->dir) << " timeout=" << p->timeout
         << " cdblen=" << unsigned(p->cdbLength) << " cdb="
         << hexBytes(p->cdb, std::min<unsigned>(p->cdbLength, SL_SCSI_MAX_CDB)) << " len=" << p->dataSize;
    call.passThru = head.str();
    // Head and data: 64 + n bytes, or 65 + n with the adapter's spare byte.
    if (p->dataSize > b->dataSize - SL_SCSI_PASSTHRU_HEAD_SIZE)
        return call.refuse("packet data of " + std::to_string(p->dataSize) + " bytes does not fit a block of "
                           + std::to_string(b->dataSize));
    // The test above ensures that this difference cannot wrap. For 36 data bytes the block may be
    // the head plus 36 or 37.
    if (b->dataSize - SL_SCSI_PASSTHRU_HEAD_SIZE - p->dataSize > 1)
        return call.refuse("block of " + std::to_string(b->dataSize) + " bytes for " + std::to_string(p->dataSize)
                           + " data bytes");
    if (p->cdbLength == 0 || p->cdbLength > SL_SCSI_MAX_CDB)
        return call.refuse("CDB length " + std::to_string(p->cdbLength));
    if (p->cmd != 1 || p->lun != 0 || p->dir > SL_DIR_BOTH || !allZero(p->reserved, sizeof p->reserved))
        return call.refuse("bad packet head");
    if (p->timeout == 0)
        return call.refuse("no time-out");
    // The target is given twice, in the packet and in the block's reference. Fault rules match on
    // the reference and the device lookup uses the packet, so both must agree.
    if (p->targetId != b->pdRef.deviceId)
        return call.refuse("packet target differs from the reference");
    return true;
}

bool checkBlock(Call& call, const CommandRow& row)
{
    SL_LIB_CMD_PARAM_T* b = call.block;
    if ((b->ctrlId & kCtrlIdReserved) != 0)
        return call.refuse("reserved bits set in the controller id");
    if (!allZero(b->reserved0, sizeof b->reserved0) || b->reserved1 != 0)
        return call.refuse("reserved block fields set");
    const U8* ref = reinterpret_cast<const U8*>(&b->pdRef);
    // The reference is checked as 8 raw bytes, so stray values in parts the command does not use
    // are refused too. RefUse::Checked matches none of these tests and leaves the work to the
    // handler.
    if (row.ref == RefUse::None && !allZero(ref, 8))
        return call.refuse("reference set for a command without one");
    if (row.ref == RefUse::LdTarget && !(allZero(ref, 2) && allZero(ref + 3, 5)))
        return call.refuse("reference bytes beyond the target id set");
    if ((row.ref == RefUse::PdDevice || row.ref == RefUse::Controller) && !allZero(ref + 2, 6))
        return call.refuse("reference bytes beyond the device id set");
    if (row.ref == RefUse::Controller && b->pdRef.deviceId != 0xFFFE)
        return call.refuse("a controller command without the controller's device id 0xfffe");
    if (row.flashTypeParam) {
        U8 type = b->cmdParam_1b[0];
        if (type != 0 && type != 1 && type != 3)
            return call.refuse("flash type " + std::to_string(type));
        if (!allZero(b->cmdParam_1b + 1, sizeof b->cmdParam_1b - 1))
            return call.refuse("parameter bytes beyond the flash type set");
    } else if (!allZero(b->cmdParam_1b, sizeof b->cmdParam_1b)) {
        return call.refuse("parameter set for a command without one");
    }
    if (row.dataSize == 0) {
        // A command without data needs both a zero size and a null pointer; either one alone is
        // refused.
        if (b->dataSize != 0 || b->pData != nullptr)
            return call.refuse("data given to a command without data");
        return true;
    }
    if (b->pData == nullptr)
        return call.refuse("no data record");
    if (row.dataSize == DATA_ANY_SIZE) {
        if (b->dataSize == 0)
            return call.refuse("no data bytes");
        return true;
    }
    // Only positive sizes are exact record sizes. The zero and any-size cases have returned above,
    // which leaves -1 for the packet check.
    if (row.dataSize > 0) {
        if (b->dataSize != static_cast<U32>(row.dataSize))
            return call.refuse("data size " + std::to_string(b->dataSize) + ", the record is "
                               + std::to_string(row.dataSize));
        return true;
    }
    return checkPacket(call);
}

bool checkPhase(Call& call, const CommandRow& row)
{
    if (g_state.phase == Phase::Exited)
        return call.refuse("call after the library was exited");
    bool isInit = row.cmdType == SL_CMD_TYPE_LIBRARY && row.cmd == SL_INIT_LIBRARY;
    bool isExit = row.cmdType == SL_CMD_TYPE_LIBRARY && row.cmd == SL_EXIT_LIBRARY;
    // While Fresh, an exit is accepted once an initialise was tried, even a failed one, so a
    // caller can clean up after a failure.
    if (g_state.phase == Phase::Fresh && !isInit && !(isExit && g_state.initTried))
        return call.refuse("call before the library was initialised");
    return true;
}

// The fault rule that fires for this call, if any.
const FaultRule* firingFault(Call& call)
{
    const SL_LIB_CMD_PARAM_T* b = call.block;
    const FaultRule* fired = nullptr;
    for (FaultRule& r : g_state.server.faults) {
        if (r.cmdType != b->cmdType || r.cmd != b->cmd)
            continue;
        if (r.hasCtrl && (r.ctrl & kCtrlIdProper) != (b->ctrlId & kCtrlIdProper))
            continue;
        if (r.hasDev && r.dev != b->pdRef.deviceId)
            continue;
        // A rule with an operation code can match pass-through calls only, since other commands
        // have no packet.
        if (r.op >= 0 && (call.packet == nullptr || call.packet->cdb[0] != r.op))
            continue;
        if (r.flashType >= 0 && b->cmdParam_1b[0] != r.flashType)
            continue;
        // Every matching rule counts the call, even when an earlier one already fired, so the
        // rules' counters stay independent. With nth 2 and times 2, calls 2 and 3 fire and call 4
        // does not; times 0 never stops.
        ++r.seen;
        if (fired == nullptr && r.seen >= r.nth && (r.times == 0 || r.seen < r.nth + r.times))
            fired = &r;
    }
    return fired;
}

U32 dataDigest(const Call& call)
{
    const SL_LIB_CMD_PARAM_T* b = call.block;
    // For a pass-through only the data part is hashed, so head and sense changes do not alter the
    // digest.
    if (call.packet != nullptr)
        return digest(call.packetData, call.packet->dataSize);
    if (b->pData == nullptr)
        return digest(nullptr, 0);
    return digest(static_cast<const U8*>(b->pData), b->dataSize);
}

U32 processCommand(SL_LIB_CMD_PARAM_T* block)
{
    // Must run before the first use of g_state.server and scenarioErrors; those errors are logged
    // once, on call 1.
    loadServer();
    unsigned long callNo = ++g_state.calls;
    std::string prefix = "lib=" + std::to_string(SIM_LIB_INDEX) + " call=" + std::to_string(callNo);
    if (callNo == 1) {
        for (const std::string& error : g_state.scenarioErrors)
            appendLog("VIOLATION " + prefix + " scenario: " + error);
    }
    if (block == nullptr) {
        appendLog("VIOLATION " + prefix + " null command block");
        appendLog(prefix + " cmd=- rc=" + hexWord(SIM_ERR_REFUSED, 4));
        return SIM_ERR_REFUSED;
    }

    Call call;
    call.block = block;
    const CommandRow* row = findCommand(block->cmdType, block->cmd);
    std::ostringstream line;
    line << prefix << " cmd=" << unsigned(block->cmdType) << "," << unsigned(block->cmd) << " ctrl="
         << hexWord(block->ctrlId, 8) << " ref=" << hexBytes(reinterpret_cast<const U8*>(&block->pdRef), 8)
         << " param=" << hexBytes(block->cmdParam_1b, 8) << " size=" << block->dataSize;

    // Refusal is the starting answer, so a call that fails a check keeps it without further code.
    U32 rc = SIM_ERR_REFUSED;
    U32 inDigest = 0;
    if (row == nullptr) {
        call.refuse("unknown command");
    } else if (checkPhase(call, *row) && checkBlock(call, *row)) {
        // Taken before the handler runs, because an answer is written into the same buffer.
        inDigest = dataDigest(call);
        const FaultRule* fault = firingFault(call);
        // A rule with an answer word skips the handler. Without one, on a pass-through, the rule
        // sets the SCSI status and the call succeeds. On other commands such a rule changes
        // nothing and the handler runs.
        if (fault != nullptr && fault->hasWord) {
            call.note = "fault";
            rc = fault->word;
        } else if (fault != nullptr && call.packet != nullptr) {
            call.note = "fault";
            call.packet->scsiStatus = fault->status;
            if (fault->status == SCSI_STATUS_CHECK_CONDITION)
                setCheckCondition(call, fault->sense);
            rc = SL_SUCCESS;
        } else {
            rc = row->handler(call);
        }
        // Queues the rule's sense on the device so that a later REQUEST SENSE finds it, in
        // addition to the reply given now.
        if (fault != nullptr && fault->pending && call.packet != nullptr) {
            if (Device* d = findDevice(g_state.server, block->ctrlId, call.packet->targetId)) {
                d->sense.push_back(fault->sense);
                g_state.dirty = true;
            }
        }
        // A handler may refuse as well, so the phase moves only after checking again. An
        // initialise that fails through a fault sets initTried but leaves the phase Fresh; an exit
        // ends the library whatever its answer word.
        if (call.violation.empty()) {
            bool isInit = row->cmdType == SL_CMD_TYPE_LIBRARY && row->cmd == SL_INIT_LIBRARY;
            bool isExit = row->cmdType == SL_CMD_TYPE_LIBRARY && row->cmd == SL_EXIT_LIBRARY;
            if (isInit) {
                g_state.initTried = true;
                if (rc == SL_SUCCESS)
                    g_state.phase = Phase::Ready;
            }
            if (isExit)
                g_state.phase = Phase::Exited;
        }
    }
    if (!call.violation.empty()) {
        // Overrides whatever the handler returned, so a violation has one fixed answer.
        rc = SIM_ERR_REFUSED;
        appendLog("VIOLATION " + prefix + " cmd=" + std::to_string(block->cmdType) + ","
                  + std::to_string(block->cmd) + ": " + call.violation);
    }

    line << call.passThru;
    if (call.packet != nullptr && call.violation.empty())
        line << " status=" << hexWord(call.packet->scsiStatus, 2);
    // Digests appear only for accepted calls, since the data pointer and size of a refused one may
    // be unusable. Equal in and out values indicate that the data was left as it came.
    if (call.violation.empty())
        line << " in=" << hexWord(inDigest, 8) << " out=" << hexWord(dataDigest(call), 8);
    if (!call.note.empty())
        line << " note=" << call.note;
    line << " rc=" << hexWord(rc, 4);
    appendLog(line.str());

    // Comes after the handler and the fault's sense, so one write covers both kinds of change.
    if (g_state.dirty)
        writeState();
    return rc;
}

}  // namespace

}  // namespace sim

// Makes the entry point visible in a library whose other symbols are hidden, and C linkage keeps
// its name unmangled for lookup by name. SIM_LIB_INDEX selects exactly one of the three functions
// below, each a plain pass to processCommand.
#define SIM_EXPORT extern "C" __attribute__((visibility("default")))

#if SIM_LIB_INDEX == 0
SIM_EXPORT U32 ProcessLibCommand(SL_LIB_CMD_PARAM_T* pLcp)
{
    return sim::processCommand(pLcp);
}
#elif SIM_LIB_INDEX == 1
SIM_EXPORT U32 ProcessLibCommandIR(SL_LIB_CMD_PARAM_T* pLcp)
{
    return sim::processCommand(pLcp);
}
#elif SIM_LIB_INDEX == 2
SIM_EXPORT U32 ProcessLibCommandIR2(SL_LIB_CMD_PARAM_T* pLcp)
{
    return sim::processCommand(pLcp);
}
#else
#error "SIM_LIB_INDEX must be 0, 1 or 2"
#endif
