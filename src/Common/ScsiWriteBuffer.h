// Sending an image with WRITE BUFFER(10) in chunks, each in a pass-through
// packet of its own that the family's device sends through the adapter's
// doProcessLibCommand form: the chunking, the resends of a busy chunk, the
// device's SCSI status and sense, and the mapping of the last result to an
// update status are written once; each family gives its policy and its texts.
#ifndef SCSIWRITEBUFFER_H
#define SCSIWRITEBUFFER_H

#include "ZEBTypes.h"

// How a family sends one image.
struct WriteBufferPolicy {
    U8 mode;
    U8 bufferId;
    // Bytes per command; 0: one command without data stands for the whole
    // (non-empty) image.
    long chunkSize;
    U16 timeout;            // seconds, in the packet head
    int retries;            // resends of a chunk the device answered busy
    unsigned retryWait;     // seconds before each resend
    // The result word 45 is resent too, after one REQUEST SENSE whose data
    // is logged.
    bool senseOnCheck;
};

// How a family's device logs a chunk that the device answered with a SCSI
// status other than GOOD.
enum class WriteBufferSenseLog {
    Numbers,         // status and sense bytes in the log's current base, one entry
    DecimalNumbers,  // the same in decimal
    EntryPerByte,    // the sense bytes each in an entry of its own
};

// The family's own texts; a null text is a line the family does not write.
struct WriteBufferTexts {
    const char* scsiStatus[2];   // first send, resend: "...writeBuffer 1: GOOD RC: but non-zero SCSIStatus="
    const char* senseData[2];    // "...writeBuffer 1: SenseData="
    WriteBufferSenseLog senseLog;
    const char* checkingStatus;  // before a good library word's status is looked at
    const char* senseRequest;    // before the REQUEST SENSE of senseOnCheck
    bool sendingLine;            // "Sending n bytes --- m to go" before each chunk
    bool offsetLines;            // "bufPointer=" and "bufferBytesToSend=" before each chunk
    const char* success;         // after each chunk that went through
    const char* bufferWriteError;   // after "Got an error from writebuffer" for status 18
    const char* invalidImageError;  // likewise for status 2
};

#endif
