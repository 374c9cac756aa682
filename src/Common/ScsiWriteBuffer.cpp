// The chunked WRITE BUFFER sender of the device base (ZEBDevice::sendWriteBuffer).
#include "ScsiWriteBuffer.h"

#include "DebugLog.h"
#include "Host.h"
#include "ScsiCommands.h"
#include "ScsiPassThru.h"
#include "StoreLibRecords.h"
#include "ZEBDevice.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>

namespace {

const U8 REQUEST_SENSE_LENGTH = 128;
// A chunk the device refused with a SCSI status counts as failed: a word
// that is neither success nor busy.
const U32 SCSI_STATUS_FAILED = 2;

bool isResent(U32 word, const WriteBufferPolicy& policy)
{
    return word == SL_ERR_BUSY_2 || word == SL_ERR_BUSY || (policy.senseOnCheck && word == SL_WRITE_BUFFER_RESULT_45);
}

}  // namespace

namespace {

// One image on its way: the packet of the chunk in flight and the logging
// of what the device answers.
class WriteBufferTransfer {
public:
    WriteBufferTransfer(ZEBStoreLibTalker* talker, U32 ctrlId, U16 deviceId, DebugLog* log,
                        const WriteBufferPolicy& policy, const WriteBufferTexts& texts, U32& storelibError)
        : m_talker(talker), m_ctrlId(ctrlId), m_deviceId(deviceId), m_log(log), m_policy(policy), m_texts(texts),
          m_storelibError(storelibError)
    {
    }

    // Sends one chunk, resending it while the device is busy; the last word.
    U32 sendChunk(PassThruPacket& packet)
    {
        U32 word = send(packet);
        m_log->line() << "WriteBuffer: Return code from ProcessLibCommand = " << logNum(word);
        if (word == SL_SUCCESS && m_texts.checkingStatus != nullptr)
            m_log->line() << m_texts.checkingStatus;
        word = checkStatus(packet, word, 0);
        if (word == SL_WRITE_BUFFER_RESULT_45 && m_policy.senseOnCheck)
            requestSense();

        for (int retry = 1; retry <= m_policy.retries && isResent(word, m_policy); ++retry) {
            host().sleepSeconds(m_policy.retryWait);
            packet.clearStatus();
            word = send(packet);
            m_log->line() << "WriteBuffer: retry=" << logNum(retry) << ": Return code  = " << logNum(word);
            word = checkStatus(packet, word, 1);
        }
        return word;
    }

private:
    U32 send(PassThruPacket& packet)
    {
        if (m_talker == nullptr)
            return SL_ERR_LIB_NOT_LOADED;
        return m_talker->doProcessLibCommand(m_ctrlId, m_deviceId, packet);
    }

    // A good word with a SCSI status other than GOOD: the status and the
    // sense are logged and kept, and the chunk has failed.
    U32 checkStatus(const PassThruPacket& packet, U32 word, int which)
    {
        if (word != SL_SUCCESS || packet.scsiStatus() == SCSI_STATUS_GOOD)
            return word;
        const bool decimal = m_texts.senseLog == WriteBufferSenseLog::DecimalNumbers;
        if (decimal)
            m_log->line() << m_texts.scsiStatus[which] << logDec(packet.scsiStatus());
        else
            m_log->line() << m_texts.scsiStatus[which] << logNum(packet.scsiStatus());
        if (m_texts.senseLog == WriteBufferSenseLog::EntryPerByte) {
            packet.sense().logByteEntries(m_log, m_texts.senseData[which]);
        } else {
            LogEntry out = m_log->line();
            out << m_texts.senseData[which];
            packet.sense().logNumbers(out, decimal);
        }
        m_storelibError = packet.scsiStatus();
        return SCSI_STATUS_FAILED;
    }

    // One REQUEST SENSE in a packet of its own; what it answers is only logged.
    void requestSense()
    {
        m_log->line() << m_texts.senseRequest;
        PassThruPacket packet(REQUEST_SENSE_LENGTH, PassThruPacket::FAMILY_LAYOUT);
        if (!packet.setCommand(m_deviceId, cdbRequestSense(REQUEST_SENSE_LENGTH), SL_DIR_BOTH, m_policy.timeout))
            return;
        const U32 word = send(packet);
        m_log->line() << "WriteBuffer: Return code from ProcessLibCommand for request sense = " << logNum(word);
        if (word == SL_SUCCESS)
            ScsiSense(packet.answer()).logByteEntries(m_log, "RequestSenseData=");
    }

    ZEBStoreLibTalker* m_talker;
    U32 m_ctrlId;
    U16 m_deviceId;
    DebugLog* m_log;
    const WriteBufferPolicy& m_policy;
    const WriteBufferTexts& m_texts;
    U32& m_storelibError;
};

}  // namespace

int ZEBDevice::sendWriteBuffer(const unsigned char* image, long size, const WriteBufferPolicy& policy,
                               const WriteBufferTexts& texts)
{
    WriteBufferTransfer transfer(m_storeLibTalker, m_CtrlId, m_DeviceId, m_DebugLog, policy, texts, m_storelibError);
    long offset = 0;
    while (offset < size) {
        const long left = size - offset;
        const long length = policy.chunkSize == 0 ? 0 : (left < policy.chunkSize ? left : policy.chunkSize);
        if (texts.sendingLine)
            m_DebugLog->line() << "Sending " << logNum(length) << " bytes --- " << logNum(left - length) << " to go";
        if (texts.offsetLines) {
            m_DebugLog->line() << "bufPointer=" << logNum(offset);
            m_DebugLog->line() << "bufferBytesToSend=" << logNum(length);
        }

        PassThruPacket packet(static_cast<std::size_t>(length), PassThruPacket::FAMILY_LAYOUT);
        if (!packet) {
            m_UpdateStatus = ZEBSTATUS_NOMEMORY;
            return ZEBSTATUS_NOMEMORY;
        }
        packet.setCommand(m_DeviceId,
                          cdbWriteBuffer(policy.mode, policy.bufferId, static_cast<U32>(offset), static_cast<U32>(length)),
                          SL_DIR_WRITE, policy.timeout);
        if (length > 0)
            std::memcpy(packet.data(), image + offset, static_cast<std::size_t>(length));

        const U32 word = transfer.sendChunk(packet);
        if (word != SL_SUCCESS) {
            m_DebugLog->line("Got an error from writebuffer");
            const bool bufferWrite = word == SL_ERR_BUSY || word == SL_WRITE_BUFFER_RESULT_46;
            const char* text = bufferWrite ? texts.bufferWriteError : texts.invalidImageError;
            if (text != nullptr)
                m_DebugLog->line(text);
            m_UpdateStatus = bufferWrite ? ZEBSTATUS_BUFFERWRITEFAILED : ZEBSTATUS_INVALIDIMAGE;
            return static_cast<int>(m_UpdateStatus);
        }
        // A command without data stands for the whole image.
        offset = length == 0 ? size : offset + length;
        m_DebugLog->line() << "Set m_enum=" << m_strEnumId;
        m_DebugLog->line(texts.success);
    }
    m_UpdateStatus = ZEBSTATUS_SUCCESS;
    return ZEBSTATUS_SUCCESS;
}
