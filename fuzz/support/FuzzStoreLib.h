// A storage library whose every answer comes from the fuzzer's bytes, loaded
// in-process under the three library names through the fuzz host.
//
// The input is a list of answers. Each answer is for one kind of call: the
// library (0, 1 or 2), the command type and command, and three selector bytes
// (a pass-through's first three CDB bytes, the flash type of a flash, else
// zero). The calls of one kind take the answers of that kind in order; a call
// whose kind has none left gets the fallback (by default a failure word).
//
// One answer on the wire, 13 bytes and a payload:
//   lib, cmdType, cmd, selector[3], result word (4 bytes, little-endian),
//   SCSI status, payload length (2 bytes, little-endian), payload.
// The payload fills the data record of the call; for a pass-through its first
// 32 bytes are the sense data and the rest the data that comes back (only for
// a read).
//
// The library checks what a real one relies on: a pass-through packet that
// would make it write past its block, a record the engine declares larger
// than it is (the library touches every declared byte, so the sanitizer sees
// it), or a call after the library was exited stops the process.
#ifndef FUZZ_FUZZSTORELIB_H
#define FUZZ_FUZZSTORELIB_H

#include "StoreLibRecords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fuzzlib {

constexpr std::size_t ANSWER_HEAD = 13;

// The word a call gets when no answer is left for it.
constexpr U32 NO_ANSWER = 0x8001;

struct CallKind {
    U8 lib = 0;
    U8 cmdType = 0;
    U8 cmd = 0;
    U8 selector[3] = {0, 0, 0};
    std::uint64_t key() const;
};

// The kind of a call the engine makes.
CallKind kindOf(int lib, const SL_LIB_CMD_PARAM_T& block);

// Writes answers in the wire form, for the seeds.
class AnswerScript {
public:
    // A command without a pass-through: the record's bytes.
    AnswerScript& command(U8 lib, U8 cmdType, U8 cmd, U32 word, const std::string& record = "");
    // A flash of that type.
    AnswerScript& flash(U8 lib, U8 flashType, U32 word);
    // A pass-through with this CDB start: status, sense and data.
    AnswerScript& scsi(U8 lib, U8 op, U8 byte1, U8 byte2, U8 status, const std::string& data = "",
                       const std::string& sense = "", U32 word = 0);
    AnswerScript& raw(const CallKind& kind, U32 word, U8 status, const std::string& payload);
    const std::string& bytes() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Little helpers for records in seeds.
std::string le16(unsigned value);
std::string le32(U32 value);
std::string zeros(std::size_t count);
// The text in a field of that width, NUL-padded (cut when longer).
std::string field(const std::string& text, std::size_t width);
// Any record as bytes.
template <class Record>
std::string recordBytes(const Record& record)
{
    return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class FuzzStoreLib {
public:
    // The library, registered with the fuzz host under the three names (and
    // the ESX folder's names) the adapter loads.
    static FuzzStoreLib& instance();

    // Takes the answers of the next run; every earlier one is forgotten.
    void load(const std::uint8_t* data, std::size_t size);
    void load(const std::string& bytes)
    {
        load(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

    // Forgets the answers and every setting: the end of a run frees all
    // that the run made, so that the fuzzer sees no growth that looks like a
    // leak.
    void clear();

    // When the answers of a kind run out: repeat its last answer when that
    // one succeeded (word 0, good status) and answer with the fallback word
    // otherwise (repeatGood true), or always answer with the fallback word
    // (false, the default). The fallback answer carries no data.
    bool repeatGood = false;
    U32 fallbackWord = NO_ANSWER;
    // Sees every call before it is answered (the block as the engine sent it).
    std::function<void(int lib, const SL_LIB_CMD_PARAM_T& block)> observe;
    // A device of the target's own: when it returns true it has answered the
    // call (record filled, word set). It is asked before the answer list, or
    // (deviceAfterAnswers) only for a call whose kind has no answer left, in
    // place of the fallback.
    std::function<bool(int lib, SL_LIB_CMD_PARAM_T& block, U32& word)> device;
    bool deviceAfterAnswers = false;

    unsigned long calls() const { return m_calls; }

    U32 process(int lib, SL_LIB_CMD_PARAM_T* block);

private:
    FuzzStoreLib();

    // One answer; its payload lies in the copy of the input. Answers of one
    // kind are chained in input order.
    struct Answer {
        U32 word = 0;
        U8 status = 0;
        std::size_t at = 0;
        std::size_t length = 0;
        std::size_t next = 0;   // index + 1 of the kind's next answer, 0 for none
    };
    struct Queue {
        std::uint64_t key = 0;
        std::size_t head = 0;   // index + 1 of the next answer, 0 when none is left
        std::size_t tail = 0;
        std::size_t last = 0;   // index + 1 of the answer taken last
    };

    // The answer for the next call of the kind, or null when there is none.
    const Answer* nextAnswer(const CallKind& kind);
    void fillPassThrough(SL_LIB_CMD_PARAM_T* block, const Answer& answer);
    void fillRecord(SL_LIB_CMD_PARAM_T* block, const Answer& answer);

    std::string m_input;
    std::vector<Answer> m_answers;
    std::vector<Queue> m_queues;   // few kinds: looked up one by one
    bool m_exited[3] = {false, false, false};
    unsigned long m_calls = 0;
};

// Clears the library when a run ends, on every way out of it.
class ClearAtEnd {
public:
    ClearAtEnd() = default;
    ~ClearAtEnd() { FuzzStoreLib::instance().clear(); }
    ClearAtEnd(const ClearAtEnd&) = delete;
    ClearAtEnd& operator=(const ClearAtEnd&) = delete;
};

}  // namespace fuzzlib

#endif
