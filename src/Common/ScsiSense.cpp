#include "ScsiSense.h"

#include "DebugLog.h"

namespace {

const std::size_t SENSE_RESPONSE_CODE = 0;
const std::size_t SENSE_KEY = 2;
const std::size_t SENSE_ASC = 12;
const std::size_t SENSE_ASCQ = 13;
const U32 NO_SENSE_WORD = 0x70000000u;

}  // namespace

ScsiSense::ScsiSense(const ByteView& bytes)
    : m_bytes(bytes),
      m_responseCode(bytes.u8(SENSE_RESPONSE_CODE).value),
      m_keyByte(bytes.u8(SENSE_KEY).value),
      m_asc(bytes.u8(SENSE_ASC).value),
      m_ascq(bytes.u8(SENSE_ASCQ).value)
{
}

U32 ScsiSense::word() const
{
    const U32 word = static_cast<U32>(m_responseCode) << 24 | static_cast<U32>(m_keyByte) << 16
        | static_cast<U32>(m_asc) << 8 | m_ascq;
    return word == NO_SENSE_WORD ? 0 : word;
}

void ScsiSense::logHexPairs(LogEntry& out) const
{
    // One nibble at a time, so that every byte takes two digits.
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        const U8 byte = m_bytes.u8(i).value;
        out << logHex(byte >> 4) << logHex(byte & 0x0F) << ":";
    }
}

void ScsiSense::logNumbers(LogEntry& out, bool decimal) const
{
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        const U8 byte = m_bytes.u8(i).value;
        if (decimal)
            out << logDec(byte) << ":";
        else
            out << logNum(byte) << ":";
    }
}

void ScsiSense::logByteEntries(DebugLog* log, const char* label) const
{
    LinePieces line(log);
    line.piece(label);
    for (std::size_t i = 0; i < m_bytes.size(); ++i) {
        if (i + 1 == m_bytes.size())
            line.last() << logNum(m_bytes.u8(i).value) << ":";
        else
            line.piece() << logNum(m_bytes.u8(i).value) << ":";
    }
}
