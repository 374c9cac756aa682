/*
 * Serves the storage library's calls in-process from a scripted list of answers. AnswerScript
 * writes that list in wire form, load splits it into m_answers with one chain per CallKind key,
 * and process takes from those chains. The singleton's constructor registers three entry points
 * with the fuzz host, and each passes its own library index to process. There a block is checked
 * and its bytes touched before the observer, the target's device or the answer list sees it. The
 * exit flags and the answer chains are shared state, so load must come before the calls of a run
 * and clear after them.
 */
#include "FuzzStoreLib.h"

#include "FuzzHost.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_WITH_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// This test is nested because a compiler without __has_feature could not parse the call, even
// behind a defined() in the same condition.
#define FUZZ_WITH_ASAN 1
#endif
#endif
#ifdef FUZZ_WITH_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace fuzzlib {

namespace {

// The engine handed the library something a real one would trip over.
[[noreturn]] void engineFault(const char* what)
{
    // Aborting rather than returning an error word makes the fuzzer record the input as a crash;
    // the engine could handle an error word and hide the fault.
    std::fprintf(stderr, "fuzz storage library: %s\n", what);
    std::abort();
}

// The entry point receives only the block, so the library index has to be fixed in a function of
// its own; process uses it to pick the exit flag and the answer chain.
U32 entry0(SL_LIB_CMD_PARAM_T* block)
{
    return FuzzStoreLib::instance().process(0, block);
}

U32 entry1(SL_LIB_CMD_PARAM_T* block)
{
    return FuzzStoreLib::instance().process(1, block);
}

U32 entry2(SL_LIB_CMD_PARAM_T* block)
{
    return FuzzStoreLib::instance().process(2, block);
}

// Commands whose record carries data to the library; every other command's
// record is filled by it.
bool dataGoesOut(const SL_LIB_CMD_PARAM_T& block)
{
    // For these two commands fillRecord leaves the engine's record untouched, and only the
    // answer's word gets back.
    return block.cmdType == SL_CMD_TYPE_CTRL
        && (block.cmd == SL_FLASH_CTRL_IMAGE || block.cmd == SL_SET_PATROL_READ_PROPERTIES);
}

// Reads the record as a library that takes it whole would: under the address
// sanitizer the whole declared range is checked at once, and the first bad
// byte is read so that the sanitizer reports it; otherwise its ends are read.
void touch(const U8* bytes, std::size_t size)
{
    // With a size of zero, bytes[size - 1] would index far outside the record.
    if (size == 0)
        return;
#ifdef FUZZ_WITH_ASAN
    // The call gives the first poisoned address in the range, or null when the whole range may be
    // read.
    if (void* bad = __asan_region_is_poisoned(const_cast<U8*>(bytes), size)) {
        // The volatile read cannot be optimised away, so the sanitizer reports at the exact bad
        // byte.
        volatile U8 byte = *static_cast<volatile U8*>(bad);
        (void)byte;
    }
#else
    volatile U8 first = bytes[0];
    volatile U8 last = bytes[size - 1];
    (void)first;
    (void)last;
#endif
}

}  // namespace

std::uint64_t CallKind::key() const
{
    // Each field gets its own byte, so two kinds share a key only when all six bytes agree: lib 1,
    // type 2, command 3 and selector 4, 5, 6 give 0x010203040506. The casts come before the shifts
    // because a shift by 32 or 40 would not fit an int.
    return static_cast<std::uint64_t>(lib) << 40 | static_cast<std::uint64_t>(cmdType) << 32
         | static_cast<std::uint64_t>(cmd) << 24 | static_cast<std::uint64_t>(selector[0]) << 16
         | static_cast<std::uint64_t>(selector[1]) << 8 | selector[2];
}

CallKind kindOf(int lib, const SL_LIB_CMD_PARAM_T& block)
{
    CallKind kind;
    kind.lib = static_cast<U8>(lib);
    kind.cmdType = block.cmdType;
    kind.cmd = block.cmd;
    if (block.cmdType == SL_CMD_TYPE_PASSTHRU && block.pData != nullptr
        && block.dataSize >= SL_SCSI_PASSTHRU_HEAD_SIZE) {
        // The head size was checked first, so cdbLength and the CDB can be read. A CDB of two
        // bytes leaves selector[2] at zero, and a seed must use zero there to match.
        const SL_SCSI_PASSTHRU_T* packet = static_cast<const SL_SCSI_PASSTHRU_T*>(block.pData);
        for (std::size_t i = 0; i < 3 && i < packet->cdbLength; ++i)
            kind.selector[i] = packet->cdb[i];
    } else if (block.cmdType == SL_CMD_TYPE_CTRL && block.cmd == SL_FLASH_CTRL_IMAGE) {
        kind.selector[0] = block.cmdParam_1b[0];
    }
    return kind;
}

std::string le16(unsigned value)
{
    // Low byte first: 0x1234 becomes 34 12. Bits above the lowest 16 are dropped.
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

std::string le32(U32 value)
{
    return le16(value & 0xFFFF) + le16(value >> 16);
}

std::string zeros(std::size_t count)
{
    return std::string(count, '\0');
}

std::string field(const std::string& text, std::size_t width)
{
    std::string padded = text.substr(0, width);
    padded.resize(width, '\0');
    return padded;
}

AnswerScript& AnswerScript::raw(const CallKind& kind, U32 word, U8 status, const std::string& payload)
{
    // The order of these appends is the layout load reads back: kind in bytes 0 to 5, word in 6 to
    // 9, status in 10, payload length in 11 and 12. Change both together.
    m_bytes += static_cast<char>(kind.lib);
    m_bytes += static_cast<char>(kind.cmdType);
    m_bytes += static_cast<char>(kind.cmd);
    for (U8 s : kind.selector)
        m_bytes += static_cast<char>(s);
    m_bytes += le32(word);
    m_bytes += static_cast<char>(status);
    m_bytes += le16(static_cast<unsigned>(payload.size()));
    m_bytes += payload;
    return *this;
}

AnswerScript& AnswerScript::command(U8 lib, U8 cmdType, U8 cmd, U32 word, const std::string& record)
{
    CallKind kind;
    kind.lib = lib;
    kind.cmdType = cmdType;
    kind.cmd = cmd;
    return raw(kind, word, 0, record);
}

AnswerScript& AnswerScript::flash(U8 lib, U8 flashType, U32 word)
{
    CallKind kind;
    kind.lib = lib;
    kind.cmdType = SL_CMD_TYPE_CTRL;
    kind.cmd = SL_FLASH_CTRL_IMAGE;
    kind.selector[0] = flashType;
    return raw(kind, word, 0, "");
}

AnswerScript& AnswerScript::scsi(U8 lib, U8 op, U8 byte1, U8 byte2, U8 status, const std::string& data,
                                 const std::string& sense, U32 word)
{
    CallKind kind;
    kind.lib = lib;
    kind.cmdType = SL_CMD_TYPE_PASSTHRU;
    kind.cmd = SL_SCSI_PASSTHRU;
    kind.selector[0] = op;
    kind.selector[1] = byte1;
    kind.selector[2] = byte2;
    // The payload has no separate sense length, so data must start exactly at SL_SCSI_SENSE_SIZE.
    // With 18 sense bytes and 4 data bytes the sense is padded to 32 and the payload is 36 bytes.
    // Without data it stays 18 bytes, and only those overwrite the packet's sense field.
    std::string payload = sense.substr(0, SL_SCSI_SENSE_SIZE);
    if (!data.empty())
        payload.resize(SL_SCSI_SENSE_SIZE, '\0');
    return raw(kind, word, status, payload + data);
}

FuzzStoreLib& FuzzStoreLib::instance()
{
    // Never deleted, so calls made while the process exits still find the library.
    static FuzzStoreLib* library = new FuzzStoreLib;
    return *library;
}

FuzzStoreLib::FuzzStoreLib()
{
    FuzzHost& host = FuzzHost::instance();
    const std::map<std::string, void*> first = {{"ProcessLibCommand", reinterpret_cast<void*>(&entry0)}};
    const std::map<std::string, void*> second = {{"ProcessLibCommandIR", reinterpret_cast<void*>(&entry1)}};
    const std::map<std::string, void*> third = {{"ProcessLibCommandIR2", reinterpret_cast<void*>(&entry2)}};
    for (const char* folder : {"./", "ESX/"}) {
        host.addLibrary(std::string(folder) + "libstorelib.so", first);
        host.addLibrary(std::string(folder) + "libstorelibir.so", second);
        host.addLibrary(std::string(folder) + "libstorelibir-2.so", third);
    }
}

// Splits the input into answers without rejecting any bytes: a tail shorter than a head is
// ignored. The settings, such as repeatGood and device, are left as they are.
void FuzzStoreLib::load(const std::uint8_t* data, std::size_t size)
{
    std::fill(std::begin(m_exited), std::end(m_exited), false);
    m_calls = 0;
    m_input.assign(reinterpret_cast<const char*>(data), size);
    m_answers.clear();
    m_queues.clear();
    m_answers.reserve(size / ANSWER_HEAD);
    std::size_t at = 0;
    // at never passes size, because the payload length is clamped below, so this unsigned
    // subtraction cannot wrap.
    while (size - at >= ANSWER_HEAD) {
        const std::uint8_t* head = data + at;
        CallKind kind;
        // Folds any byte to a library that exists: 7 becomes 1.
        kind.lib = static_cast<U8>(head[0] % 3);
        kind.cmdType = head[1];
        kind.cmd = head[2];
        std::memcpy(kind.selector, head + 3, 3);
        Answer answer;
        answer.word = static_cast<U32>(head[6]) | static_cast<U32>(head[7]) << 8 | static_cast<U32>(head[8]) << 16
                    | static_cast<U32>(head[9]) << 24;
        answer.status = head[10];
        std::size_t length = static_cast<std::size_t>(head[11]) | static_cast<std::size_t>(head[12]) << 8;
        at += ANSWER_HEAD;
        answer.at = at;
        // A length beyond the input is cut to what is left. In a 20-byte input whose head declares
        // 100, the payload is the 7 bytes after the head and the loop ends.
        answer.length = std::min(length, size - at);
        at += answer.length;
        m_answers.push_back(answer);
        // The size after the push is the new answer's index plus one, which keeps 0 free to mean
        // none.
        const std::size_t index = m_answers.size();
        const std::uint64_t key = kind.key();
        auto queue = std::find_if(m_queues.begin(), m_queues.end(), [key](const Queue& q) { return q.key == key; });
        if (queue == m_queues.end()) {
            Queue added;
            added.key = key;
            added.head = index;
            added.tail = index;
            m_queues.push_back(added);
        } else {
            // Links the kind's former last answer to this one, so a chain keeps input order even
            // when other kinds lie between.
            m_answers[queue->tail - 1].next = index;
            queue->tail = index;
            if (queue->head == 0)
                queue->head = index;
        }
    }
}

void FuzzStoreLib::clear()
{
    // Swapping with an empty temporary gives the memory back, where clear() would keep the
    // capacity.
    std::string().swap(m_input);
    std::vector<Answer>().swap(m_answers);
    std::vector<Queue>().swap(m_queues);
    repeatGood = false;
    fallbackWord = NO_ANSWER;
    observe = nullptr;
    device = nullptr;
    deviceAfterAnswers = false;
}

const FuzzStoreLib::Answer* FuzzStoreLib::nextAnswer(const CallKind& kind)
{
    const std::uint64_t key = kind.key();
    auto queue = std::find_if(m_queues.begin(), m_queues.end(), [key](const Queue& q) { return q.key == key; });
    if (queue == m_queues.end())
        return nullptr;
    if (queue->head != 0) {
        // last is kept when the chain moves on, because the repeat below needs the answer after
        // head has become 0. The returned pointer leads into m_answers and holds until the next
        // load or clear.
        queue->last = queue->head;
        queue->head = m_answers[queue->head - 1].next;
        return &m_answers[queue->last - 1];
    }
    if (repeatGood && queue->last != 0) {
        const Answer& last = m_answers[queue->last - 1];
        if (last.word == SL_SUCCESS && last.status == SCSI_STATUS_GOOD)
            return &last;
    }
    return nullptr;
}

void FuzzStoreLib::fillPassThrough(SL_LIB_CMD_PARAM_T* block, const Answer& answer)
{
    SL_SCSI_PASSTHRU_T* packet = static_cast<SL_SCSI_PASSTHRU_T*>(block->pData);
    U8* data = slPassThruData(packet);
    packet->scsiStatus = answer.status;
    const char* payload = m_input.data() + answer.at;
    // A payload shorter than the sense field is all sense, which makes the data length below zero.
    std::size_t sense = std::min<std::size_t>(answer.length, SL_SCSI_SENSE_SIZE);
    std::memcpy(packet->pRequestSenseData, payload, sense);
    if (packet->dir == SL_DIR_READ || packet->dir == SL_DIR_BOTH) {
        // packet->dataSize is a safe bound for the copy only because process has already compared
        // it with the block's size.
        std::size_t length = std::min<std::size_t>(answer.length - sense, packet->dataSize);
        std::memcpy(data, payload + sense, length);
    }
}

void FuzzStoreLib::fillRecord(SL_LIB_CMD_PARAM_T* block, const Answer& answer)
{
    if (block->dataSize == 0)
        return;
    U8* record = static_cast<U8*>(block->pData);
    if (dataGoesOut(*block))
        return;
    // A short payload leaves the rest of the record as the engine sent it; a long one is cut at
    // dataSize.
    std::memcpy(record, m_input.data() + answer.at, std::min<std::size_t>(answer.length, block->dataSize));
}

U32 FuzzStoreLib::process(int lib, SL_LIB_CMD_PARAM_T* block)
{
    if (block == nullptr)
        engineFault("null command block");
    ++m_calls;
    const bool isInit = block->cmdType == SL_CMD_TYPE_LIBRARY && block->cmd == SL_INIT_LIBRARY;
    // Initialising is the one call allowed after an exit, and it clears the flag further down.
    // Each library has its own flag.
    if (m_exited[lib] && !isInit)
        engineFault("call after the library was exited");
    if (block->dataSize > 0 && block->pData == nullptr)
        engineFault("data size without a data record");
    const bool passThrough = block->cmdType == SL_CMD_TYPE_PASSTHRU;
    if (passThrough) {
        if (block->pData == nullptr || block->dataSize < SL_SCSI_PASSTHRU_HEAD_SIZE)
            engineFault("pass-through without a whole packet head");
        const SL_SCSI_PASSTHRU_T* packet = static_cast<const SL_SCSI_PASSTHRU_T*>(block->pData);
        // The check above guarantees dataSize is at least the head size, so the subtraction cannot
        // wrap.
        if (packet->dataSize > block->dataSize - SL_SCSI_PASSTHRU_HEAD_SIZE)
            engineFault("pass-through packet declares more data than its block holds");
        if (packet->cdbLength > SL_SCSI_MAX_CDB)
            engineFault("pass-through CDB longer than the packet's field");
    }
    // Every declared byte is read, as a library that takes the record whole.
    if (block->dataSize > 0)
        touch(static_cast<const U8*>(block->pData), block->dataSize);
    if (observe)
        observe(lib, *block);

    // The flags follow the command itself, whatever word the answer then carries: an exit answered
    // with a failure still counts as exited.
    if (isInit)
        m_exited[lib] = false;
    if (block->cmdType == SL_CMD_TYPE_LIBRARY && block->cmd == SL_EXIT_LIBRARY)
        m_exited[lib] = true;

    U32 word = 0;
    // A device that returns true ends the call here, so no scripted answer is used up. When it
    // returns false, the word it may have set is not used.
    if (device && !deviceAfterAnswers && device(lib, *block, word))
        return word;
    const Answer* answer = nextAnswer(kindOf(lib, *block));
    if (answer == nullptr && device && deviceAfterAnswers && device(lib, *block, word))
        return word;
    // The default answer has length 0 and status 0, so the fill functions copy no payload bytes,
    // though a pass-through still gets its SCSI status written.
    Answer fallback;
    if (answer == nullptr) {
        fallback.word = fallbackWord;
        answer = &fallback;
    }
    if (passThrough)
        fillPassThrough(block, *answer);
    else
        fillRecord(block, *answer);
    return answer->word;
}

}  // namespace fuzzlib
