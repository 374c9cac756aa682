// The SCSI commands the engine sends, one builder each. A builder writes the
// operation code and the fields from named constants, multi-byte fields
// big-endian; what to send and what an answer means stays with each family.
#ifndef SCSICOMMANDS_H
#define SCSICOMMANDS_H

#include "ByteOrder.h"
#include "ZEBTypes.h"

#include <cstddef>

// Operation codes.
const U8 SCSI_TEST_UNIT_READY = 0x00;
const U8 SCSI_REQUEST_SENSE = 0x03;
const U8 SCSI_INQUIRY = 0x12;
const U8 SCSI_RECEIVE_DIAGNOSTIC_RESULTS = 0x1C;
const U8 SCSI_SEND_DIAGNOSTIC = 0x1D;
const U8 SCSI_WRITE_BUFFER = 0x3B;
const U8 SCSI_ATA_PASS_THROUGH_16 = 0x85;

// Command block lengths.
const U8 SCSI_CDB6 = 6;
const U8 SCSI_CDB10 = 10;
const U8 SCSI_CDB16 = 16;
const std::size_t SCSI_MAX_CDB = 16;

const U8 SCSI_INQUIRY_EVPD = 0x01;             // byte 1: vital product data
const U8 SCSI_DIAG_PAGE_FORMAT = 0x10;         // SEND DIAGNOSTIC byte 1: PF
const U8 SCSI_DIAG_PAGE_CODE_VALID = 0x01;     // RECEIVE DIAGNOSTIC RESULTS byte 1: PCV

// WRITE BUFFER modes the families use.
const U8 SCSI_WB_MODE_DATA = 0x02;             // write data
const U8 SCSI_WB_MODE_MICROCODE = 0x04;        // download microcode
const U8 SCSI_WB_MODE_MICROCODE_SAVE = 0x05;   // download microcode and save
const U8 SCSI_WB_MODE_MICROCODE_OFFSETS = 0x07;// download microcode with offsets and save
// The buffer offset and parameter list length of WRITE BUFFER(10) hold 24 bits.
const U32 SCSI_WB_FIELD_LIMIT = 1u << 24;

// One command block: its bytes and how many of them count.
struct ScsiCdb {
    U8 bytes[SCSI_MAX_CDB] = {};
    U8 length = 0;
};

// A command block given as bytes; false when it is longer than a block holds.
inline bool cdbFromBytes(const void* bytes, std::size_t length, ScsiCdb& cdb)
{
    if (length > SCSI_MAX_CDB || (length > 0 && bytes == nullptr))
        return false;
    cdb = ScsiCdb();
    cdb.length = static_cast<U8>(length);
    const U8* from = static_cast<const U8*>(bytes);
    for (std::size_t i = 0; i < length; ++i)
        cdb.bytes[i] = from[i];
    return true;
}

// INQUIRY of the standard data.
inline ScsiCdb cdbInquiry(U16 allocationLength)
{
    ScsiCdb cdb;
    cdb.length = SCSI_CDB6;
    cdb.bytes[0] = SCSI_INQUIRY;
    putBE16(cdb.bytes + 3, allocationLength);
    return cdb;
}

// INQUIRY of one vital product data page.
inline ScsiCdb cdbInquiryVpd(U8 page, U16 allocationLength)
{
    ScsiCdb cdb = cdbInquiry(allocationLength);
    cdb.bytes[1] = SCSI_INQUIRY_EVPD;
    cdb.bytes[2] = page;
    return cdb;
}

inline ScsiCdb cdbTestUnitReady()
{
    ScsiCdb cdb;
    cdb.length = SCSI_CDB6;
    cdb.bytes[0] = SCSI_TEST_UNIT_READY;
    return cdb;
}

inline ScsiCdb cdbRequestSense(U8 allocationLength)
{
    ScsiCdb cdb;
    cdb.length = SCSI_CDB6;
    cdb.bytes[0] = SCSI_REQUEST_SENSE;
    cdb.bytes[4] = allocationLength;
    return cdb;
}

// SEND DIAGNOSTIC of one page (page format).
inline ScsiCdb cdbSendDiagnostic(U16 parameterListLength)
{
    ScsiCdb cdb;
    cdb.length = SCSI_CDB6;
    cdb.bytes[0] = SCSI_SEND_DIAGNOSTIC;
    cdb.bytes[1] = SCSI_DIAG_PAGE_FORMAT;
    putBE16(cdb.bytes + 3, parameterListLength);
    return cdb;
}

// RECEIVE DIAGNOSTIC RESULTS of one page.
inline ScsiCdb cdbReceiveDiagnostic(U8 page, U16 allocationLength)
{
    ScsiCdb cdb;
    cdb.length = SCSI_CDB6;
    cdb.bytes[0] = SCSI_RECEIVE_DIAGNOSTIC_RESULTS;
    cdb.bytes[1] = SCSI_DIAG_PAGE_CODE_VALID;
    cdb.bytes[2] = page;
    putBE16(cdb.bytes + 3, allocationLength);
    return cdb;
}

// WRITE BUFFER(10); offset and length are taken modulo 2^24 (the callers
// refuse larger images before anything is sent).
inline ScsiCdb cdbWriteBuffer(U8 mode, U8 bufferId, U32 offset, U32 length)
{
    ScsiCdb cdb;
    cdb.length = SCSI_CDB10;
    cdb.bytes[0] = SCSI_WRITE_BUFFER;
    cdb.bytes[1] = mode;
    cdb.bytes[2] = bufferId;
    putBE24(cdb.bytes + 3, offset);
    putBE24(cdb.bytes + 6, length);
    return cdb;
}

// ATA PASS-THROUGH (16): one byte per field group, the bit fields packed by
// the helpers below so that the layout does not depend on the compiler.
struct ATA_PASSTHROUGH_CDB {
    U8 op_code;
    U8 multiple_count_protocol_extend;   // bits 7-5, 4-1, 0
    U8 offline_ckcond_tdir_byteblock_tlength;   // bits 7-6, 5, 4 reserved, 3, 2, 1-0
    U8 features_15_8;
    U8 features_7_0;
    U8 sector_count_15_8;
    U8 sector_count_7_0;
    U8 lba_low_15_8;
    U8 lba_low_7_0;
    U8 lba_mid_15_8;
    U8 lba_mid_7_0;
    U8 lba_high_15_8;
    U8 lba_high_7_0;
    U8 device;
    U8 command;
    U8 control;
};
static_assert(sizeof(ATA_PASSTHROUGH_CDB) == SCSI_CDB16, "ATA_PASSTHROUGH_CDB size");

inline U8 ataProtocolByte(U8 multipleCount, U8 protocol, U8 extend)
{
    return static_cast<U8>(((multipleCount & 0x7) << 5) | ((protocol & 0xF) << 1) | (extend & 0x1));
}

inline U8 ataTransferByte(U8 offLine, U8 ckCond, U8 tDir, U8 byteBlock, U8 tLength)
{
    return static_cast<U8>(((offLine & 0x3) << 6) | ((ckCond & 0x1) << 5) | ((tDir & 0x1) << 3)
                           | ((byteBlock & 0x1) << 2) | (tLength & 0x3));
}

const U8 ATA_PROTOCOL_PIO_DATA_IN = 4;
const U8 ATA_READ_LOG_EXT = 0x2F;

inline ScsiCdb cdbAtaPassThrough(const ATA_PASSTHROUGH_CDB& ata)
{
    ScsiCdb cdb;
    cdb.length = SCSI_CDB16;
    static_assert(sizeof ata <= sizeof cdb.bytes, "the ATA block fits");
    const U8* bytes = reinterpret_cast<const U8*>(&ata);
    for (std::size_t i = 0; i < sizeof ata; ++i)
        cdb.bytes[i] = bytes[i];
    return cdb;
}

// READ LOG EXT of blockCount 512-byte blocks of one log page, PIO data-in,
// the length in the sector count, from the device.
inline ATA_PASSTHROUGH_CDB ataReadLogExt(U8 logAddress, U16 page, U16 blockCount)
{
    ATA_PASSTHROUGH_CDB ata {};
    ata.op_code = SCSI_ATA_PASS_THROUGH_16;
    ata.multiple_count_protocol_extend = ataProtocolByte(0, ATA_PROTOCOL_PIO_DATA_IN, 1);
    ata.offline_ckcond_tdir_byteblock_tlength = ataTransferByte(0, 0, 1, 1, 2);
    ata.sector_count_15_8 = static_cast<U8>(blockCount >> 8);
    ata.sector_count_7_0 = static_cast<U8>(blockCount);
    ata.lba_low_7_0 = logAddress;
    ata.lba_mid_15_8 = static_cast<U8>(page >> 8);
    ata.lba_mid_7_0 = static_cast<U8>(page);
    ata.command = ATA_READ_LOG_EXT;
    return ata;
}

#endif
