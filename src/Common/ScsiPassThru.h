// The SCSI pass-through packet sent as library command (6,0): it owns the
// 64-byte head and the data area, zero-filled when it is made (and when it
// is renewed for the next command), and its head is filled once, for one
// command. A command that carries data to the device
// has its data built straight into the data area and sent from there; what a
// device answers, and the status and sense the library fills in, are read
// from the same packet.
#ifndef SCSIPASSTHRU_H
#define SCSIPASSTHRU_H

#include "ByteOrder.h"
#include "ScsiCommands.h"
#include "ScsiSense.h"
#include "StoreLibRecords.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

class PassThruPacket {
public:
    // The adapter hands the library one spare zero byte after the data; the
    // packets that the families send themselves end with the data.
    enum Layout { ADAPTER_LAYOUT, FAMILY_LAYOUT };

    // Empty (false) when memory runs out: then nothing may be sent.
    explicit PassThruPacket(std::size_t dataLength, Layout layout = ADAPTER_LAYOUT)
        : m_bytes(new (std::nothrow) U8[packetSize(dataLength, layout)]()), m_dataLength(dataLength),
          m_capacity(dataLength), m_layout(layout)
    {
    }

    // A fresh packet of dataLength bytes (at most the length it was made
    // with) in the same memory, for the next of many commands (the pages of
    // a download): zero-filled again, so that nothing of the command before
    // goes out with the next.
    void renew(std::size_t dataLength)
    {
        m_dataLength = dataLength < m_capacity ? dataLength : m_capacity;
        if (m_bytes)
            std::memset(m_bytes.get(), 0, packetSize(m_dataLength, m_layout));
    }

    PassThruPacket(const PassThruPacket&) = delete;
    PassThruPacket& operator=(const PassThruPacket&) = delete;

    explicit operator bool() const { return m_bytes != nullptr; }

    // The head for one command: the target, command 1, LUN 0, the data
    // direction, the time-out in seconds, the command block and the data
    // length. False when the packet is empty.
    bool setCommand(U16 targetId, const ScsiCdb& cdb, U8 direction, U16 timeout)
    {
        if (!m_bytes)
            return false;
        SL_SCSI_PASSTHRU_T* h = head();
        h->targetId = targetId;
        h->cmd = 1;
        h->lun = 0;
        h->dir = direction;
        h->timeout = timeout;
        h->cdbLength = cdb.length;
        std::memcpy(h->cdb, cdb.bytes, cdb.length);
        h->dataSize = static_cast<U32>(m_dataLength);
        return true;
    }

    SL_SCSI_PASSTHRU_T* head() { return reinterpret_cast<SL_SCSI_PASSTHRU_T*>(m_bytes.get()); }
    const SL_SCSI_PASSTHRU_T* head() const { return reinterpret_cast<const SL_SCSI_PASSTHRU_T*>(m_bytes.get()); }
    // The data area, null when the packet is empty.
    U8* data() { return m_bytes ? slPassThruData(head()) : nullptr; }
    std::size_t dataLength() const { return m_dataLength; }
    // The whole packet as the block's dataSize gives it.
    std::size_t size() const { return packetSize(m_dataLength, m_layout); }

    // The data area as the device answered it.
    ByteView answer() const { return ByteView(m_bytes ? slPassThruData(head()) : nullptr, m_dataLength); }
    U8 scsiStatus() const { return m_bytes ? head()->scsiStatus : 0; }
    // The sense bytes the library filled in.
    ScsiSense sense() const
    {
        return ScsiSense(ByteView(m_bytes ? head()->pRequestSenseData : nullptr, SL_SCSI_SENSE_SIZE));
    }
    // Before the same packet is sent again: a status of the earlier send must
    // not count for the next.
    void clearStatus()
    {
        if (m_bytes)
            head()->scsiStatus = 0;
    }

private:
    static std::size_t packetSize(std::size_t dataLength, Layout layout)
    {
        return slPassThruPacketSize(dataLength) + (layout == ADAPTER_LAYOUT ? 1 : 0);
    }

    std::unique_ptr<U8[]> m_bytes;
    std::size_t m_dataLength;
    std::size_t m_capacity;
    Layout m_layout;
};

#endif
