// An external enclosure scripted by the test: every storage library loads as
// one entry point of the test's own, which records each SCSI pass-through
// (command block, direction, data) and answers from queues the test fills.
// A queue that runs dry answers success with the enclosure's current page 4.
// The debug log goes into the sandbox, so a test can read the trace.
#ifndef TESTS_SCRIPTEDENCLOSURE_H
#define TESTS_SCRIPTEDENCLOSURE_H

#include "DebugLog.h"
#include "FakeHost.h"
#include "HostPaths.h"
#include "StoreLibRecords.h"
#include "TestProcess.h"

#include <cstring>
#include <deque>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace scripted {

// What one pass-through carried.
struct Call {
    std::vector<U8> cdb;
    U8 dir = 0;
    U32 dataSize = 0;     // the packet head's data size
    U32 blockSize = 0;    // the library block's data size
    U16 target = 0;
    U16 timeout = 0;
    std::vector<U8> data; // the data bytes the engine sent
    U8 op() const { return cdb.empty() ? 0xFF : cdb[0]; }
};

// One answer: a library word, else a SCSI status (2 carries sense key 5).
struct Reply {
    U32 word = 0;
    U8 status = 0;
};

class Enclosure;
inline Enclosure*& current()
{
    static Enclosure* enclosure = nullptr;
    return enclosure;
}

class Enclosure : public FakeHost {
public:
    explicit Enclosure(const std::string& name) : m_box(name)
    {
        answer("./doRPM.sh > /dev/null 2>&1", 0);
        answer("rpm -e kolvadm-storelib-sysfs.i386 > /dev/null 2>&1", 0);
        answer("rm rpm_rc > /dev/null 2>&1", 0);
        for (const char* fixed : {hostpath::VMWARE_RELEASE, hostpath::REDHAT_RELEASE, hostpath::SUSE_RELEASE,
                                  hostpath::ZRT_VERSION, hostpath::WMX_VERSION, hostpath::NEW_WMX_VERSION})
            pathMap[fixed] = m_box.file("absent");
        page.assign(128, 0);
        page[0] = 4;
        current() = this;
        DebugLog::getInstance()->enable(m_box.file("debug.log"));
    }
    ~Enclosure() override
    {
        DebugLog::getInstance()->disable();
        current() = nullptr;
    }

    void* loadLibrary(const std::string& file, int) override
    {
        libraries.push_back(file);
        return &m_handle;
    }
    void* findSymbol(void*, const std::string&) override { return reinterpret_cast<void*>(&entry); }
    int unloadLibrary(void*) override { return 0; }

    // The four version characters of both modules (empty: four NUL bytes).
    void versions(const std::string& emm0, const std::string& emm1)
    {
        setText(16, emm0);
        setText(20, emm1);
    }
    void setText(std::size_t at, const std::string& text)
    {
        for (std::size_t i = 0; i < 4; ++i)
            page[at + i] = i < text.size() ? static_cast<U8>(text[i]) : 0;
    }

    // The calls with this operation code.
    std::vector<Call> calls(U8 op) const
    {
        std::vector<Call> found;
        for (const Call& c : passThroughs)
            if (c.op() == op)
                found.push_back(c);
        return found;
    }
    // The operation codes in order.
    std::vector<U8> ops() const
    {
        std::vector<U8> found;
        for (const Call& c : passThroughs)
            found.push_back(c.op());
        return found;
    }

    // The trace without time stamps.
    std::vector<std::string> trace() const
    {
        std::vector<std::string> lines;
        std::istringstream in(m_box.exists("debug.log") ? m_box.read("debug.log") : "");
        std::string line;
        while (std::getline(in, line)) {
            while (!line.empty() && line[0] == '<') {
                std::size_t end = line.find('>');
                if (end == std::string::npos)
                    break;
                line.erase(0, end + 1);
            }
            lines.push_back(line);
        }
        return lines;
    }

    const Sandbox& box() const { return m_box; }

    std::vector<U8> page;                    // page 4 as the enclosure answers it
    std::deque<Reply> pageAnswers;          // RECEIVE DIAGNOSTIC RESULTS
    std::deque<Reply> writeBufferAnswers;   // WRITE BUFFER
    std::deque<Reply> sendDiagnosticAnswers;
    std::deque<Reply> testUnitReadyAnswers;
    std::vector<Call> passThroughs;
    // Runs after every pass-through that was answered with success.
    std::function<void(const Call&)> afterCall;

private:
    static U32 entry(SL_LIB_CMD_PARAM_T* block)
    {
        Enclosure* self = current();
        if (self == nullptr || block->cmdType != SL_CMD_TYPE_PASSTHRU)
            return SL_SUCCESS;
        return self->passThrough(block);
    }

    static Reply next(std::deque<Reply>& queue)
    {
        if (queue.empty())
            return Reply();
        Reply a = queue.front();
        queue.pop_front();
        return a;
    }

    U32 passThrough(SL_LIB_CMD_PARAM_T* block)
    {
        SL_SCSI_PASSTHRU_T* head = static_cast<SL_SCSI_PASSTHRU_T*>(block->pData);
        U8* data = slPassThruData(head);
        Call call;
        call.cdb.assign(head->cdb, head->cdb + head->cdbLength);
        call.dir = head->dir;
        call.dataSize = head->dataSize;
        call.blockSize = block->dataSize;
        call.target = head->targetId;
        call.timeout = head->timeout;
        if (head->dir == SL_DIR_WRITE)
            call.data.assign(data, data + head->dataSize);
        passThroughs.push_back(call);

        Reply a;
        switch (call.op()) {
        case 0x1C: a = next(pageAnswers); break;
        case 0x3B: a = next(writeBufferAnswers); break;
        case 0x1D: a = next(sendDiagnosticAnswers); break;
        case 0x00: a = next(testUnitReadyAnswers); break;
        default: break;
        }
        if (a.word != 0)
            return a.word;
        head->scsiStatus = a.status;
        if (a.status == SCSI_STATUS_CHECK_CONDITION) {
            head->pRequestSenseData[0] = 0x70;
            head->pRequestSenseData[2] = 0x05;
            head->pRequestSenseData[12] = 0x24;
        }
        if (a.status != 0)
            return SL_SUCCESS;
        if (call.op() == 0x1C)
            std::memcpy(data, page.data(), std::min<std::size_t>(head->dataSize, page.size()));
        if (afterCall)
            afterCall(call);
        return SL_SUCCESS;
    }

    Sandbox m_box;
    int m_handle = 0;
};

}  // namespace scripted

#endif
