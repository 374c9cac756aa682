// Sense data as a device returned it, read at the fixed-format positions
// (response code, sense key byte, additional sense code and qualifier)
// whatever the response code says, with one log form per way the engine
// traces it.
#ifndef SCSISENSE_H
#define SCSISENSE_H

#include "ByteOrder.h"
#include "ZEBTypes.h"

class DebugLog;
class LogEntry;

class ScsiSense {
public:
    // The sense bytes (not copied: they must outlive this object).
    explicit ScsiSense(const ByteView& bytes);

    U8 responseCode() const { return m_responseCode; }
    U8 keyByte() const { return m_keyByte; }
    U8 asc() const { return m_asc; }
    U8 ascq() const { return m_ascq; }
    bool present() const { return m_responseCode != 0; }
    // The four packed into one word, response code first; a current error
    // without sense key or additional code (0x70000000) is no sense: 0.
    U32 word() const;

    // Each byte as two hexadecimal digits and ":" (the log stays hexadecimal).
    void logHexPairs(LogEntry& out) const;
    // Each byte as a number and ":", in the log's current base or in decimal.
    void logNumbers(LogEntry& out, bool decimal) const;
    // The label, then each byte as a number and ":" in an entry of its own;
    // the last one ends the line.
    void logByteEntries(DebugLog* log, const char* label) const;

private:
    ByteView m_bytes;
    U8 m_responseCode;
    U8 m_keyByte;
    U8 m_asc;
    U8 m_ascq;
};

#endif
