// Enclosure firmware download: image check, the two String Out protocols (the
// whole file in pieces for an external enclosure's modules, the payload in
// sectors between enter and exit transfer mode for the backplane and its
// extra bay), the backplane's version check and the module reset.
#include "ZEBEnclosureDevice.h"

#include "ByteOrder.h"
#include "DebugLog.h"
#include "EnclosureFirmware.h"
#include "EnclosureStatusPage.h"
#include "Host.h"
#include "ImageFiles.h"
#include "ScsiCommands.h"
#include "ScsiPassThru.h"
#include "StoreLibRecords.h"
#include "StoreLibRecords.h"
#include "ZEBStoreLibTalker.h"

#include <cstring>

namespace {

// CRC-32/BZIP2: polynomial 0x04C11DB7, most significant bit first. entry[0]
// is the classic byte table (crc32_lut); entry[1] to entry[7] advance it by one
// to seven further zero bytes, so that eight bytes go through at a time with
// the same result as eight single steps.
struct CrcTable {
    // One row per distance from the end of an eight-byte group: row 0 serves the last byte, row 7
    // the first, which still has seven bytes behind it.
    U32 entry[8][256];
    CrcTable()
    {
        for (U32 i = 0; i < 256; ++i) {
            U32 c = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
            entry[0][i] = c;
        }
        // Appending a zero byte to a state pushes its top byte out through the classic table, so
        // each row follows from the one before and the rows must be filled in rising order.
        for (int k = 1; k < 8; ++k) {
            for (U32 i = 0; i < 256; ++i)
                entry[k][i] = (entry[k - 1][i] << 8) ^ entry[0][entry[k - 1][i] >> 24];
        }
    }
};
// Filled during static initialisation, so no other static initialiser may compute a checksum
// before this object is constructed.
const CrcTable crc32_lut;

// clearPendingUnitAttention takes this word, like 0, as the sign that nothing is pending.
const U32 NO_SENSE_WORD = 0x70000000u;
// The request record's data area bounds every page read.
const unsigned int MAX_PAGE_READ = sizeof(static_cast<scsi_config_struct*>(nullptr)->output_data);

// The image's header fields; verifyCRC has made sure that the header is there.
U32 imageLength(const ByteView& file)
{
    return file.be32(FWHDR_FIRMWARE_LENGTH).value;
}

// The file is as long as its header says: the header and the payload.
bool wholeImage(const ByteView& file)
{
    return file.size() >= FWHDR_SIZE && static_cast<U64>(file.size()) == static_cast<U64>(imageLength(file)) + FWHDR_SIZE;
}

// Four characters of a backplane version: major + '0', '.', both BCD digits of
// the minor byte + '0'.
void decodeVersion(const ByteView& group, U8* version)
{
    const U8 major = group.u8(BP_GROUP_MAJOR).value;
    const U8 minor = group.u8(BP_GROUP_MINOR).value;
    version[0] = static_cast<U8>(major + 0x30);
    version[1] = '.';
    version[2] = static_cast<U8>((minor >> 4) + 0x30);
    version[3] = static_cast<U8>((minor & 0x0F) + 0x30);
}

bool anyByteSet(const ByteView& group)
{
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (group.u8(i).value != 0)
            return true;
    }
    return false;
}

}  // namespace

U32 ZEBEnclosureDevice::downLoadFirmwareFile(unsigned int channelID, unsigned short deviceID,
                                              ImageFile* firmwareData, unsigned int downLoadSet)
{
    unsigned char fwType;
    bool backplane = false;
    switch (downLoadSet) {
    case ENC_DLSET_MODULE_FIRST:
        fwType = 1;
        break;
    case ENC_DLSET_MODULE_SECOND:
        fwType = 0x32;
        break;
    case ENC_DLSET_BAY:
        fwType = 4;
        backplane = true;
        break;
    case ENC_DLSET_BACKPLANE:
        fwType = 1;
        backplane = true;
        break;
    default:
        fwType = 1;
        break;
    }

    if (firmwareData == nullptr || !firmwareData->hasData())
        return ENC_DL_BAD_SIZE;
    const U64 wholeSize = static_cast<U64>(firmwareData->getSize());
    if (wholeSize > 0xFFFFFFFFu)
        return ENC_DL_BAD_SIZE;
    unsigned char* file = firmwareData->getBuffer();
    const unsigned int size = static_cast<unsigned int>(firmwareData->getSize());
    U32 rc = verifyCRC(file, size);
    if (rc != 0)
        return rc;

    if (!backplane) {
        LinePieces(m_DebugLog).piece("ZEBEnclosureDevice::downLoadFirmwareFile: Calling downLoadFirmware").end();
        return downLoadFirmware(channelID, deviceID, file, size, fwType);
    }

    // The sector number is 16 bits wide: a payload whose sectors would run past
    // 0xFFFF would wrap over the first ones, so it is refused before anything
    // is sent.
    const ByteView image = firmwareData->bytes();
    const U32 length = imageLength(image);
    const U32 sectors = static_cast<U32>((static_cast<U64>(length) + ENC_SECTOR_SIZE - 1) / ENC_SECTOR_SIZE);
    const U32 first = image.be32(FWHDR_START_ADDR).value & 0xFFFFu;
    if (sectors > 0 && first + sectors - 1 > 0xFFFFu)
        return ENC_DL_BAD_SIZE;

    LinePieces(m_DebugLog)
        .piece("ZEBEnclosureDevice::downLoadFirmwareFile: Calling downLoadBPFirmware(Backplane)")
        .end();
    rc = downLoadBPFirmware(channelID, deviceID, file, size, fwType);
    m_DebugLog->line() << "ZEBEnclosureDevice::downLoadFirmwareFile: downLoadBPFirmware rc=" << logNum(rc);
    if (rc != 0)
        return rc;
    if (downLoadSet == ENC_DLSET_BACKPLANE)
        return validateBpFbVersion(file, channelID, deviceID);
    return 0;
}

U32 ZEBEnclosureDevice::verifyCRC(unsigned char* firmwareData, unsigned int bufferSize)
{
    const ByteView file(firmwareData, bufferSize);
    if (!wholeImage(file))
        return ENC_DL_BAD_SIZE;
    const ByteView payload = file.from(FWHDR_SIZE);
    const U32 crc = crc32(const_cast<U8*>(payload.data()), static_cast<unsigned int>(payload.size()), 0, 1, 1);
    if (crc != file.be32(FWHDR_FIRMWARE_CHECKSUM).value)
        return ENC_DL_BAD_CRC;
    return 0;
}

// Can run over data in parts: init 1 starts from all ones, another value continues from oldchksum,
// and a nonzero last inverts the result. A part that is to be continued must be called with last
// 0, because the inverted value is not a valid state.
U32 ZEBEnclosureDevice::crc32(U8* dataBuffer, unsigned int byte_cnt, unsigned int oldchksum, unsigned char init,
                              unsigned char last)
{
    const U32(&t)[8][256] = crc32_lut.entry;
    U32 crc = init == 1 ? 0xFFFFFFFFu : oldchksum;
    unsigned int i = 0;
    for (; i + 8 <= byte_cnt; i += 8) {
        // The running value only touches the first four bytes of a group; the other four enter the
        // tables as they are.
        const U32 high = crc ^ getBE32(dataBuffer + i);
        const U32 low = getBE32(dataBuffer + i + 4);
        crc = t[7][high >> 24] ^ t[6][(high >> 16) & 0xFF] ^ t[5][(high >> 8) & 0xFF] ^ t[4][high & 0xFF] ^
              t[3][low >> 24] ^ t[2][(low >> 16) & 0xFF] ^ t[1][(low >> 8) & 0xFF] ^ t[0][low & 0xFF];
    }
    // Takes the up to seven bytes left over: 21 bytes make two rounds above and five single steps
    // here.
    for (; i < byte_cnt; ++i)
        crc = (crc << 8) ^ t[0][((crc >> 24) ^ dataBuffer[i]) & 0xFF];
    return last != 0 ? ~crc : crc;
}

int ZEBEnclosureDevice::sendStringOut(unsigned int ctrlId, unsigned short deviceId, PassThruPacket& packet,
                                      std::size_t pageLength)
{
    // An image loader has no adapter: nothing can be sent, as when no packet
    // can be built.
    if (m_storeLibTalker == nullptr)
        return SL_PASSTHRU_NOT_SENT;
    return m_storeLibTalker->SCSIPassThrough(ctrlId, deviceId, cdbSendDiagnostic(static_cast<U16>(pageLength)),
                                             packet, SL_DIR_WRITE);
}

int ZEBEnclosureDevice::sendStringOut(unsigned int ctrlId, unsigned short deviceId, const U8* page,
                                      std::size_t pageLength, std::size_t transfer)
{
    PassThruPacket packet(transfer);
    if (packet)
        std::memcpy(packet.data(), page, pageLength);
    return sendStringOut(ctrlId, deviceId, packet, pageLength);
}

U32 ZEBEnclosureDevice::downLoadFirmware(unsigned int channelID, unsigned short deviceID,
                                          unsigned char* firmwareData, unsigned int bufferSize,
                                          unsigned char fwType)
{
    const ByteView file(firmwareData, bufferSize);
    if (!wholeImage(file))
        return ENC_DL_MODULE_SIZE;

    // The module takes whole words: a page travels padded with zeros.
    PassThruPacket packet((ENC_PIECE_HEAD + ENC_PIECE_SIZE + 3) & ~std::size_t(3));
    for (unsigned int offset = 0; offset < bufferSize; offset += ENC_PIECE_SIZE) {
        const unsigned int left = bufferSize - offset;
        const unsigned int n = left < ENC_PIECE_SIZE ? left : static_cast<unsigned int>(ENC_PIECE_SIZE);
        const std::size_t pageLength = n + ENC_PIECE_HEAD;
        packet.renew((pageLength + 3) & ~std::size_t(3));
        if (U8* page = packet.data()) {
            page[0] = STRING_OUT_PAGE;
            putBE16(page + 2, static_cast<U16>(n + 5));
            page[4] = fwType;
            putBE32(page + 5, offset);
            std::memcpy(page + ENC_PIECE_HEAD, file.sub(offset, n).data(), n);
        }
        const int rc = sendStringOut(channelID, deviceID, packet, pageLength);
        m_DebugLog->line() << "ZEBEnclosureDevice::downLoadFirmware2: rc=" << logNum(rc);
        if (rc != 0) {
            const U32 sense = doRequestSense(channelID, deviceID);
            return sense != 0 ? sense : static_cast<U32>(rc);
        }
    }
    return 0;
}

U32 ZEBEnclosureDevice::downLoadBPFirmware(unsigned int channelID, unsigned short deviceID,
                                            unsigned char* firmwareData, unsigned int bufferSize,
                                            unsigned char fwType)
{
    const ByteView file(firmwareData, bufferSize);
    if (!wholeImage(file))
        return ENC_DL_BP_SIZE;

    U32 sector = file.be32(FWHDR_START_ADDR).value;
    clearPendingUnitAttention(channelID, deviceID);
    const bool backplane = fwType == 1;
    if (enterFirmwareTranferMode(channelID, deviceID, backplane ? BP_MODULE_ENTER_BACKPLANE : BP_MODULE_ENTER_BAY) != 0)
        return ENC_DL_ENTER_FAILED;
    delay(5000);
    clearPendingUnitAttention(channelID, deviceID);

    const ByteView payload = file.from(FWHDR_SIZE);
    const unsigned int payloadSize = static_cast<unsigned int>(payload.size());
    int rc = 0;
    PassThruPacket packet(ENC_SECTOR_HEAD + ENC_SECTOR_SIZE);
    for (unsigned int offset = 0; offset < payloadSize; offset += ENC_SECTOR_SIZE) {
        const unsigned int left = payloadSize - offset;
        const unsigned int n = left < ENC_SECTOR_SIZE ? left : static_cast<unsigned int>(ENC_SECTOR_SIZE);
        packet.renew(n + ENC_SECTOR_HEAD);
        if (U8* page = packet.data()) {
            page[0] = STRING_OUT_PAGE;
            putBE16(page + 2, static_cast<U16>(n + 3));
            page[4] = fwType;
            putBE16(page + 5, static_cast<U16>(sector & 0xFFFF));
            std::memcpy(page + ENC_SECTOR_HEAD, payload.sub(offset, n).data(), n);
        }
        rc = sendStringOut(channelID, deviceID, packet, n + ENC_SECTOR_HEAD);
        m_DebugLog->line() << "ZEBEnclosureDevice::downLoadFirmware AA: rc=" << logNum(rc);
        ++sector;
        if (rc != 0) {
            // The module stays in transfer mode: no exit after a failed sector.
            const U32 sense = doRequestSense(channelID, deviceID);
            return sense != 0 ? sense : static_cast<U32>(rc);
        }
    }

    if (exitFirmwareTranferMode(channelID, deviceID, backplane ? BP_MODULE_EXIT_BACKPLANE : BP_MODULE_EXIT_BAY) != 0)
        return ENC_DL_EXIT_FAILED;
    delay(5000);
    return static_cast<U32>(rc);
}

U32 ZEBEnclosureDevice::validateBpFbVersion(unsigned char* firmwareData, unsigned int channelID,
                                             unsigned short deviceID)
{
    U8 bpVersion[4] = {0, 0, 0, 0};
    U8 fbVersion[4] = {0, 0, 0, 0};
    bool bpRead = false;
    bool fbRead = false;
    const U32 present = readModuleVersions(channelID, deviceID, bpVersion, fbVersion, bpRead, fbRead);
    // verifyCRC has made sure that the header is there.
    const ByteView image(firmwareData, FWHDR_SIZE);

    // A version that was never read matches nothing, even an image whose
    // revision bytes are zero.
    U32 word = 0;
    if (present == 0xFFFFFFFFu && (!fbRead || !image.holds(FWHDR_FIRMWARE_REVISION, fbVersion, FWHDR_REVISION_SIZE)))
        word = ENC_DL_BAY_VERSION;
    if (!bpRead || !image.holds(FWHDR_FIRMWARE_REVISION, bpVersion, FWHDR_REVISION_SIZE))
        word = word != 0 ? ENC_DL_BOTH_VERSIONS : ENC_DL_BP_VERSION;
    return word;
}

// Returns 0xFFFFFFFF when a bay is present, 0 when none is, or the word of a failed read. Both
// buffers need room for four bytes and keep their old content when no valid page arrives.
U32 ZEBEnclosureDevice::wendrelPresent(unsigned int channelID, unsigned short deviceID, U8* bpVersion,
                                       U8* fbVersion)
{
    bool bpRead = false;
    bool fbRead = false;
    return readModuleVersions(channelID, deviceID, bpVersion, fbVersion, bpRead, fbRead);
}

U32 ZEBEnclosureDevice::readModuleVersions(unsigned int channelID, unsigned short deviceID, U8* bpVersion,
                                           U8* fbVersion, bool& bpRead, bool& fbRead)
{
    bpRead = false;
    fbRead = false;
    const U32 attention = clearPendingUnitAttention(channelID, deviceID);
    if (attention != 0)
        return attention;

    // First the page head alone, to learn the page length.
    scsi_config_struct request =
        makeScsiRequest(cdbReceiveDiagnostic(STRING_OUT_PAGE, BP_PAGE_HEAD_SIZE), BP_PAGE_HEAD_SIZE, SL_DIR_READ);
    sendScsiRequest(channelID, deviceID, request);
    unsigned int pageLength = requestAnswer(request).be16(BP_PAGE_LENGTH).value;

    int retries = 10;
    for (;;) {
        unsigned int allocation = pageLength + BP_PAGE_HEAD_SIZE;
        if (allocation > MAX_PAGE_READ)
            allocation = MAX_PAGE_READ;
        scsi_config_struct read =
            makeScsiRequest(cdbReceiveDiagnostic(STRING_OUT_PAGE, static_cast<U16>(allocation)), allocation, SL_DIR_READ);
        U32 result = static_cast<U32>(sendScsiRequest(channelID, deviceID, read));
        // Bytes past what was asked for read as zero, as the record's data area holds them.
        const ByteView page = requestAnswer(read);
        pageLength = page.be16(BP_PAGE_LENGTH).value;
        if (result == 0 && page.u8(BP_PAGE_CODE).value == STRING_OUT_PAGE) {
            const ByteView bpGroup = page.sub(BP_PAGE_BACKPLANE_GROUP, BP_PAGE_GROUP_SIZE);
            const ByteView bayGroup = page.sub(BP_PAGE_BAY_GROUP, BP_PAGE_GROUP_SIZE);
            decodeVersion(bpGroup, bpVersion);
            decodeVersion(bayGroup, fbVersion);
            const bool bay = anyByteSet(bayGroup);
            result = bay ? 0xFFFFFFFFu : 0;
            // The bay's version counts as read whenever its group is there,
            // also on a page whose backplane group is still empty.
            fbRead = bay;
            if (anyByteSet(bpGroup)) {
                bpRead = true;
                return result;
            }
        }
        if (retries == 0)
            return result;
        delay(2000);
        --retries;
        if (retries == 0 && result != 0)
            return result;
    }
}

// Asks up to 61 times with a second between, so a device that stays busy holds the caller for a
// minute or more. The last sense word is then returned.
U32 ZEBEnclosureDevice::clearPendingUnitAttention(unsigned int ctrlId, unsigned short deviceId)
{
    U32 sense = 0;
    for (int attempt = 0; attempt < 61; ++attempt) {
        if (attempt > 0)
            delay(1000);
        sense = doRequestSense(ctrlId, deviceId);
        if (sense == 0 || sense == NO_SENSE_WORD)
            return 0;
    }
    return sense;
}

// The length byte 5 counts the module code and the signature copied in behind it.
U32 ZEBEnclosureDevice::enterFirmwareTranferMode(unsigned int ctrlId, unsigned short deviceId,
                                                 unsigned char moduleCode)
{
    U8 page[ENC_ENTER_PAGE_SIZE] = {STRING_OUT_PAGE, 0x00, 0x00, 0x05, moduleCode, 0, 0, 0, 0};
    std::memcpy(page + 5, BP_TRANSFER_SIGNATURE, sizeof BP_TRANSFER_SIGNATURE);
    return static_cast<U32>(sendStringOut(ctrlId, deviceId, page, sizeof page, sizeof page));
}

// Here the length byte is 1, as only the module code follows the page head.
U32 ZEBEnclosureDevice::exitFirmwareTranferMode(unsigned int ctrlId, unsigned short deviceId,
                                                unsigned char moduleCode)
{
    const U8 page[ENC_EXIT_PAGE_SIZE] = {STRING_OUT_PAGE, 0x00, 0x00, 0x01, moduleCode};
    return static_cast<U32>(sendStringOut(ctrlId, deviceId, page, sizeof page, sizeof page));
}

U32 ZEBEnclosureDevice::sendFerrowScsiReset(unsigned int channelID, unsigned short deviceID, unsigned int option)
{
    LinePieces(m_DebugLog).piece("ZEBEnclosureDevice::sendFerrowScsiReset: Calling SCSIPassThrough").end();
    const U8 page[ENC_RESET_PAGE_SIZE] = {STRING_OUT_PAGE, 0x00, 0x00, 0x01, ENC_RESET_CODE};
    const int rc = sendStringOut(channelID, deviceID, page, sizeof page, ENC_RESET_TRANSFER);
    if (option != 1)
        return static_cast<U32>(rc);

    delay(3000);
    U32 ready = 0;
    for (int poll = 0; poll < 301; ++poll) {
        delay(1000);
        ready = doTestUnitReady(channelID, deviceID);
        if (ready == 0)
            break;
    }
    return ready;
}

U32 ZEBEnclosureDevice::timeInMsec()
{
    long perSecond = host().ticksPerSecond();
    if (perSecond <= 0)
        perSecond = 100;
    const U64 ticks = static_cast<U64>(host().processTicks());
    // Multiplying first keeps the fraction of a second: 250 ticks at 100 per second give 2500. The
    // 32-bit result wraps, which delay allows for.
    return static_cast<U32>(ticks * 1000u / static_cast<U64>(perSecond));
}

// Spins without sleeping. The difference is taken in 32 bits so that a wrap does no harm: from
// 0xFFFFFF00 to 0x00000100 counts as 512 milliseconds.
void ZEBEnclosureDevice::delay(unsigned long delayInMsec)
{
    const U32 start = timeInMsec();
    while (static_cast<unsigned long>(static_cast<U32>(timeInMsec() - start)) < delayInMsec) {
    }
}
