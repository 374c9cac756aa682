// The SCSI pass-through packet that the adapter sends as command (6,0): the
// 64-byte head, the data area and one spare byte, zero-filled for every
// command. A command that carries data to the device has its data built
// straight into the data area and sent from there; what a device answers is
// read from the same place. A download sends many commands from one packet,
// renewed (zero-filled again) before each.
#ifndef PASSTHRUPACKET_H
#define PASSTHRUPACKET_H

#include "StoreLibRecords.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

class PassThruPacket {
public:
    // Empty (false) when memory runs out: then nothing may be sent.
    explicit PassThruPacket(std::size_t dataLength)
        : m_bytes(new (std::nothrow) U8[packetSize(dataLength)]()), m_dataLength(dataLength), m_capacity(dataLength)
    {
    }

    // A fresh packet of dataLength bytes (at most the length it was made
    // with) in the same memory: zero-filled again, so that nothing of the
    // command before goes out with the next.
    void renew(std::size_t dataLength)
    {
        if (dataLength > m_capacity)
            dataLength = m_capacity;
        m_dataLength = dataLength;
        if (m_bytes)
            std::memset(m_bytes.get(), 0, packetSize(dataLength));
    }

    PassThruPacket(const PassThruPacket&) = delete;
    PassThruPacket& operator=(const PassThruPacket&) = delete;

    explicit operator bool() const { return m_bytes != nullptr; }

    SL_SCSI_PASSTHRU_T* head() { return reinterpret_cast<SL_SCSI_PASSTHRU_T*>(m_bytes.get()); }
    // The data area, null when the packet is empty.
    U8* data() { return m_bytes ? slPassThruData(head()) : nullptr; }
    std::size_t dataLength() const { return m_dataLength; }
    // The whole packet, the spare byte included: the block's dataSize.
    std::size_t size() const { return packetSize(m_dataLength); }

private:
    static std::size_t packetSize(std::size_t dataLength) { return slPassThruPacketSize(dataLength) + 1; }

    std::unique_ptr<U8[]> m_bytes;
    std::size_t m_dataLength;
    std::size_t m_capacity;
};

#endif
