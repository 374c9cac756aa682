// The simulated hardware-access library libkvipm.so.5 and the IPMI service of
// the management controller behind it. Each call loads the controller's state
// (KvipmState.h), checks the request block as the controller would
// (KvipmLayouts.h), answers by the request's row of the table below, and
// saves the state again. Every request and response is logged in hex; a
// malformed request is logged as a VIOLATION and answered INVALID. Adding a
// request is adding a row: its lengths, its layout check and its handler.
#include "KvipmExchange.h"
#include "KvipmHashHandOver.h"
#include "KvipmHostDisks.h"
#include "KvipmLayouts.h"
#include "KvipmPartitions.h"
#include "KvipmSessions.h"
#include "KvipmState.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kvipmsim;

class Controller;

// One row per request: net function with LUN (data[0]), command (data[1]),
// sub-command of the flash-store command 0xA2 (data[2]; -1: none), kind byte
// of the hash hand-over (data[5]: 0 header, 1 data; -1: none), request and
// response lengths, the name the client's length constants give it, whether
// it is asked within a session (by the session's handle in data[3-4]), the
// layout check, the handler, and how a length complaint starts.
// sim/README.md lists the same rows.
struct Request {
    uint8_t netfn;
    uint8_t command;
    int sub;
    int kind;
    uint32_t reqLen;
    uint32_t rspLen;
    const char* name;
    bool inSession;
    LayoutCheck check;
    void (Controller::*handler)(Exchange& x);
    const char* lengthsText;
};

class Controller {
public:
    bool load();
    void save();
    unsigned short command(const uint8_t* request, uint8_t* response);

    // The handlers of the rows.
    void beginSession(Exchange& x) { m_sessions->begin(x); }
    void endSession(Exchange& x) { m_sessions->end(x); }
    void partitionIndex(Exchange& x) { m_partitions->index(x); }
    void partitionInfo(Exchange& x) { m_partitions->info(x); }
    void attachOrDetach(Exchange& x) { m_partitions->attachOrDetach(x); }
    void createDropBox(Exchange& x) { m_partitions->create(x); }
    void deleteDropBox(Exchange& x) { m_partitions->remove(x); }
    void hashHeader(Exchange& x) { m_handOver->header(x); }
    void hashData(Exchange& x) { m_handOver->data(x); }
    void statusPoll(Exchange& x);
    void stateFlag(Exchange& x);
    void flashStoreType(Exchange& x) { x.out = {static_cast<uint8_t>(m_state.number("type", 0)), 0, 0}; }
    void accessState(Exchange& x) { x.out = {static_cast<uint8_t>(m_state.number("access", 0)), 0, 0}; }
    void systemKind(Exchange& x);
    void firmwareVersion(Exchange& x);
    void powerSupply(Exchange& x);
    void systemInfo(Exchange& x);
    void coldReset(Exchange& x);

private:
    bool wellFormed(const Request*& row, std::string& why) const;
    void answer(const Request& row, const std::string& key, Exchange& x);
    void respond(const Exchange& x, int32_t status, uint8_t* response) const;
    void consumeKnobs(const std::string& key);

    ControllerState m_state;
    std::unique_ptr<HostDisks> m_hostDisks;
    std::unique_ptr<PartitionService> m_partitions;
    std::unique_ptr<SessionService> m_sessions;
    std::unique_ptr<HashHandOver> m_handOver;

    // The request being answered.
    uint8_t m_in[BLOCK_SIZE] = {};
    uint32_t m_reqLen = 0;
    uint32_t m_rspLen = 0;
};

const Request requests[] = {
    {0xC0, 0xA2, 0x00, -1, 8, 9, "BEGINTARVOSESS", false, checkBeginSession, &Controller::beginSession, "lengths"},
    {0xC0, 0xA2, 0x01, -1, 7, 5, "ENDTARVOSESS", true, checkSessionOnly, &Controller::endSession, "lengths"},
    {0xC0, 0xA2, 0x03, -1, 7, 13, "GETPARTINDEX", true, checkSessionOnly, &Controller::partitionIndex, "lengths"},
    {0xC0, 0xA2, 0x04, -1, 9, 14, "GETPARTINFO", true, checkPartitionInfo, &Controller::partitionInfo, "lengths"},
    {0xC0, 0xA2, 0x05, -1, 13, 7, "ATTACHPART", true, checkMasks, &Controller::attachOrDetach, "lengths"},
    {0xC0, 0xA2, 0x06, -1, 13, 7, "DETACHPART", true, checkMasks, &Controller::attachOrDetach, "lengths"},
    {0xC0, 0xA2, 0x07, -1, 14, 9, "CREATEDYNPART", true, checkCreateDropBox, &Controller::createDropBox, "lengths"},
    {0xC0, 0xA2, 0x08, -1, 11, 11, "DELETEDYNPART", true, checkDeleteDropBox, &Controller::deleteDropBox,
     "lengths"},
    {0xC0, 0xA2, 0x09, 0, 13, 7, "UPDATEHASHHDR", true, checkHashHeader, &Controller::hashHeader,
     "hash header lengths"},
    {0xC0, 0xA2, 0x09, 1, 17, 7, "SECTARVOUP_HASHDATA", true, checkHashData, &Controller::hashData,
     "hash data lengths"},
    {0xC0, 0xA2, 0x0A, -1, 8, 7, "GETTARVOSTATUS", true, checkStatusPoll, &Controller::statusPoll, "lengths"},
    {0xC0, 0xA2, 0x11, -1, 7, 7, "SETFLAGSTATUS", true, checkStateFlag, &Controller::stateFlag, "lengths"},
    {0xC0, 0xAD, -1, -1, 4, 6, "GETTARVOTYPE", false, checkTypeOrAccess, &Controller::flashStoreType, "lengths"},
    {0xC0, 0xAE, -1, -1, 4, 6, "GETTARVOACCESSSTATE", false, checkTypeOrAccess, &Controller::accessState,
     "lengths"},
    {0xC0, 0xBD, -1, -1, 2, 30, "SYSTEMKIND", false, nullptr, &Controller::systemKind, "lengths"},
    {0xC0, 0xBF, -1, -1, 3, 30, "BMCFWVERSION", false, checkFirmwareVersion, &Controller::firmwareVersion,
     "lengths"},
    {0xC0, 0xB0, -1, -1, 4, 30, "PSUINFO", false, checkPowerSupply, &Controller::powerSupply, "lengths"},
    {0x18, 0x59, -1, -1, 6, 30, "GETPSCOUNT", false, checkSystemInfo, &Controller::systemInfo, "lengths"},
    {0x18, 0x02, -1, -1, 2, 0, "COLDRESET", false, nullptr, &Controller::coldReset, "lengths"},
};

// The row of the request, its lengths and its layout.
bool Controller::wellFormed(const Request*& row, std::string& why) const
{
    if (!checkBlock(m_in, m_reqLen, m_rspLen, why))
        return false;
    const uint8_t* d = m_in + DATA_AT;
    bool known = false;
    row = nullptr;
    for (const Request& candidate : requests) {
        if (candidate.netfn != d[0] || candidate.command != d[1] || (candidate.sub >= 0 && candidate.sub != d[2]))
            continue;
        known = true;
        if (candidate.kind < 0 || candidate.kind == d[5])
            row = &candidate;
    }
    if (!known) {
        why = "unknown request " + hexBytes(d, 3);
        return false;
    }
    if (row == nullptr) {
        why = "hash request kind " + hexByte(d[5]) + " is neither header nor data";
        return false;
    }
    if (m_reqLen != row->reqLen || m_rspLen != row->rspLen) {
        why = std::string(row->lengthsText) + " " + std::to_string(m_reqLen) + "/" + std::to_string(m_rspLen)
              + ", expected " + std::to_string(row->reqLen) + "/" + std::to_string(row->rspLen);
        return false;
    }
    return row->check == nullptr || row->check(d, why);
}

}  // namespace

bool kvipmsim::isPolledSubCommand(uint8_t sub)
{
    for (const Request& row : requests) {
        if (row.command == 0xA2 && row.sub == sub && sub != 0x0A)
            return true;
    }
    return false;
}

namespace {

bool Controller::load()
{
    if (!m_state.load())
        return false;
    m_hostDisks = std::make_unique<HostDisks>(
        m_state.dir(), [this](const std::string& key) { return m_state.get(key); },
        [this](const std::string& line) { m_state.log(line); });
    m_hostDisks->load();
    m_partitions = std::make_unique<PartitionService>(m_state, *m_hostDisks);
    m_sessions = std::make_unique<SessionService>(m_state);
    m_handOver = std::make_unique<HashHandOver>(m_state, *m_partitions);
    return true;
}

void Controller::save()
{
    m_hostDisks->save();
    m_state.save();
}

// The knobs of a request that hold times.<req> more requests only.
void Controller::consumeKnobs(const std::string& key)
{
    std::string timesKey = "times." + key;
    if (!m_state.has(timesKey))
        return;
    long left = m_state.number(timesKey, 1) - 1;
    if (left > 0) {
        m_state.setNumber(timesKey, left);
        return;
    }
    for (const char* knob : {"cc.", "status.", "pending.", "pendcode.", "pollstatus.", "callfail.", "times."})
        m_state.erase(knob + key);
}

// Byte 5 names the polled sub-command; while a pending knob lasts the poll
// reports 2, then the knob's final status.
void Controller::statusPoll(Exchange& x)
{
    std::string sub = hexByte(x.data[5]);
    std::string pollKey = "poll." + sub;
    uint8_t status = CC_SUCCESS;
    if (m_state.has(pollKey)) {
        long left = m_state.number(pollKey, 0);
        if (left < 0) {
            status = CC_PENDING;
        } else if (left > 0) {
            m_state.setNumber(pollKey, left - 1);
            status = CC_PENDING;
        } else {
            status = static_cast<uint8_t>(m_state.number("pollfinal." + sub, 0));
            m_state.erase(pollKey);
            m_state.erase("pollfinal." + sub);
        }
    }
    x.out.resize(4, 0);
    x.out[2] = status;
}

void Controller::stateFlag(Exchange& x)
{
    uint8_t flag = x.data[6];
    std::string flags = m_state.get("state_flags");
    m_state.setNumber("state_flag", flag);
    m_state.set("state_flags", flags + (flags.empty() ? "" : ",") + std::to_string(flag));
    x.out.resize(4, 0);
}

// A non-zero completion code marks a monolithic server.
void Controller::systemKind(Exchange& x)
{
    x.out.assign(27, 0);
    x.cc = static_cast<uint8_t>(m_state.number("monolithic", 0) ? 1 : 0);
}

void Controller::firmwareVersion(Exchange& x)
{
    x.out.assign(27, 0);
    x.out[0] = static_cast<uint8_t>(m_state.number("fw_major", 1));
    x.out[1] = static_cast<uint8_t>(m_state.number("fw_minor", 0));
}

// Flags, version and text of the power supply that byte 3 names.
void Controller::powerSupply(Exchange& x)
{
    x.out.assign(27, 0);
    std::string prefix = "psu." + std::to_string(x.data[3]) + ".";
    x.out[1] = static_cast<uint8_t>(m_state.number(prefix + "flags", 0));
    putLE32(x.out.data() + 6, static_cast<uint32_t>(m_state.number(prefix + "version", 0)));
    std::string text = m_state.get(prefix + "text");
    for (std::size_t i = 0; i < text.size() && 10 + i < x.out.size(); ++i)
        x.out[10 + i] = static_cast<uint8_t>(text[i]);
}

void Controller::systemInfo(Exchange& x)
{
    x.out.assign(27, 0);
    x.out[8] = static_cast<uint8_t>(m_state.number("ps_count", 2));
}

// Cold reset: the session ends, partitions go away from the host, and the
// controller refuses sessions while it restarts.
void Controller::coldReset(Exchange&)
{
    m_sessions->reset();
    m_partitions->detachAll();
}

// A well-formed request in its session: a forced answer, or the row's handler
// (flash-store answers start with the handle), then the pending knobs.
void Controller::answer(const Request& row, const std::string& key, Exchange& x)
{
    const uint8_t* d = x.data;
    if (m_state.has("cc." + key) && !m_state.has("pending." + key)) {
        // A forced answer: the request has no effect.
        x.cc = static_cast<uint8_t>(m_state.number("cc." + key, 0));
        return;
    }
    if (d[1] == 0xA2) {
        uint16_t handle = m_sessions->handle();
        x.out = {static_cast<uint8_t>(handle & 0xFF), static_cast<uint8_t>(handle >> 8)};
    }
    (this->*row.handler)(x);
    if (m_state.has("pending." + key) && d[1] == 0xA2) {
        x.cc = static_cast<uint8_t>(m_state.number("pendcode." + key, CC_PENDING));
        m_state.set("poll." + hexByte(d[2]), m_state.get("pending." + key));
        m_state.setNumber("pollfinal." + hexByte(d[2]), m_state.number("pollstatus." + key, 0));
    }
    if (x.cc == CC_SUCCESS)
        m_sessions->maybeChangeHandle(x);
}

// The block goes back with its header cleared but for the status word, and
// the network function, command, completion code and answer in its data.
void Controller::respond(const Exchange& x, int32_t status, uint8_t* response) const
{
    uint8_t out[BLOCK_SIZE];
    std::memcpy(out, m_in, BLOCK_SIZE);
    std::memset(out, 0, 16);
    putLE32(out + 12, static_cast<uint32_t>(status));
    uint8_t* outData = out + DATA_AT;
    std::memset(outData, 0, DATA_SIZE);
    if (m_rspLen > 0) {
        std::vector<uint8_t> bytes = {x.data[0], x.data[1], x.cc};
        bytes.insert(bytes.end(), x.out.begin(), x.out.end());
        std::size_t count = bytes.size() < m_rspLen ? bytes.size() : m_rspLen;
        if (count > DATA_SIZE)
            count = DATA_SIZE;
        std::memcpy(outData, bytes.data(), count);
    }
    std::memcpy(response, out, BLOCK_SIZE);
    m_state.log("RSP status=" + std::to_string(status) + " data="
                + hexBytes(outData, m_rspLen <= DATA_SIZE ? m_rspLen : DATA_SIZE));
}

unsigned short Controller::command(const uint8_t* request, uint8_t* response)
{
    std::memcpy(m_in, request, BLOCK_SIZE);
    m_reqLen = getLE32(m_in + 24);
    m_rspLen = getLE32(m_in + 28);
    Exchange x;
    x.data = m_in + DATA_AT;
    x.rspLen = m_rspLen;
    const uint8_t* d = x.data;
    m_state.log("REQ req=" + std::to_string(m_reqLen) + " rsp=" + std::to_string(m_rspLen)
                + " data=" + hexBytes(d, m_reqLen <= DATA_SIZE ? m_reqLen : DATA_SIZE));

    // The name under which the knobs address a request: a2.<sub-command> for
    // the flash-store command, cmd.<command> for the others.
    std::string key = d[0] == 0xC0 && d[1] == 0xA2 ? "a2." + hexByte(d[2]) : "cmd." + hexByte(d[1]);
    if (m_state.number("callfail." + key, 0)) {
        consumeKnobs(key);
        m_state.log("RSP not carried out");
        return 0;
    }

    std::string why;
    const Request* row = nullptr;
    bool formed = wellFormed(row, why);
    if (!formed) {
        m_state.log("VIOLATION " + why);
        x.cc = CC_INVALID;
    } else if (row->inSession && !m_sessions->carriesHandle(d)) {
        m_state.log("REFUSED no session with handle " + hexBytes(d + 3, 2));
        x.cc = CC_INVALID;
    } else {
        answer(*row, key, x);
    }
    int32_t status = static_cast<int32_t>(m_state.number("status." + key, 0));
    if (formed)
        consumeKnobs(key);
    respond(x, status, response);
    return 1;
}

}  // namespace

// The library's entry point; extern "C" and default visibility let dlsym find it under its plain
// name. Each call builds a new Controller, so nothing is kept in memory between calls and the
// state folder is the only link from one request to the next.
extern "C" __attribute__((visibility("default"))) unsigned short KVIPMCommand(void* request, void* response)
{
    if (request == nullptr || response == nullptr)
        return 0;
    Controller controller;
    if (!controller.load())
        return 0;
    unsigned short result = controller.command(static_cast<const uint8_t*>(request), static_cast<uint8_t*>(response));
    // Needed after refused requests as well, because counters and knobs may have changed.
    controller.save();
    return result;
}
