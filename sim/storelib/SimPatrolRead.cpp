// Simulated patrol read of the RAID controllers (generation 0): the
// patrol-read status, mode and properties of each controller, and the
// controller properties whose sequence number guards a properties write.
// See sim/README.md for the keys.
#include "SimCore.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace sim {
namespace {

// Six controller commands answer from, and change, the extra keys of a controller's scenario line:
// prstate, prprops, prmode, ctrlprops and ctrlseq. Each handler first gets its controller from
// raidController and returns that call's code when there is none. Start and stop switch prstate
// between 0 and kRunning. A properties write is tied to a controller-properties read before it:
// the read keeps its first 8 bytes in lastPropertiesRead, and the write must present the same 8
// bytes, then uses them up.
const U8 kRunning = 2;
const U32 SIM_ERR_PR_STATE = 0x8006;       // start while running, stop while idle
const U32 SIM_ERR_STALE_PROPERTIES = 0x800B;   // a write not based on the last properties read

// The 8 bytes each controller's last properties read answered, for the load.
std::map<U32, std::vector<U8>>& lastPropertiesRead()
{
    // Lives in memory only and starts empty, so a properties write in a new load needs a
    // controller-properties read first, whatever an earlier run had read.
    static std::map<U32, std::vector<U8>> reads;
    return reads;
}

// Patrol read belongs to the RAID controllers' library.
Controller* raidController(Call& call, U32& rc)
{
    rc = SL_SUCCESS;
    if (SIM_LIB_INDEX != 0) {
        call.refuse("patrol read is not a command of the SAS adapters' libraries");
        rc = SIM_ERR_REFUSED;
        return nullptr;
    }
    Controller* c = callController(call);
    if (c == nullptr)
        rc = SL_ERR_INVALID_CTRL;
    return c;
}

// A record kept whole under a key of the controller's line, zero when absent.
template <class Record>
Record wholeRecord(const Controller& c, const char* key)
{
    Record record;
    std::memset(&record, 0, sizeof record);
    std::vector<U8> whole = c.getBytes(key);
    // A short key fills the front of the record and leaves the rest zero, a long one is cut at the
    // record's size. getBytes also gives nothing for malformed hex, which then reads as an
    // all-zero record.
    if (!whole.empty())
        std::memcpy(&record, whole.data(), std::min(whole.size(), sizeof record));
    return record;
}

MR_PR_PROPERTIES properties(const Controller& c)
{
    MR_PR_PROPERTIES prop = wholeRecord<MR_PR_PROPERTIES>(c, "prprops");
    // prmode wins over the mode byte inside prprops, so a scenario can set the mode alone; without
    // it the record's own byte stands.
    prop.opMode = static_cast<U8>(c.getNumber("prmode", prop.opMode));
    return prop;
}

MR_CTRL_PROP controllerProperties(const Controller& c)
{
    MR_CTRL_PROP prop = wholeRecord<MR_CTRL_PROP>(c, "ctrlprops");
    // ctrlseq overrides the number inside ctrlprops. The write advances ctrlseq alone, so
    // ctrlprops keeps its old number and must not be read without this step.
    prop.seqNum = static_cast<U16>(c.getNumber("ctrlseq", prop.seqNum));
    return prop;
}

U32 getPatrolReadStatus(Call& call)
{
    U32 rc;
    Controller* c = raidController(call, rc);
    if (c == nullptr)
        return rc;
    MR_PR_STATUS* status = answerRecord<MR_PR_STATUS>(call);
    status->state = static_cast<U8>(c->getNumber("prstate", 0));
    return SL_SUCCESS;
}

U32 startPatrolRead(Call& call)
{
    U32 rc;
    Controller* c = raidController(call, rc);
    if (c == nullptr)
        return rc;
    // Just the running state blocks a start; with any other prstate a scenario gives, the start
    // goes through.
    if (c->getNumber("prstate", 0) == kRunning) {
        call.note = "patrol-read-already-running";
        return SIM_ERR_PR_STATE;
    }
    c->setNumber("prstate", kRunning);
    call.note = "patrol-read-started";
    return SL_SUCCESS;
}

U32 stopPatrolRead(Call& call)
{
    U32 rc;
    Controller* c = raidController(call, rc);
    if (c == nullptr)
        return rc;
    if (c->getNumber("prstate", 0) != kRunning) {
        call.note = "patrol-read-not-running";
        return SIM_ERR_PR_STATE;
    }
    c->setNumber("prstate", 0);
    call.note = "patrol-read-stopped";
    return SL_SUCCESS;
}

U32 getPatrolReadProperties(Call& call)
{
    U32 rc;
    Controller* c = raidController(call, rc);
    if (c == nullptr)
        return rc;
    MR_PR_PROPERTIES prop = properties(*c);
    std::memcpy(call.block->pData, &prop, sizeof prop);
    return SL_SUCCESS;
}

U32 getCtrlProperties(Call& call)
{
    U32 rc;
    Controller* c = raidController(call, rc);
    if (c == nullptr)
        return rc;
    MR_CTRL_PROP prop = controllerProperties(*c);
    std::memcpy(call.block->pData, &prop, sizeof prop);
    const U8* head = reinterpret_cast<const U8*>(&prop);
    // A later read replaces the entry, so the newest answer is the one that counts. The id is
    // masked here and in the write alike, or the lookup there would miss.
    lastPropertiesRead()[c->id & kCtrlIdProper] = std::vector<U8>(head, head + 8);
    return SL_SUCCESS;
}

// The write must carry the 8 bytes the last controller-properties read
// answered; a good write advances the sequence number.
U32 setPatrolReadProperties(Call& call)
{
    U32 rc;
    Controller* c = raidController(call, rc);
    if (c == nullptr)
        return rc;
    const U8* ref = reinterpret_cast<const U8*>(&call.block->pdRef);
    auto last = lastPropertiesRead().find(c->id & kCtrlIdProper);
    // No entry means no read in this load, or one already spent by a write; both get the same
    // error as differing bytes.
    if (last == lastPropertiesRead().end() || std::memcmp(last->second.data(), ref, 8) != 0) {
        call.note = "stale-controller-properties";
        return SIM_ERR_STALE_PROPERTIES;
    }
    const MR_PR_PROPERTIES* prop = static_cast<const MR_PR_PROPERTIES*>(call.block->pData);
    const U8* bytes = reinterpret_cast<const U8*>(prop);
    c->setBytes("prprops", std::vector<U8>(bytes, bytes + sizeof *prop));
    // prmode has to follow the new record, since properties() prefers it and would go on answering
    // the old mode.
    c->setNumber("prmode", prop->opMode);
    MR_CTRL_PROP ctrlProp = controllerProperties(*c);
    // The cast wraps the 16-bit number: 65535 + 1 is stored as 0.
    c->setNumber("ctrlseq", static_cast<U16>(ctrlProp.seqNum + 1));
    // One read serves one write: repeating the write without a fresh read finds no entry and fails
    // as stale.
    lastPropertiesRead().erase(last);
    call.note = "patrol-read-mode=" + std::to_string(prop->opMode);
    return SL_SUCCESS;
}

// The size in a row is that of the record its handler copies at pData. The handlers don't look at
// a length themselves, so the two must change together; start and stop touch no data and give 0.
const CommandRow kPatrolReadCommands[] = {
    {SL_CMD_TYPE_CTRL, SL_GET_CTRL_PROPERTIES, "SL_GET_CTRL_PROPERTIES", sizeof(MR_CTRL_PROP), RefUse::None,
     getCtrlProperties},
    {SL_CMD_TYPE_CTRL, SL_GET_PATROL_READ_STATUS_INFO, "SL_GET_PATROL_READ_STATUS_INFO", sizeof(MR_PR_STATUS),
     RefUse::None, getPatrolReadStatus},
    {SL_CMD_TYPE_CTRL, SL_GET_PATROL_READ_PROPERTIES, "SL_GET_PATROL_READ_PROPERTIES", sizeof(MR_PR_PROPERTIES),
     RefUse::None, getPatrolReadProperties},
    {SL_CMD_TYPE_CTRL, SL_SET_PATROL_READ_PROPERTIES, "SL_SET_PATROL_READ_PROPERTIES", sizeof(MR_PR_PROPERTIES),
     RefUse::Checked, setPatrolReadProperties},
    {SL_CMD_TYPE_CTRL, SL_START_PATROL_READ_OPERATION, "SL_START_PATROL_READ_OPERATION", 0, RefUse::None,
     startPatrolRead},
    {SL_CMD_TYPE_CTRL, SL_STOP_PATROL_READ_OPERATION, "SL_STOP_PATROL_READ_OPERATION", 0, RefUse::None,
     stopPatrolRead},
};
CommandRegistrar g_patrolReadCommands(kPatrolReadCommands, sizeof kPatrolReadCommands / sizeof kPatrolReadCommands[0]);

}  // namespace
}  // namespace sim
