// The simulated storage library's core, shared by the files of each device
// kind: the server the scenario describes, the library's state within one
// load, the call being served, the call log, and the tables through which each
// device kind's file adds its commands, SCSI operation codes and scenario
// objects. Everything here has hidden visibility: each of the three built
// libraries keeps its own copy.
//
// A new device kind is a new file in this folder (picked up by the build) that
// registers what it serves:
//   - library commands:  const CommandRow kRows[] = {...};
//                        CommandRegistrar reg(kRows, count);
//   - SCSI operation codes of a pass-through:
//                        ScsiRegistrar reg(opcode, priority, handler);
//     A handler returns false for a device it does not simulate, so that the
//     next one (by priority, lowest first) gets the command.
//   - scenario objects of a kind of its own:
//                        ObjectKindRegistrar reg("kind");
//     Their lines are kept in Server::objects with every key and written back
//     to the state file as they stand.
// Keys the core does not know on controller and device lines are kept in
// their `extra` map, read by the kind's file and written back to the state.
#ifndef SIMCORE_H
#define SIMCORE_H

#include "StoreLibRecords.h"

#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifndef SIM_LIB_INDEX
#error "SIM_LIB_INDEX must be 0, 1 or 2"
#endif

namespace sim {

const U32 SIM_ERR_REFUSED = 0x8004;     // a call no real library would take
const U32 SIM_ERR_NO_DEVICE = 0x800C;   // no such device on the controller

const U32 kCtrlIdProper = 0x00FFFFFF;
const U32 kCtrlIdReserved = 0xF0000000;

// ---------------------------------------------------------------------------
// The server as the scenario describes it

// Fixed-format sense data: key, additional sense code and qualifier, behind
// the response code of byte 0 (0x70 current error, 0x71 deferred error; 0: a
// device that answers without valid sense data).
const U8 kSenseCurrent = 0x70;
const U8 kSenseDeferred = 0x71;

struct Sense {
    U8 key = 0;
    U8 asc = 0;
    U8 ascq = 0;
    U8 code = kSenseCurrent;
};

const Sense kInvalidOpcode{0x05, 0x20, 0x00};
const Sense kInvalidField{0x05, 0x24, 0x00};

// Keys of a scenario line that only a device kind's file reads. Setting one
// marks the state for writing.
struct Extras {
    std::map<std::string, std::string> extra;

    bool hasKey(const std::string& key) const { return extra.count(key) != 0; }
    std::string get(const std::string& key, const std::string& fallback = std::string()) const;
    // A number (decimal or 0x hexadecimal); the fallback when absent or not a number.
    unsigned long long getNumber(const std::string& key, unsigned long long fallback) const;
    // Hexadecimal digits as bytes; empty when absent or malformed.
    std::vector<U8> getBytes(const std::string& key) const;
    void set(const std::string& key, const std::string& value);
    void setNumber(const std::string& key, unsigned long long value);
    void setBytes(const std::string& key, const std::vector<U8>& bytes);
    void erase(const std::string& key);
};

struct Component {
    std::string name;
    std::string version;
};

struct Controller : Extras {
    U32 id = 0;
    std::string product;
    std::string package;
    U16 vendor = 0;
    U16 device = 0;
    U16 subVendor = 0;
    U16 subDevice = 0;
    U32 bus = 0;
    U8 dev = 0;
    U8 func = 0;
    std::vector<Component> components;
};

struct Device : Extras {
    U32 ctrl = 0;
    U16 id = 0;
    U8 type = 0;
    U8 intf = 0;
    U16 encl = 0xFFFF;
    U16 seq = 0;
    U8 speed = 0;
    bool locked = false;
    unsigned long long sasAddr = 0;
    std::string vendor;
    std::string product;
    std::string revision;
    std::string serial;
    std::vector<U8> inquiry;                 // whole standard INQUIRY data, when given
    std::map<U8, std::vector<U8>> vpd;       // whole VPD pages by page code
    std::map<U8, std::vector<U8>> diag;      // whole diagnostic pages by page code
    std::deque<Sense> sense;                 // pending sense for REQUEST SENSE
};

// A line of a kind that a device kind's file registered (say, a logical drive).
struct Object : Extras {
    std::string kind;
};

struct FaultRule {
    U8 cmdType = 0;
    U8 cmd = 0;
    bool hasCtrl = false;
    U32 ctrl = 0;
    bool hasDev = false;
    U16 dev = 0;
    int op = -1;                 // CDB operation code of a pass-through
    int flashType = -1;          // parameter byte 0 of a flash (1,3)
    unsigned nth = 1;            // first matching call that fires
    unsigned times = 1;          // matching calls that fire from there; 0 = all
    unsigned seen = 0;
    bool hasWord = false;
    U32 word = 0;
    bool hasStatus = false;
    U8 status = 0;
    Sense sense;
    bool pending = false;        // the sense also waits for the next REQUEST SENSE
};

struct Server {
    std::vector<Controller> controllers;
    std::vector<Device> devices;
    std::vector<Object> objects;
    std::vector<FaultRule> faults;
};

// ---------------------------------------------------------------------------
// The library's state within one load

enum class Phase { Fresh, Ready, Exited };

struct LibraryState {
    bool loaded = false;
    Phase phase = Phase::Fresh;
    bool initTried = false;
    bool dirty = false;          // the state file is written after this call
    unsigned long calls = 0;
    Server server;
    std::vector<std::string> scenarioErrors;
};

extern LibraryState g_state;

// The scenario and state files (SimScenario.cpp): the server is read once per
// load, from the state file when a run left one (fault rules always from the
// scenario); the state is written after every call that changed it.
void loadServer();
void writeState();
// A scenario object kind some device kind's file registered.
bool isObjectKind(const std::string& kind);

Device* findDevice(Server& server, U32 ctrl, U16 id);
Controller* findController(Server& server, U32 ctrl);
// The registered objects of one kind, in scenario order.
std::vector<Object*> findObjects(Server& server, const std::string& kind);

// ---------------------------------------------------------------------------
// One call

struct Call {
    SL_LIB_CMD_PARAM_T* block = nullptr;
    std::string violation;
    std::string note;
    std::string passThru;     // the packet's head for the log line
    SL_SCSI_PASSTHRU_T* packet = nullptr;
    U8* packetData = nullptr;

    // Logs a VIOLATION (the first reason given) and answers SIM_ERR_REFUSED.
    bool refuse(const std::string& why)
    {
        if (violation.empty())
            violation = why;
        return false;
    }
};

// None: no reference; PdDevice: a device id and nothing else; Controller: the
// controller's own device id 0xFFFE and nothing else; LdTarget: a logical
// drive's target id (SL_LD_REF byte 2) and nothing else; Checked: the
// handler checks the reference itself.
enum class RefUse { None, PdDevice, Controller, LdTarget, Checked };

const long DATA_ANY_SIZE = -2;   // a whole image: any non-zero size

struct CommandRow {
    U8 cmdType;
    U8 cmd;
    const char* name;
    long dataSize;     // exact size of the data record; -1: the pass-through packet; DATA_ANY_SIZE
    RefUse ref;
    U32 (*handler)(Call&);
    bool flashTypeParam = false;   // parameter byte 0 carries the flash type (0, 1 or 3)
};

struct CommandRegistrar {
    CommandRegistrar(const CommandRow* rows, std::size_t count);
};

// One SCSI operation code of a pass-through for the devices a handler
// simulates: it returns false for any other device. The answer word goes to rc.
using ScsiHandler = bool (*)(Call& call, Device& d, U32& rc);

struct ScsiRegistrar {
    ScsiRegistrar(U8 opcode, int priority, ScsiHandler handler);
};

struct ObjectKindRegistrar {
    explicit ObjectKindRegistrar(const char* kind);
};

// ---------------------------------------------------------------------------
// Helpers of every device kind

void appendLog(const std::string& line);
std::string hexBytes(const U8* bytes, std::size_t n);
std::string hexWord(U32 value, int width);
U32 digest(const U8* bytes, std::size_t n);
bool allZero(const U8* bytes, std::size_t n);

// CHECK CONDITION with fixed-format sense data in the packet's sense area.
void setCheckCondition(Call& call, const Sense& s);
// Copies an answer into the packet's data, cut at the allocation length and
// the packet's data size.
void giveData(Call& call, const std::vector<U8>& answer, std::size_t allocation);
void putText(std::vector<U8>& data, std::size_t at, std::size_t width, const std::string& text, char pad);
// Text into a fixed field: cut at the field's width, zero-filled after it.
void copyText(char* field, std::size_t width, const std::string& text);
// REQUEST SENSE data (fixed format) from the device's pending sense, "no
// sense" when none is pending.
void giveSense(Call& call, Device& d);
// A direction that does not fit the CDB is a violation.
bool expectDirection(Call& call, U8 wanted);

std::vector<U8> standardInquiry(const Device& d);

// The controller a call names; null when the scenario has none of that id.
Controller* callController(const Call& call);
// The call's data record (the core has checked its size), zero-filled before
// it is answered.
template <class Record>
Record* answerRecord(Call& call)
{
    Record* record = static_cast<Record*>(call.block->pData);
    std::memset(record, 0, sizeof *record);
    return record;
}

// ---------------------------------------------------------------------------
// Command blocks, read once for every device kind (the simulator's own
// reading of the SCSI layouts, not the engine's builders)

// The 16-bit length in bytes 3-4 of a 6-byte block: the allocation length of
// INQUIRY and RECEIVE DIAGNOSTIC RESULTS, the parameter list length of SEND
// DIAGNOSTIC.
std::size_t cdbLength16(const U8* cdb);

// WRITE BUFFER(10).
struct WriteBufferCdb {
    U8 modeByte;     // byte 1 whole: the mode in bits 0-4, bits 5-7 reserved
    U8 mode;
    U8 bufferId;
    U32 offset;      // 24 bits
    U32 length;      // parameter list length, 24 bits
    U8 control;
};
WriteBufferCdb readWriteBuffer(const U8* cdb);

}  // namespace sim

#endif
